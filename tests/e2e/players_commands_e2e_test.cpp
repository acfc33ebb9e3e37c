// Commands around players on the demo level: chat, downloads, kicks, and the
// status list through the remote console.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>

#include "support/play_fixture.h"

namespace
{

constexpr size_t npos = std::string::npos;

// The server runs with a remote console password, which Rcon below repeats; the two must stay the
// same.
class PlayerCommands : public PlayServer
{
  protected:
    void SetUp() override { StartServer({"+rcon_password", "opensesame"}); }
    void TearDown() override { StopServer(); }

    // Asks for a file and answers every block with "nextdl" until it is
    // complete or refused; true when it came whole.
    static bool Download(PlayClient *client, const std::string &name)
    {
        // A reference to the client's live state, which changes while Play runs, so the condition
        // below sees each block as it arrives.
        cl_state_t &cl = *client->Session().cl;
        // Clears what an earlier download left. Without this, a refusal from the previous call on
        // the same client would end the next one at once.
        cl.download = cl_download_t{};
        client->Command("download " + name);
        int32_t answered = 0;
        Play({client}, 10, [&] {
            if (cl.download.refused) return true;
            // The condition is asked repeatedly, so the block count decides whether anything is
            // new. When blocks goes from 0 to 1, one "nextdl" is sent and answered becomes 1;
            // nothing more is sent until blocks reaches 2.
            if (cl.download.blocks == answered) return false;
            answered = cl.download.blocks;
            if (cl.download.percent >= 100) return true;
            client->Command("nextdl");
            return false;
        });
        // Play also returns when its ten seconds are over. The percentage then is still below 100,
        // and the result is false.
        return !cl.download.refused && cl.download.percent >= 100;
    }

    static CommandRun Rcon(const std::string &command)
    {
        return RunCommand(std::string(KORVATH_BINARY_DIR) +
                          "/client/korvath-client rcon 127.0.0.1:" + std::to_string(port_) +
                          " opensesame " + command);
    }
};

TEST_F(PlayerCommands, WhatOnePlayerSaysTheOtherReads)
{
    PlayClient mia("mia"), ned("ned");
    ASSERT_TRUE(Join(&mia));
    ASSERT_TRUE(Join(&ned, {&mia}));
    mia.Command("say hello from the east wall");
    EXPECT_TRUE(Play({&mia, &ned}, 5, [&] {
        return ned.Printed().find("mia: hello from the east wall\n") != npos;
    })) << ned.Printed();
    // The server's own console shows the chat line too.
    EXPECT_TRUE(server_->WaitFor("mia: hello from the east wall\n")) << server_->Output();
    // A quoted text loses its quotes.
    ned.Command("say \"and hello back\"");
    EXPECT_TRUE(Play({&mia, &ned}, 5, [&] {
        return mia.Printed().find("ned: and hello back\n") != npos;
    })) << mia.Printed();
}

// A file that is missing or unreadable gives an empty vector, so callers check the size before
// they rely on the contents.
std::vector<uint8_t> FileBytes(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(file), {}};
}

TEST_F(PlayerCommands, AFileOfTheGameDirectoryArrivesWhole)
{
    PlayClient ola("ola");
    ASSERT_TRUE(Join(&ola));
    const std::vector<uint8_t> expected = FileBytes(base_ + "/mp/maps/start.bsp");
    // More than 3 * 768 = 2304 bytes cannot fit into three blocks of 768, so the download has to
    // take at least four, which the check on blocks below confirms.
    ASSERT_GT(expected.size(), 3 * 768u) << "a file of several blocks";
    ASSERT_TRUE(Download(&ola, "maps/start.bsp"));
    EXPECT_GT(ola.State().download.blocks, 3);
    EXPECT_EQ(ola.State().download.data, expected);
    EXPECT_TRUE(server_->WaitFor("Downloading maps/start.bsp to ola\n")) << server_->Output();
}

TEST_F(PlayerCommands, ADownloadThatLeavesTheGameTreeIsRefused)
{
    PlayClient pia("pia");
    ASSERT_TRUE(Join(&pia));
    // Proves that the key file is there, so the refusals below are not merely answers about a
    // missing file.
    ASSERT_FALSE(FileBytes(base_ + "/keys.txt").empty());
    // A path that climbs out through maps, an absolute path, and the bare name of a file that lies
    // above the game directory.
    for (const char *name : {"maps/../../keys.txt", "/etc/passwd", "keys.txt"}) {
        EXPECT_FALSE(Download(&pia, name)) << name;
        EXPECT_TRUE(pia.State().download.refused) << name;
        EXPECT_TRUE(pia.State().download.data.empty()) << name;
    }
    // The server prints this line when it starts a download, so its absence shows that none of the
    // three was begun. The player stays connected despite the refusals.
    EXPECT_EQ(server_->Output().find("Downloading "), npos) << server_->Output();
    EXPECT_TRUE(pia.InGame());
}

// Valid once the client has joined and its own entry in the player list has arrived.
int UserId(const PlayClient &client)
{
    return client.State().players[client.Slot()].userid;
}

TEST_F(PlayerCommands, TheConsoleKicksAPlayer)
{
    PlayClient quinn("quinn"), rae("rae");
    ASSERT_TRUE(Join(&quinn));
    ASSERT_TRUE(Join(&rae, {&quinn}));
    // A zero here would mean that the client has not yet learned its id, and the kick would then
    // name the wrong user.
    ASSERT_GT(UserId(quinn), 0);
    Console("kick " + std::to_string(UserId(quinn)));
    EXPECT_TRUE(Play({&quinn, &rae}, 5, [&] { return quinn.Disconnected(); }));
    EXPECT_NE(quinn.Printed().find("You were kicked from the game\n"), npos) << quinn.Printed();
    // Only rae is played on from here, since quinn has been disconnected.
    EXPECT_TRUE(Play({&rae}, 5, [&] { return rae.Printed().find("quinn was kicked\n") != npos; }))
        << rae.Printed();
    EXPECT_TRUE(server_->WaitFor("quinn was kicked\n")) << server_->Output();
    EXPECT_FALSE(rae.Disconnected());
    EXPECT_NE(Console("kick 999").find("Couldn't find user number 999\n"), npos);
}

TEST_F(PlayerCommands, TheRemoteConsoleListsAndKicksAPlayer)
{
    PlayClient sam("sam"), tia("tia");
    ASSERT_TRUE(Join(&sam));
    ASSERT_TRUE(Join(&tia, {&sam}));
    Play({&sam, &tia}, 0.5);
    CommandRun status = Rcon("status");
    ASSERT_EQ(status.exit_code, 0) << status.output;
    const std::string header = "  ---------------- ---- ---- -----\n";
    const size_t table = status.output.find(header);
    ASSERT_NE(table, npos) << status.output;
    char first[64];
    // Builds the first row as the server should print it: the name cut or padded to 16 columns,
    // two spaces, the id in 6 and the frags in 5. With a one-digit id that is "sam" and 13 spaces,
    // then the two right-aligned numbers, 31 characters with the newline.
    std::snprintf(first, sizeof(first), "%-16.16s  %6i %5i\n", "sam", UserId(sam), 0);
    EXPECT_EQ(status.output.substr(table + header.size(), std::strlen(first)), first)
        << status.output;
    // The spaces directly after the address show that the narrow list leaves out the port.
    EXPECT_NE(status.output.find("  127.0.0.1        "), npos) << status.output;
    EXPECT_NE(status.output.find("tia             "), npos) << status.output;

    // The players go on sending while the remote console works.
    Play({&sam, &tia}, 0.5);
    CommandRun kick = Rcon("kick " + std::to_string(UserId(sam)));
    EXPECT_EQ(kick.exit_code, 0) << kick.output;
    // Both clients must keep running here: sam to receive the kick, tia to stay in the game for
    // the last check.
    EXPECT_TRUE(Play({&sam, &tia}, 5, [&] { return sam.Disconnected(); }));
    EXPECT_NE(sam.Printed().find("You were kicked from the game\n"), npos) << sam.Printed();
    EXPECT_TRUE(server_->WaitFor("sam was kicked\n")) << server_->Output();
    EXPECT_TRUE(tia.InGame());
}

} // namespace
