// Strangers on a player's address (another port of the same IP, as behind a
// shared address translator) against the real server: they take nothing from
// the player, while a player whose own port changes plays on.
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "common/byte_order.h"
#include "support/play_fixture.h"
#include "send/message_codes.h"

namespace
{

constexpr size_t npos = std::string::npos;

class SharedAddress : public PlayServer
{
  protected:
    static void SetUpTestSuite() { StartServer({"+developer", "1"}); }
};

// A sequenced datagram as a client sends it, carrying string commands.
std::string Forged(uint32_t sequence, uint16_t kport, const std::string &commands)
{
    uint8_t header[10];
    WriteU32(header, sequence);
    WriteU32(header + 4, 0);
    WriteU16(header + 8, kport);
    return std::string(reinterpret_cast<char *>(header), sizeof(header)) + commands;
}

std::string StringCommand(const std::string &text)
{
    return std::string(1, char(client_command)) + text + '\0';
}

// What the stranger knows: it guesses the player's sequence number well (the
// test tells it), so that only the port tells the two apart.
struct stranger_t {
    std::atomic<int32_t> sequence_guess{0};
    std::atomic<int> sent{0};
    std::atomic<bool> finished{false};
};

// Tries every kport once from its own port of 127.0.0.1 with a sequence just
// ahead of the player's, and every 256 tries the player's own kport with the
// sequence 0x40000000 as well.
void TryEveryKport(uint16_t server_port, uint16_t player_kport, stranger_t *stranger)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(server_port);
    const std::string commands = StringCommand("say a stranger speaks") + StringCommand("drop");
    auto send = [&](uint16_t kport, uint32_t sequence) {
        std::string d = Forged(sequence, kport, commands);
        if (sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)) > 0)
            ++stranger->sent;
    };
    for (int kport = 0; kport < 65536; kport++) {
        send(uint16_t(kport), uint32_t(stranger->sequence_guess.load() + 20));
        if (kport % 256 == 0) send(player_kport, 0x40000000u);
        if (kport % 1024 == 0) usleep(2000); // spread over the player's datagrams
    }
    close(fd);
    stranger->finished = true;
}

TEST_F(SharedAddress, AStrangerTryingEveryKportTakesNothingFromThePlayer)
{
    PlayClient mia("mia"), ned("ned");
    ASSERT_TRUE(Join(&mia));
    ASSERT_TRUE(Join(&ned, {&mia}));
    stranger_t stranger;
    stranger.sequence_guess = mia.Session().channel.out_sequence;
    std::thread thread(TryEveryKport, port_, uint16_t(mia.Session().channel.kport), &stranger);
    Play({&mia, &ned}, 60, [&] {
        stranger.sequence_guess = mia.Session().channel.out_sequence;
        return stranger.finished.load();
    });
    thread.join();
    EXPECT_GT(stranger.sent.load(), 65536) << "every kport tried";
    Play({&mia, &ned}, 1);

    EXPECT_TRUE(mia.InGame()) << "not dropped";
    EXPECT_FALSE(mia.Disconnected());
    EXPECT_EQ(ned.Printed().find("a stranger speaks"), npos) << "not impersonated";
    std::string out = server_->Output();
    EXPECT_EQ(out.find("a stranger speaks"), npos) << out;
    EXPECT_EQ(out.find("fixing up a translated port"), npos) << out;
    EXPECT_EQ(out.find("mia dropped"), npos) << out;

    // Neither gagged nor out of step: what mia says next reaches ned.
    mia.Command("say still here");
    EXPECT_TRUE(Play({&mia, &ned}, 5, [&] {
        return ned.Printed().find("mia: still here\n") != npos;
    })) << ned.Printed();
}

TEST_F(SharedAddress, APlayerWhosePortChangesPlaysOnOnceTheOldPortIsSilent)
{
    PlayClient ola("ola");
    ASSERT_TRUE(Join(&ola));
    Play({&ola}, 0.5);
    ola.ChangePort();
    ola.Command("say from a new port");
    EXPECT_TRUE(Play({&ola}, 10, [&] {
        return ola.Printed().find("ola: from a new port\n") != npos;
    })) << ola.Printed();
    EXPECT_TRUE(server_->WaitFor("SV_ReadPackets: fixing up a translated port\n"))
        << server_->Output();
    EXPECT_TRUE(ola.InGame());
}

} // namespace
