/*
 * Turns odds into a datagram's fate: an event happens when a uniform draw falls below its odds, so
 * a draw of 0.03 against a loss of 0.05 loses the datagram.
 */
#include "loss_model.h"

double LossModel::Chance()
{
    return std::uniform_real_distribution<double>(0.0, 1.0)(random_);
}

LossCopy LossModel::DecideCopy(const LossOdds &odds)
{
    LossCopy copy;
    if (odds.jitter > 0) copy.jitter = Chance() * odds.jitter;
    if (odds.reorder > 0) copy.reordered = Chance() < odds.reorder;
    return copy;
}

LossVerdict LossModel::Decide(const LossOdds &odds)
{
    LossVerdict verdict;
    if (odds.loss > 0 && Chance() < odds.loss) {
        // A lost datagram returns with no copies and draws nothing more.
        verdict.lost = true;
        return verdict;
    }
    verdict.copy[0] = DecideCopy(odds);
    verdict.copies = 1;
    if (odds.duplicate > 0 && Chance() < odds.duplicate)
        verdict.copy[verdict.copies++] = DecideCopy(odds);
    return verdict;
}
