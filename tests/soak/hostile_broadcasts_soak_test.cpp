// Hostile clients, and strangers on the players' address, that try to take
// the game from the others while four bots play: floods of commands whose
// broadcasts reach every player, a stranger trying every kport from another
// port of 127.0.0.1, connections that hold slots without signing on, and an
// upload without end. Nobody but the hostile client itself may lose anything.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "common/byte_order.h"
#include "common/info.h"
#include "hostile_fixture.h"
#include "send/message_codes.h"
#include "support/soak_mode.h"

namespace
{

constexpr size_t npos = std::string::npos;
constexpr int MAX_SLOTS = 16;
constexpr int SIGNON_TIMEOUT = 5;
constexpr int UPLOAD_LIMIT = 65536;

struct tally_t {
    int rounds = 0;
    int wrong = 0;
    int pause_floods = 0, setinfo_floods = 0, scans = 0, slot_holds = 0, uploads = 0;
    long long stranger_datagrams = 0;
    int holders_dropped = 0;
    int joined_after_holders = 0;
};

int CountOf(const std::string &text, const std::string &what)
{
    int count = 0;
    for (size_t at = text.find(what); at != npos; at = text.find(what, at + 1))
        count++;
    return count;
}

class HostileBroadcasts : public HostileServer
{
  protected:
    static void SetUpTestSuite()
    {
        StartWithBots({"maxclients " + std::to_string(MAX_SLOTS),
                       "sv_signon_timeout " + std::to_string(SIGNON_TIMEOUT),
                       "sv_upload_limit " + std::to_string(UPLOAD_LIMIT)},
                      4, SoakChoose(40, 300));
    }

    tally_t tally_;
    std::ostringstream faults_;

    // Every kport once from a port of its own, with a sequence number just ahead
    // of the victim's (the test tells it, as if it guessed well) and with
    // 0x40000000; the commands would drop the victim or speak for it.
    static long long TryEveryKport(uint16_t server_port, PlayClient *victim)
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(server_port);
        const std::string commands =
            ClientPayload().Command("say the stranger speaks").Command("drop").Bytes();
        long long sent = 0;
        for (int kport = 0; kport < 65536; kport++) {
            for (uint32_t sequence :
                 {uint32_t(victim->Session().channel.out_sequence + 10), 0x40000000u}) {
                uint8_t header[10];
                WriteU32(header, sequence);
                WriteU32(header + 4, 0);
                WriteU16(header + 8, uint16_t(kport));
                std::string d = std::string(reinterpret_cast<char *>(header), 10) + commands;
                if (sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to),
                           sizeof(to)) > 0)
                    sent++;
            }
            // The victim plays between the tries, so that its numbers move on.
            if (kport % 512 == 0) Play({victim}, 0.02);
        }
        close(fd);
        return sent;
    }

    void Fault(const std::string &what)
    {
        tally_.wrong++;
        faults_ << what << "\n";
    }

    std::unique_ptr<PlayClient> Joined()
    {
        auto client = std::make_unique<PlayClient>(HostileName(&next_hostile_));
        if (Join(client.get())) return client;
        Fault(client->Name() + ": could not join");
        return nullptr;
    }

    static void Leave(PlayClient *client)
    {
        if (client->Disconnected()) return;
        CL_SessionDrop(&client->Session());
        Play({client}, 5, [client] { return client->Disconnected(); });
    }

    void BotsStillIn(const char *after)
    {
        const std::string status = Console("status");
        for (int i = 0; i < bot_count_; i++)
            if (!Listed(status, "bot" + std::to_string(i)))
                Fault(std::string("bot") + std::to_string(i) + " gone after " + after);
    }

    // Two datagrams of 100 "pause" each: pausing counts as chat, so four
    // toggles go through and the game runs again; the sender may overflow
    // its own stream with the refusals, nobody else is dropped.
    void PauseFlood()
    {
        auto flooder = Joined();
        if (!flooder) return;
        tally_.pause_floods++;
        const size_t mark = server_->Output().size();
        ClientPayload payload;
        for (int i = 0; i < 100; i++)
            payload.Command("pause");
        flooder->SendRaw(payload.Bytes());
        flooder->SendRaw(payload.Bytes());
        Play({flooder.get()}, 2);
        const std::string round = server_->Output().substr(mark);
        const std::string name = flooder->Name();
        if (CountOf(round, name + " paused the game\n") !=
            CountOf(round, name + " unpaused the game\n"))
            Fault(name + ": the game was left paused");
        if (CountOf(round, " paused the game\n") > 2)
            Fault(name + ": paused more than the chat limit");
        BotsStillIn("a pause flood");
        Leave(flooder.get());
    }

    // Eight datagrams of ten long "setinfo" each, while another client
    // watches: nobody is dropped, and the watcher learns the last value.
    void SetinfoFlood()
    {
        auto flooder = Joined();
        auto watcher = flooder ? Joined() : nullptr;
        if (!watcher) return;
        tally_.setinfo_floods++;
        std::string last;
        for (int d = 0; d < 8; d++) {
            ClientPayload payload;
            for (int i = 0; i < 10; i++) {
                last = std::string(50, char('a' + (d * 10 + i) % 26)) + std::to_string(d * 10 + i);
                payload.Command("setinfo skin " + last);
            }
            flooder->SendRaw(payload.Bytes());
        }
        const int slot = flooder->Slot();
        const bool learned = Play({flooder.get(), watcher.get()}, 10, [&] {
            return last == Info_ValueForKey(watcher->State().players[slot].userinfo, "skin");
        });
        if (flooder->Disconnected() || watcher->Disconnected())
            Fault(flooder->Name() + ": a setinfo flood dropped a client");
        else if (!learned)
            Fault(flooder->Name() + ": the watcher never learned the last skin");
        BotsStillIn("a setinfo flood");
        Leave(flooder.get());
        Leave(watcher.get());
    }

    // A stranger tries every kport from another port of the address the
    // bots and the victim share: nobody is dropped, spoken for or moved.
    void StrangerScan()
    {
        auto victim = Joined();
        if (!victim) return;
        tally_.scans++;
        const size_t mark = server_->Output().size();
        tally_.stranger_datagrams += TryEveryKport(port_, victim.get());
        Play({victim.get()}, 1);
        const std::string round = server_->Output().substr(mark);
        if (round.find("the stranger speaks") != npos) Fault("a stranger spoke for a player");
        if (round.find("fixing up a translated port") != npos) Fault("a stranger moved a channel");
        if (round.find(" dropped\n") != npos) Fault("a stranger dropped a player");
        if (victim->Disconnected()) Fault(victim->Name() + ": dropped by a stranger");
        BotsStillIn("a kport scan");
        Leave(victim.get());
    }

    // Connections that are accepted and never sign on, kept alive, take every
    // free slot: an honest player is refused until they are dropped for
    // making no progress, and then joins.
    void SlotHolders()
    {
        tally_.slot_holds++;
        // The zombies of earlier rounds give their slots back first.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        std::vector<std::unique_ptr<PlayClient>> holders;
        for (int i = 0; i < MAX_SLOTS; i++) {
            auto holder = std::make_unique<PlayClient>(HostileName(&next_hostile_));
            std::string text;
            if (holder->Connect(port_, keys_, base_, &text) != CL_CONNECT_ACCEPTED) break;
            holders.push_back(std::move(holder));
        }
        const auto start = std::chrono::steady_clock::now();
        const auto limit = std::chrono::seconds(3 * SIGNON_TIMEOUT);
        PlayClient honest(HostileName(&next_hostile_));
        bool accepted = false, refused_full = false;
        while (!accepted && std::chrono::steady_clock::now() - start < limit) {
            for (auto &holder : holders)
                holder->SendRaw(ClientPayload().Byte(client_nop).Bytes());
            std::string text;
            accepted = honest.Connect(port_, keys_, base_, &text) == CL_CONNECT_ACCEPTED;
            if (text.find("server is full") != npos) refused_full = true;
            if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        const bool joined = accepted && Play({&honest}, 10, [&] { return honest.InGame(); });
        if (!refused_full) Fault("the slot holders never filled the server");
        int dropped = 0;
        for (auto &holder : holders)
            if (Printed(holder->Name() + " dropped\n", 0.1)) dropped++;
        tally_.holders_dropped += dropped;
        if (joined)
            tally_.joined_after_holders++;
        else
            Fault(honest.Name() + ": never joined past the slot holders");
        if (dropped != int(holders.size())) Fault("slot holders left in their slots");
        BotsStillIn("slot holders");
        Leave(&honest);
    }

    // An upload the operator asked for, sent on without end: stopped at the
    // limit with a console line, and anything after it is denied.
    void EndlessUpload()
    {
        auto uploader = Joined();
        if (!uploader) return;
        tally_.uploads++;
        const int userid = uploader->State().players[uploader->Slot()].userid;
        Console("snap " + std::to_string(userid));
        const std::string block(1000, 'u');
        for (int i = 0; i * int(block.size()) <= UPLOAD_LIMIT + 4000; i++) {
            uploader->SendRaw(ClientPayload()
                                  .Byte(client_upload)
                                  .Short(int(block.size()))
                                  .Byte(50)
                                  .Chars(block)
                                  .Bytes());
            if (i % 8 == 0) Play({uploader.get()}, 0.05);
        }
        if (!Printed("upload from " + uploader->Name() + " stopped at the limit of " +
                     std::to_string(UPLOAD_LIMIT) + " bytes\n"))
            Fault(uploader->Name() + ": the upload was not stopped at the limit");
        if (uploader->Disconnected()) Fault(uploader->Name() + ": dropped for an upload");
        BotsStillIn("an endless upload");
        Leave(uploader.get());
    }

    void Round()
    {
        tally_.rounds++;
        PauseFlood();
        SetinfoFlood();
        StrangerScan();
        SlotHolders();
        EndlessUpload();
    }
};

TEST_F(HostileBroadcasts, NoClientAndNoStrangerTakesTheGameFromTheOthers)
{
    ASSERT_NE(bots_, nullptr) << "the server and the bots started";
    const rounds_t rounds = RepeatWhileBotsPlay([this] { Round(); });
    EXPECT_EQ(tally_.wrong, 0) << faults_.str();

    std::ostringstream figures;
    figures.precision(3);
    figures << "seconds per round (the last): " << rounds.last_seconds << "\n"
            << "rounds: " << rounds.count << "\n"
            << "pause floods (2 x 100 pause): " << tally_.pause_floods << "\n"
            << "setinfo floods (8 x 10 long setinfo): " << tally_.setinfo_floods << "\n"
            << "kport scans by a stranger: " << tally_.scans << ", datagrams "
            << tally_.stranger_datagrams << "\n"
            << "slot-holding rounds: " << tally_.slot_holds << ", holders dropped for no sign-on "
            << "progress " << tally_.holders_dropped << ", honest joins after them "
            << tally_.joined_after_holders << "\n"
            << "endless uploads stopped at " << UPLOAD_LIMIT << " bytes: " << tally_.uploads << "\n"
            << "texts left out of full streams (console warnings): "
            << CountOf(server_->Output(), "players: reliable stream full\n") << "\n"
            << "other outcomes: " << tally_.wrong << "\n"
            << FinishBots();
    SoakRecord("hostile_broadcasts", figures.str());
}

} // namespace
