// The random decisions of an unreliable network, drawn from one seeded
// generator so that a run can be repeated exactly: whether a datagram is lost,
// whether it is delivered twice, and for each copy its jitter and whether it
// is held back behind later datagrams. Shared by the in-process network
// simulator and the UDP loss proxy; each turns the verdict into its own timing.
#pragma once

#include <cstdint>
#include <random>

struct LossOdds {
    double loss = 0.0;      // chance that a datagram is lost
    double duplicate = 0.0; // chance that a datagram is delivered twice
    double reorder = 0.0;   // chance that a copy is held back
    double jitter = 0.0;    // each copy's jitter is uniform in [0, jitter), in the caller's unit
};

struct LossCopy {
    double jitter = 0.0;
    bool reordered = false;
};

struct LossVerdict {
    bool lost = false;
    int copies = 0; // 0 when lost, else 1 or 2
    LossCopy copy[2];
};

class LossModel
{
  public:
    explicit LossModel(uint32_t seed) : random_(seed) {}

    // Draws only for the odds that are set, in a fixed order: loss, then the
    // first copy's jitter and reordering, duplication, the second copy's.
    LossVerdict Decide(const LossOdds &odds);

  private:
    double Chance();
    LossCopy DecideCopy(const LossOdds &odds);

    std::mt19937 random_;
};
