// Clients that vanish without a word while four bots play: one in the middle
// of its sign-on, one in the middle of a download, one in the middle of an
// upload the operator asked for. Each keeps its slot until the time-out (3
// seconds here), is then announced as timed out and its slot is free at once:
// the next three clients to join take exactly those slots again.
#include <algorithm>
#include <sstream>

#include "hostile_fixture.h"
#include "send/message_codes.h"
#include "support/soak_mode.h"

namespace
{

constexpr int TIMEOUT_SECONDS = 3;

enum vanish_kind_t { MID_SIGNON, MID_DOWNLOAD, MID_UPLOAD, VANISH_KINDS };
const char *const KIND_NAMES[VANISH_KINDS] = {"mid-sign-on", "mid-download", "mid-upload"};

struct tally_t {
    int vanished[VANISH_KINDS] = {};
    int timed_out = 0;    // announced as timed out and gone from the list
    int slots_reused = 0; // joins that took a slot a vanished client had
    int wrong = 0;
};

class VanishingClients : public HostileServer
{
  protected:
    static void SetUpTestSuite()
    {
        StartWithBots({"maxclients 16", "timeout " + std::to_string(TIMEOUT_SECONDS)}, 4,
                      SoakChoose(35, 130));
    }

    void Fault(const std::string &name, const std::string &what)
    {
        tally_.wrong++;
        faults_ << name << ": " << what << "\n";
    }

    // Accepted and answered, then gone before "begin". The clients already
    // halfway play on meanwhile, so that all of them vanish at one moment.
    bool SignOnHalfway(PlayClient *client, std::vector<PlayClient *> others)
    {
        std::string text;
        if (client->Connect(port_, keys_, base_, &text) != CL_CONNECT_ACCEPTED) return false;
        others.push_back(client);
        Play(others, 10, [client] { return client->State().sound_list.size() > 1; });
        return client->State().sound_list.size() > 1 && !client->InGame();
    }

    // The first block of the level's map has come; "nextdl" never does.
    bool DownloadHalfway(PlayClient *client, std::vector<PlayClient *> others)
    {
        if (!Join(client, others)) return false;
        client->Command("download maps/start.bsp");
        others.push_back(client);
        Play(others, 5, [client] { return client->State().download.blocks > 0; });
        return client->State().download.blocks > 0 && client->State().download.percent < 100 &&
               Printed("Downloading maps/start.bsp to " + client->Name() + "\n", 5);
    }

    // The operator asks for a screenshot; the first tenth of it comes.
    bool UploadHalfway(PlayClient *client, const std::vector<PlayClient *> &others)
    {
        if (!Join(client, others)) return false;
        const int userid = client->State().players[client->Slot()].userid;
        Console("snap " + std::to_string(userid));
        client->SendRaw(ClientPayload()
                            .Byte(client_upload)
                            .Short(100)
                            .Byte(10)
                            .Chars(std::string(100, 's'))
                            .Bytes());
        return Printed(" from " + std::to_string(userid) + "...\n", 5);
    }

    bool Halfway(vanish_kind_t kind, PlayClient *client, const std::vector<PlayClient *> &others)
    {
        switch (kind) {
        case MID_SIGNON:
            return SignOnHalfway(client, others);
        case MID_DOWNLOAD:
            return DownloadHalfway(client, others);
        default:
            return UploadHalfway(client, others);
        }
    }

    // Three clients, one of each kind, get halfway and vanish together;
    // their slots, sorted. The one signing on comes last, as playing on
    // would finish its sign-on.
    std::vector<int> Round()
    {
        const vanish_kind_t order[VANISH_KINDS] = {MID_DOWNLOAD, MID_UPLOAD, MID_SIGNON};
        std::vector<std::unique_ptr<PlayClient>> clients;
        std::vector<PlayClient *> halfway;
        std::vector<int> slots;
        for (vanish_kind_t kind : order) {
            clients.push_back(std::make_unique<PlayClient>(HostileName(&next_hostile_)));
            PlayClient *client = clients.back().get();
            if (!Halfway(kind, client, halfway)) {
                Fault(client->Name(), std::string("could not get ") + KIND_NAMES[kind]);
                continue;
            }
            tally_.vanished[kind]++;
            halfway.push_back(client);
            slots.push_back(client->Slot());
        }
        // From here on nothing is sent: the slots stay taken until the time-out.
        const std::string before = Console("status");
        for (auto &client : clients)
            if (!Listed(before, client->Name())) Fault(client->Name(), "gone before its time-out");
        for (auto &client : clients) {
            if (!Printed(client->Name() + " timed out\n", TIMEOUT_SECONDS + 10))
                Fault(client->Name(), "never timed out");
            else if (const std::string after = Console("status"); Listed(after, client->Name()))
                Fault(client->Name(), "still listed after its time-out:\n" + after);
            else
                tally_.timed_out++;
        }
        std::sort(slots.begin(), slots.end());
        return slots;
    }

    tally_t tally_;
    std::ostringstream faults_;
};

TEST_F(VanishingClients, EachSlotIsFreedAtTheTimeOutAndTakenByTheNextClient)
{
    ASSERT_NE(bots_, nullptr) << "the server and the bots started";
    const std::vector<int> first = Round();
    ASSERT_EQ(first.size(), size_t(VANISH_KINDS)) << faults_.str();
    // Every slot is free again after each round, and the lowest free ones
    // are the three the last round's clients had.
    const rounds_t rounds = RepeatWhileBotsPlay([&] {
        const std::vector<int> slots = Round();
        if (slots == first)
            tally_.slots_reused += int(slots.size());
        else
            faults_ << "a round took other slots\n";
    });
    EXPECT_EQ(tally_.wrong, 0) << faults_.str();
    EXPECT_EQ(tally_.slots_reused, rounds.count * VANISH_KINDS) << faults_.str();
    EXPECT_EQ(tally_.timed_out, (rounds.count + 1) * VANISH_KINDS);

    std::ostringstream figures;
    figures.precision(3);
    figures << "seconds per round (the last): " << rounds.last_seconds << "\n"
            << "time-out: " << TIMEOUT_SECONDS << " s\n"
            << "rounds: " << rounds.count + 1 << "\n";
    for (int kind = 0; kind < VANISH_KINDS; kind++)
        figures << "vanished " << KIND_NAMES[kind] << ": " << tally_.vanished[kind] << "\n";
    figures << "timed out and unlisted: " << tally_.timed_out << "\n"
            << "slots taken again by the next client: " << tally_.slots_reused << "\n"
            << "other outcomes: " << tally_.wrong << "\n"
            << FinishBots();
    SoakRecord("vanishing_clients", figures.str());
}

} // namespace
