// The real server while nobody reads its console, and while senders put
// terminal controls into what it prints.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "support/demo_server.h"

namespace
{

// A loopback socket that sends out-of-band text to the server and waits for replies.
class Sender
{
  public:
    explicit Sender(const std::string &port)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        to_.sin_family = AF_INET;
        to_.sin_port = htons(uint16_t(std::stoi(port)));
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Sender() { close(fd_); }
    void Send(const std::string &text)
    {
        std::string datagram = "\xff\xff\xff\xff" + text;
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to_),
               sizeof(to_));
    }
    // The next reply within `seconds`, or "" when none came.
    std::string Reply(double seconds)
    {
        pollfd in = {fd_, POLLIN, 0};
        if (poll(&in, 1, int(seconds * 1000)) <= 0) return "";
        char data[9000];
        ssize_t got = recv(fd_, data, sizeof(data), 0);
        return got > 0 ? std::string(data, size_t(got)) : "";
    }

  private:
    int fd_ = -1;
    sockaddr_in to_{};
};

class UnreadConsole : public DemoServerSuite
{
  protected:
    static void SetUpTestSuite() { StartDemo(); }
};

TEST_F(UnreadConsole, PingsAreAnsweredWhileTheConsolePipeIsFullAndTheLossIsReported)
{
    // Far more console text than the pipe and the server's own area hold, and
    // nobody reads it.
    const std::string words(200, 'w');
    for (int batch = 0; batch < 50; batch++) {
        for (int i = 0; i < 30; i++) // what the command buffer takes in one frame
            server_->Send("echo " + words + "\n");
        usleep(20000);
    }
    Sender sender(port_);
    for (int i = 0; i < 20; i++) {
        sender.Send("ping");
        EXPECT_EQ(sender.Reply(2.0), "l") << "ping " << i;
    }
    // Once the reader is back, one line says how many lines it missed.
    EXPECT_TRUE(server_->WaitFor("lines of console output were lost)\n")) << server_->Output();
    server_->Send("echo after the loss\n");
    EXPECT_TRUE(server_->WaitFor("after the loss"))
        << server_->Output().substr(server_->Output().size() - 600);
}

TEST_F(UnreadConsole, TerminalControlsFromASenderReachTheConsoleOnlyAsEscapes)
{
    Sender sender(port_);
    sender.Send("\x1b[2J\x1b]0;owned\x07\rRcon from 1.2.3.4:27001:\x9b"
                "31m");
    ASSERT_TRUE(server_->WaitFor("31m\n")) << server_->Output();
    const std::string &out = server_->Output();
    EXPECT_NE(out.find("\\x1B[2J\\x1B]0;owned\\x07\\x0DRcon from 1.2.3.4:27001:\\x9B31m\n"),
              std::string::npos)
        << out;
    for (char c : out)
        ASSERT_TRUE(!(c >= 0 && c < 32 && c != '\n' && c != '\t') && c != 127 &&
                    !(uint8_t(c) >= 128 && uint8_t(c) < 160))
            << "control byte " << int(uint8_t(c)) << " in the output";
}

} // namespace
