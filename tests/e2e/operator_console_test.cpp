// The operator's commands on the real server, from server.cfg and the console:
// the log files they open and what the commands answer.
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/server_process.h"

namespace
{

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", the same as an empty one. A check that some text is
// absent therefore proves little alone, and the tests pair it with one for text that must be
// there.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every test works on its own copy of the demo content, so the logs, filters and settings written
// by one cannot reach another.
class OperatorConsole : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        base_ = CopyDemoContent();
        // An empty path means that the copy failed. Stopping here keeps the writes below from
        // going to "/mp".
        ASSERT_FALSE(base_.empty()) << "the build writes the demo content";
        // The demo's settings, then the logs switched on as an operator would.
        std::ofstream(base_ + "/mp/server.cfg", std::ios::app) << "\nlogfile\nfraglogfile\n";
        // With number 0 taken, the server has to pick frag_1.log. The text inside lets a test see
        // that the older file was left alone.
        std::ofstream(base_ + "/mp/frag_0.log") << "an older log\n";
    }
    void TearDown() override { fs::remove_all(base_); }

    std::string base_;
};

TEST_F(OperatorConsole, LogsFromServerCfgAndConsoleCommandsAnswer)
{
    // One session fed to the console. Most lines provoke a refusal: a star key, 11 messages where
    // 10 is the limit, a gamedir with a slash in it, and a user number nobody has. The final quit
    // lets the run end by itself.
    const std::string input = "serverinfo hostname \"Test Arena\"\n"
                              "serverinfo *version 9\n"
                              "localinfo nextmap start\n"
                              "localinfo\n"
                              "floodprot 11 4 10\n"
                              "gamedir a/b\n"
                              "kick 5\n"
                              "status\n"
                              "quit\n";
    ServerRun run =
        RunServer({"-basedir", base_, "-port", std::to_string(FreeLoopbackPort())}, input);
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;

    const std::string mp = base_ + "/mp";
    // The plain literals are wrapped in std::string because a braced list in a range-for needs a
    // single element type. The order of the texts in the output is not checked.
    for (const std::string &expected :
         {"Logging text to " + mp + "/kserver.log.\n", "Logging frags to " + mp + "/frag_1.log.\n",
          std::string("Star variables cannot be changed.\n"),
          std::string("Local info settings:\nnextmap             start\n"),
          std::string("Can only track up to 10 messages.\n"),
          std::string("Gamedir should be a single filename, not a path\n"),
          std::string("Couldn't find user number 5\n"),
          std::string("frags userid address         name            rate ping drop  kport\n")})
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;

    // The text log holds what followed its own notice, up to the shutdown.
    const std::string log = ReadFile(mp + "/kserver.log");
    // The notice about the text log is printed before that log receives anything, so it is missing
    // there. The frag log is opened by the following line of server.cfg, and its notice is
    // therefore in the file.
    EXPECT_EQ(log.find("Logging text to"), std::string::npos) << log;
    EXPECT_NE(log.find("Logging frags to " + mp + "/frag_1.log.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Couldn't find user number 5\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Shutting down.\n"), std::string::npos) << log;
    EXPECT_EQ(ReadFile(mp + "/frag_0.log"), "an older log\n");
    EXPECT_TRUE(fs::exists(mp + "/frag_1.log"));
}

TEST_F(OperatorConsole, WriteipSavesTheFiltersThatTheNextStartReadsBack)
{
    ServerRun first = RunServer({"-basedir", base_, "-port", std::to_string(FreeLoopbackPort())},
                                "addip 10.1.2.3\naddip 192.168\nwriteip\nquit\n");
    ASSERT_TRUE(first.exited) << first.output;
    EXPECT_EQ(ReadFile(base_ + "/mp/listip.cfg"), "addip 10.1.2.3\naddip 192.168.0.0\n");

    // A new process on the same directory: the file is all that carries the filters over, and exec
    // has to read it before listip can show them.
    ServerRun second = RunServer({"-basedir", base_, "-port", std::to_string(FreeLoopbackPort())},
                                 "exec listip.cfg\nlistip\nquit\n");
    ASSERT_TRUE(second.exited) << second.output;
    EXPECT_NE(second.output.find("Filter list:\n 10.  1.  2.  3\n192.168.  0.  0\n"),
              std::string::npos)
        << second.output;
}

TEST_F(OperatorConsole, SigtermClosesTheLogsInOrder)
{
    ServerProcess server;
    ASSERT_TRUE(server.Start({"-basedir", base_, "-port", std::to_string(FreeLoopbackPort())}));
    server.Send("echo before-the-signal\n");
    // Waiting for the echo shows that the server is up and has run the line before the signal
    // arrives, so the line must be in the log.
    ASSERT_TRUE(server.WaitFor("before-the-signal")) << server.Output();
    server.Signal(SIGTERM);
    ASSERT_TRUE(server.WaitExit()) << server.Output();
    // A process killed by the signal's default action would not exit with code 0, so this shows
    // that the server caught it and shut down by its own path.
    EXPECT_EQ(server.ExitCode(), 0) << server.Output();
    const std::string log = ReadFile(base_ + "/mp/kserver.log");
    EXPECT_NE(log.find("before-the-signal"), std::string::npos) << log;
    EXPECT_NE(log.find("Shutting down.\n"), std::string::npos) << log;
}

// What log rotation does: move the logs away, SIGHUP, and the server goes on
// writing into new files of the same names.
TEST_F(OperatorConsole, SighupReopensBothLogsUnderTheirNames)
{
    ServerProcess server;
    ASSERT_TRUE(server.Start({"-basedir", base_, "-port", std::to_string(FreeLoopbackPort())}));
    server.Send("echo before-the-rotation\n");
    ASSERT_TRUE(server.WaitFor("before-the-rotation")) << server.Output();
    // Renaming does not disturb a file that is open: the server's handle follows it to the new
    // name until SIGHUP makes the server open the old name again.
    fs::rename(base_ + "/mp/kserver.log", base_ + "/mp/kserver.log.1");
    fs::rename(base_ + "/mp/frag_1.log", base_ + "/mp/frag_1.log.1");
    server.Signal(SIGHUP);
    // The second echo must wait for this notice. Sent earlier, it could still land in the renamed
    // file and fail the checks below.
    ASSERT_TRUE(server.WaitFor("Log files reopened.\n")) << server.Output();
    server.Send("echo after-the-rotation\nquit\n");
    ASSERT_TRUE(server.WaitExit()) << server.Output();
    EXPECT_EQ(server.ExitCode(), 0) << server.Output();

    const std::string old_log = ReadFile(base_ + "/mp/kserver.log.1");
    EXPECT_NE(old_log.find("before-the-rotation"), std::string::npos) << old_log;
    EXPECT_EQ(old_log.find("after-the-rotation"), std::string::npos) << old_log;
    const std::string log = ReadFile(base_ + "/mp/kserver.log");
    // A match at position 0 means that the new file begins with the notice, so nothing from before
    // the rotation was carried into it.
    EXPECT_EQ(log.rfind("Log files reopened.\n", 0), 0u) << log;
    EXPECT_NE(log.find("after-the-rotation"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(base_ + "/mp/frag_1.log"));
}

} // namespace

namespace
{

// One out-of-band request to the server on the loopback port and its reply
// (after the four 0xFF bytes), or "" when none came within five seconds.
std::string Request(uint16_t server_port, const std::string &text)
{
    // The call returns the open socket it sent from. The reply comes back to that socket, and this
    // function has to close it.
    int handle = SendOutOfBand(server_port, text);
    pollfd ready{handle, POLLIN, 0};
    std::string reply;
    if (poll(&ready, 1, 5000) == 1) {
        char bytes[8192];
        ssize_t got = recv(handle, bytes, sizeof(bytes), 0);
        // A failed receive gives -1 and a bare header gives 4; both leave the reply empty. Only
        // one datagram is read.
        if (got > 4) reply.assign(bytes + 4, size_t(got - 4));
    }
    close(handle);
    return reply;
}

// The server on `port` with the remote console's password "test-secret".
void StartWithRemoteConsole(ServerProcess *server, const std::string &base, uint16_t port)
{
    std::ofstream(base + "/mp/server.cfg", std::ios::app) << "rcon_password test-secret\n";
    // A failed ASSERT returns from this helper only, not from the test that called it, so callers
    // check HasFatalFailure before they go on.
    ASSERT_TRUE(
        server->Start({"-basedir", base, "-ip", "127.0.0.1", "-port", std::to_string(port)}));
    ASSERT_TRUE(server->WaitFor("Korvath Initialized")) << server->Output();
}

TEST_F(OperatorConsole, RemoteConsoleGetsTheNarrowStatusAndKicksByUserid)
{
    const uint16_t port = FreeLoopbackPort();
    ServerProcess server;
    StartWithRemoteConsole(&server, base_, port);
    if (HasFatalFailure()) return;

    const std::string status = Request(port, "rcon test-secret status");
    // The reply begins with the letter n as a message type, followed by the printed text: "n" and
    // "net address" make "nnet address".
    EXPECT_EQ(status.rfind("nnet address      : 127.0.0.1:" + std::to_string(port) + "\n", 0), 0u)
        << status;
    // Nobody has joined, so the heading is followed directly by an empty line.
    EXPECT_NE(status.find("name               userid frags\n"
                          "  address          rate ping drop\n"
                          "  ---------------- ---- ---- -----\n\n"),
              std::string::npos)
        << status;
    // The reply ends in a zero byte. It is appended as a character because a string built from a
    // literal would stop in front of it.
    EXPECT_EQ(Request(port, "rcon test-secret kick 4"),
              std::string("nCouldn't find user number 4\n") + '\0');
    EXPECT_EQ(Request(port, "rcon wrong kick 4"), std::string("nBad rcon_password.\n") + '\0');

    server.Send("quit\n");
    ASSERT_TRUE(server.WaitExit()) << server.Output();
    // The remote requests' output went to the requester, not into the log.
    const std::string log = ReadFile(base_ + "/mp/kserver.log");
    // The log records that a request came and from where, but not the answer the requester got.
    EXPECT_EQ(log.find("Couldn't find user number"), std::string::npos) << log;
    EXPECT_NE(log.find("Rcon from 127.0.0.1:"), std::string::npos) << log;
}

TEST_F(OperatorConsole, QuitThroughTheRemoteConsoleIsSaidToTheRequesterTheConsoleAndTheLog)
{
    const uint16_t port = FreeLoopbackPort();
    ServerProcess server;
    StartWithRemoteConsole(&server, base_, port);
    if (HasFatalFailure()) return;

    // The answer has to leave the server before the process ends, so receiving it shows that the
    // shutdown notice was sent out first.
    EXPECT_EQ(Request(port, "rcon test-secret quit"), std::string("nShutting down.\n") + '\0');
    ASSERT_TRUE(server.WaitExit()) << server.Output();
    EXPECT_EQ(server.ExitCode(), 0);
    EXPECT_NE(server.Output().find("Rcon from 127.0.0.1:"), std::string::npos);
    EXPECT_NE(server.Output().find("Shutting down.\n"), std::string::npos) << server.Output();
    const std::string log = ReadFile(base_ + "/mp/kserver.log");
    EXPECT_NE(log.find("Shutting down.\n"), std::string::npos) << log;
}

} // namespace
