// Malformed datagrams from connected clients over real UDP while four bots
// play: each hostile client joins as any player does, then sends one class
// of bad data on its channel. It is dropped with the console line its fault
// earns, or what it asked for is refused; the bots stay in throughout.
#include <sstream>

#include "hostile_fixture.h"
#include "send/message_codes.h"
#include "support/soak_mode.h"

namespace
{

constexpr size_t npos = std::string::npos;
const std::string BADREAD = "SV_ReadClientMessage: badread\n";
const std::string UNKNOWN = "SV_ReadClientMessage: unknown command char\n";

struct tally_t {
    int sent = 0;
    int dropped = 0; // removed after the expected console line
    int told = 0;    // heard the disconnect on its channel
    int refused = 0; // stayed in, the request refused or ignored
    int killed = 0;  // shot by a bot before its case was decided; the case ran again
    int wrong = 0;   // any other outcome
};

int CountOf(const std::string &text, const std::string &what)
{
    int count = 0;
    for (size_t at = text.find(what); at != npos; at = text.find(what, at + 1))
        count++;
    return count;
}

bool SameOrigin(const vec3 &a, const vec3 &b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

struct drop_case_t {
    const char *what;
    std::string payload;
    const std::string &line;
};

std::vector<drop_case_t> DropCases()
{
    const std::string huge(1400, 'x');
    return {
        {"unknown code 0", ClientPayload().Byte(0).Bytes(), UNKNOWN},
        {"unknown code 2", ClientPayload().Byte(2).Bytes(), UNKNOWN},
        {"unknown code 10", ClientPayload().Byte(10).Bytes(), UNKNOWN},
        {"unknown code 255 after good messages",
         ClientPayload().Byte(client_nop).Byte(client_delta).Byte(3).Byte(255).Bytes(), UNKNOWN},
        {"a text without its end", ClientPayload().Byte(client_command).Chars("say hi").Bytes(),
         BADREAD},
        {"a huge text without its end", ClientPayload().Byte(client_command).Chars(huge).Bytes(),
         BADREAD},
        {"a delta request without its byte", ClientPayload().Byte(client_delta).Bytes(), BADREAD},
        {"a position cut short", ClientPayload().Byte(client_position).Coord(1).Coord(2).Bytes(),
         BADREAD},
        {"an upload longer than its datagram",
         ClientPayload().Byte(client_upload).Short(1000).Byte(50).Chars("0123456789").Bytes(),
         BADREAD},
        {"an upload of negative size",
         ClientPayload().Byte(client_upload).Short(-1).Byte(50).Bytes(), BADREAD},
        {"check values cut short", ClientPayload().Byte(client_check_values).Short(4).Bytes(),
         BADREAD},
    };
}

class HostileDatagrams : public HostileServer
{
  protected:
    // Zombies of the dropped keep their slots for two seconds: room for them
    // beside the bots.
    static void SetUpTestSuite() { StartWithBots({"maxclients 16"}, 4, SoakChoose(45, 150)); }

    tally_t tally_;
    std::ostringstream faults_;

    // A fresh client in the level; null (and a fault noted) when it cannot join.
    std::unique_ptr<PlayClient> Hostile()
    {
        auto client = std::make_unique<PlayClient>(HostileName(&next_hostile_));
        tally_.sent++;
        if (Join(client.get())) return client;
        Fault(client.get(), "could not join");
        return nullptr;
    }

    void Fault(const PlayClient *client, const std::string &what)
    {
        tally_.wrong++;
        faults_ << client->Name() << ": " << what << "\n";
    }

    static bool HeardDisconnect(PlayClient *client)
    {
        return Play({client}, 5, [client] { return client->Disconnected(); });
    }

    // The client leaves as a player does, so that its slot is free again soon.
    static void Leave(PlayClient *client)
    {
        CL_SessionDrop(&client->Session());
        HeardDisconnect(client);
    }

    // The client plays on until it hears the disconnect; the server must
    // have removed it, printing `line` on the way (the game program may
    // print its own lines in between).
    void ExpectDropped(PlayClient *client, const std::string &line, const char *what)
    {
        const bool heard = HeardDisconnect(client);
        const std::string removed = "Client " + client->Name() + " removed\n";
        if (!Printed(removed, 5)) return Fault(client, std::string(what) + ": not removed");
        const std::string &output = server_->Output();
        const size_t end = output.find(removed);
        const size_t entered = output.rfind(client->Name() + " entered the game\n", end);
        const size_t at = output.find(line, entered == npos ? 0 : entered);
        if (at == npos || at > end)
            return Fault(client, std::string(what) + ": removed without \"" + line + "\"");
        tally_.dropped++;
        if (heard) tally_.told++;
    }

    // The client is told `text` and stays in; then it leaves.
    void ExpectRefused(PlayClient *client, const std::string &text, const char *what)
    {
        const bool told = Play({client}, 5, [&] { return client->Printed().find(text) != npos; });
        if (!told || client->Disconnected())
            Fault(client, std::string(what) + ": not answered \"" + text + "\"");
        else
            tally_.refused++;
        Leave(client);
    }

    void DropCase(const drop_case_t &c)
    {
        auto client = Hostile();
        if (!client) return;
        client->SendRaw(c.payload);
        ExpectDropped(client.get(), c.line, c.what);
    }

    // A spoiled end check costs the connection, after the client is told why.
    void SpoiledEndCheck()
    {
        auto client = Hostile();
        if (!client) return;
        client->Session().spoil_end_check = true;
        ExpectDropped(client.get(), "", "a wrong end check");
        if (client->Printed().find("Your client has been detected as hacked") == npos)
            Fault(client.get(), "not told why it was dropped: " + client->Printed());
    }

    // Health of entity n as "edict n" prints it (a field at 0 is not printed).
    static float EdictHealth(int n)
    {
        std::istringstream lines(Console("edict " + std::to_string(n)));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("health ", 0) == 0) return std::stof(line.substr(7));
        return 0;
    }

    // Moves with a wrong check byte are not run, and cost nothing else:
    // the same client's good moves are run straight after. The bots shoot at
    // whoever they see, and a dead player does not move: a client killed
    // before the case is decided proves nothing, and the case runs again with
    // a new one (up to three times).
    void SpoiledCheckByte()
    {
        for (int attempt = 0; attempt < 3; attempt++)
            if (SpoiledCheckByteOnce()) return;
        tally_.wrong++;
        faults_ << "the check-byte case: three clients in a row were shot before it was decided\n";
    }

    // False when the client was killed before the case was decided.
    bool SpoiledCheckByteOnce()
    {
        auto client = Hostile();
        if (!client) return true;
        const int entity = client->Slot() + 1;
        vec3 start{}, spoiled{}, after{};
        // A quarter turn every 15 moves, so that a wall ahead cannot hold the player.
        const auto forward = [](PlayClient *c) {
            return Move(float(90 * (c->Commands() / 15 % 4)), 400);
        };
        const auto killed = [&] {
            if (EdictHealth(entity) > 0) return false;
            tally_.killed++;
            Leave(client.get());
            return true;
        };
        // A player who joins inside another one cannot move until that one
        // walks away, and would then prove nothing about its moves: it walks
        // first (up to five seconds) until it has left its spawn point.
        vec3 spawn{};
        EdictOrigin(entity, &spawn);
        for (int tries = 0; tries < 5; tries++) {
            Play({client.get()}, 1, nullptr, forward);
            EdictOrigin(entity, &start);
            if (!SameOrigin(spawn, start)) break;
        }
        if (SameOrigin(spawn, start)) {
            if (killed()) return false;
            Fault(client.get(), "its good moves were not run before the check");
            Leave(client.get());
            return true;
        }
        client->Session().spoil_check_byte = true;
        Play({client.get()}, 1, nullptr, forward);
        EdictOrigin(entity, &spoiled);
        client->Session().spoil_check_byte = false;
        Play({client.get()}, 1, nullptr, forward);
        EdictOrigin(entity, &after);
        if (!SameOrigin(start, spoiled))
            Fault(client.get(), "a move with a wrong check byte was run");
        else if (SameOrigin(after, spoiled) && killed())
            return false;
        else if (SameOrigin(after, spoiled))
            Fault(client.get(), "good moves after the bad ones were not run");
        else if (!client->InGame() || !Listed(client->Name()))
            Fault(client.get(), "dropped for a check byte");
        else
            tally_.refused++;
        Leave(client.get());
        return true;
    }

    // A 1400-byte command word is answered as an unknown command, cut to the
    // token size, and the client stays.
    void HugeUnknownCommand()
    {
        auto client = Hostile();
        if (!client) return;
        client->SendRaw(ClientPayload().Command(std::string(1400, 'w')).Bytes());
        ExpectRefused(client.get(), "Bad user command: " + std::string(1023, 'w') + "\n",
                      "a huge command");
    }

    // Five datagrams of one 1400-byte chat line each: the first four go to
    // every player, cut to the chat line's size, the fifth is refused by the
    // flood limit. Nobody is dropped for them.
    void HugeSayFlood()
    {
        auto client = Hostile();
        if (!client) return;
        for (int i = 0; i < 5; i++)
            client->SendRaw(
                ClientPayload().Command("say " + std::string(1400, char('a' + i))).Bytes());
        ExpectRefused(client.get(), "FloodProt: You can't talk for 10 seconds.\n", "a chat flood");
    }

    // Two clients say four 1400-byte lines each at once: a player's reliable
    // stream holds five such lines, and the lines it cannot take are not
    // queued for it (the console says so) instead of dropping it. Nobody is
    // dropped, the two senders among them, and the bots play on.
    void TwoSayFloodsAtOnce()
    {
        auto first = Hostile();
        if (!first) return;
        auto second = Hostile();
        if (!second) {
            tally_.refused++;
            Leave(first.get());
            return;
        }
        for (int i = 0; i < 4; i++) {
            first->SendRaw(
                ClientPayload().Command("say " + std::string(1400, char('f' + i))).Bytes());
            second->SendRaw(
                ClientPayload().Command("say " + std::string(1400, char('p' + i))).Bytes());
        }
        Play({first.get(), second.get()}, 2);
        for (PlayClient *client : {first.get(), second.get()}) {
            if (client->Disconnected() || !Listed(client->Name()))
                Fault(client, "dropped for two chat floods at once");
            else
                tally_.refused++;
            Leave(client);
        }
    }

    // Three datagrams of 200 "pings" each want more reliable room than the
    // client's stream and back buffers hold: that client is dropped as
    // overflowed, nobody else.
    void CommandFlood()
    {
        auto client = Hostile();
        if (!client) return;
        ClientPayload payload;
        for (int i = 0; i < 200; i++)
            payload.Command("pings");
        for (int i = 0; i < 3; i++)
            client->SendRaw(payload.Bytes());
        const std::string name = client->Name();
        ExpectDropped(client.get(),
                      name + " overflowed\nWARNING: reliable overflow for " + name + "\n",
                      "a flood of commands");
    }

    // A move cut short is judged by its check byte first: a wrong one ends
    // the datagram and the client stays in. The cut after the code reads no
    // check byte at all; the other one's byte is 0, which the server's byte
    // for the datagram's sequence matches once in 256 sequences: then the
    // commands run and the next read drops the client as a bad read.
    void CutMove(const std::string &payload, bool check_may_pass, const char *what)
    {
        auto client = Hostile();
        if (!client) return;
        client->SendRaw(payload);
        Play({client.get()}, 1);
        if (client->InGame() && Listed(client->Name())) {
            tally_.refused++;
            Leave(client.get());
        } else if (check_may_pass) {
            ExpectDropped(client.get(), BADREAD, what);
        } else {
            Fault(client.get(), std::string(what) + ": dropped for a wrong check byte");
        }
    }

    // The classes after the table's.
    static constexpr int SPECIAL_CLASSES = 8;

    void Pass()
    {
        for (const drop_case_t &c : DropCases())
            DropCase(c);
        CutMove(ClientPayload().Move(200).Cut(1).Bytes(), true, "a move cut short");
        CutMove(ClientPayload().Byte(client_move).Bytes(), false, "a move cut after its code");
        SpoiledEndCheck();
        SpoiledCheckByte();
        HugeUnknownCommand();
        HugeSayFlood();
        TwoSayFloodsAtOnce();
        CommandFlood();
    }
};

TEST_F(HostileDatagrams, EachBadClientIsDroppedOrRefusedWhileTheBotsPlayOn)
{
    ASSERT_NE(bots_, nullptr) << "the server and the bots started";
    const rounds_t passes = RepeatWhileBotsPlay([this] { Pass(); });
    EXPECT_EQ(tally_.wrong, 0) << faults_.str();
    EXPECT_EQ(tally_.dropped + tally_.refused + tally_.killed, tally_.sent);
    for (int i = 0; i < bot_count_; i++)
        EXPECT_TRUE(Listed("bot" + std::to_string(i)));

    std::ostringstream figures;
    figures.precision(3);
    figures << "seconds per pass (the last): " << passes.last_seconds << "\n"
            << "classes of bad data: " << DropCases().size() + SPECIAL_CLASSES << "\n"
            << "passes over them: " << passes.count << "\n"
            << "hostile clients sent: " << tally_.sent << "\n"
            << "dropped with the expected console line: " << tally_.dropped << "\n"
            << "told of the drop on their channel: " << tally_.told << "\n"
            << "refused or ignored, and still in: " << tally_.refused << "\n"
            << "shot by a bot before the case was decided (case repeated): " << tally_.killed
            << "\n"
            << "other outcomes: " << tally_.wrong << "\n"
            << "chat lines the server kept from full reliable streams (console warnings): "
            << CountOf(server_->Output(), "players: reliable stream full\n") << "\n"
            << FinishBots();
    SoakRecord("hostile_datagrams", figures.str());
}

} // namespace
