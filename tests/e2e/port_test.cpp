// The server's UDP port as the operator chooses it on the command line.
#include <arpa/inet.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "support/server_process.h"

namespace
{

uint16_t FreePort()
{
    return FreeLoopbackPort();
}

class PortTest : public ::testing::Test
{
  protected:
    void SetUp() override { base_ = MakeTempDirectory(); }
    void TearDown() override { std::filesystem::remove_all(base_); }
    ServerRun Run(std::vector<std::string> args)
    {
        // The base directory goes in front of the test's own switches. `args` is a copy, so the
        // caller's list stays as it was.
        args.insert(args.begin(), {"-basedir", base_});
        return RunServer(args);
    }
    std::string base_;
};

TEST_F(PortTest, PortSwitchIsPrintedBoundAndAnnounced)
{
    std::string port = std::to_string(FreePort());
    // "+quit" makes the server end by itself once it has started, which leaves its complete output
    // to look through.
    ServerRun run = Run({"-port", port, "+quit"});
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::string network = "Port: " + port + "\nIP address ";
    size_t at = run.output.find(network);
    ASSERT_NE(at, std::string::npos) << run.output;
    // The search starts behind "IP address ", so this is the end of the address line. For port
    // 27500 the check below takes 7 characters from 6 before the line end: ":27500" and the
    // newline.
    size_t line_end = run.output.find('\n', at + network.size());
    ASSERT_NE(line_end, std::string::npos);
    // The address line carries the bound port, and the start-up line follows it.
    EXPECT_EQ(run.output.substr(line_end - port.size() - 1, port.size() + 2), ":" + port + "\n");
    // 16 is the length of "UDP Initialized" with its newline.
    EXPECT_EQ(run.output.compare(line_end + 1, 16, "UDP Initialized\n"), 0) << run.output;
}

TEST_F(PortTest, IpSwitchBindsOneInterface)
{
    std::string port = std::to_string(FreePort());
    ServerRun run = Run({"-ip", "127.0.0.1", "-port", port, "+quit"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The binding line must stand between the port line and the address line, so the three are
    // searched for as one text.
    EXPECT_NE(run.output.find("Port: " + port +
                              "\nBinding to IP Interface Address of 127.0.0.1\n"
                              "IP address "),
              std::string::npos)
        << run.output;
}

TEST_F(PortTest, PortInUseStopsStartUp)
{
    uint16_t taken = 0;
    // This socket keeps the port occupied for the whole run. It may be closed only after
    // RunServer() has returned, or the server could bind the port after all.
    int holder = BindAnyLoopbackPort(&taken);
    ServerRun run = Run({"-ip", "127.0.0.1", "-port", std::to_string(taken), "+quit"});
    close(holder);
    // A failed bind ends the process with code 1 before "+quit" matters.
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("ERROR: SV_Error: UDP_OpenSocket: bind: Address already in use\n"),
              std::string::npos)
        << run.output;
}

} // namespace
