// An idle server with every slot held by a connection that was accepted and
// never signs on: the frame loop stays at its idle wait (the processor time
// the server takes is recorded), and the connections give their slots back
// once "sv_signon_timeout" has passed without sign-on progress.
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "hostile_fixture.h"
#include "send/message_codes.h"
#include "support/soak_mode.h"

namespace
{

constexpr int HALF_OPEN = 32;

// Processor seconds (user and system) the process has used so far.
double ProcessorSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; i++)
        if (i == 14 || i == 15) ticks += std::stoll(field);
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

class HalfOpenIdle : public PlayServer
{
  protected:
    static void SetUpTestSuite()
    {
        StartServer();
        Console("maxclients 32");
        Console("maxspectators 0");
        Console(std::string("sv_signon_timeout ") + (SoakLong() ? "60" : "8"));
    }
};

TEST_F(HalfOpenIdle, HalfOpenConnectionsKeepNoCoreBusyAndGiveTheirSlotsBack)
{
    std::vector<std::unique_ptr<PlayClient>> holders;
    for (int i = 0; i < HALF_OPEN; i++) {
        holders.push_back(std::make_unique<PlayClient>("holder" + std::to_string(i)));
        std::string text;
        ASSERT_EQ(holders.back()->Connect(port_, keys_, base_, &text), CL_CONNECT_ACCEPTED) << text;
    }
    // Each holder sends one datagram a second, as a slot holder must to stay.
    const double seconds = SoakChoose(5, 45);
    const double before = ProcessorSeconds(server_->Pid());
    for (int s = 0; s < int(seconds); s++) {
        for (auto &holder : holders)
            holder->SendRaw(ClientPayload().Byte(client_nop).Bytes());
        sleep(1);
        server_->ReadOutput();
    }
    const double share = (ProcessorSeconds(server_->Pid()) - before) / seconds;
    const std::string status = Console("status");
    int connecting = 0;
    for (size_t at = status.find("CONNECTING"); at != std::string::npos;
         at = status.find("CONNECTING", at + 1))
        connecting++;

    // With no sign-on progress they are dropped, each with its line.
    for (auto &holder : holders)
        EXPECT_TRUE(server_->WaitFor(holder->Name() + " dropped\n", 120)) << holder->Name();

    std::ostringstream figures;
    figures.precision(3);
    figures << "half-open connections: " << HALF_OPEN << ", still connecting after " << seconds
            << " s: " << connecting << "\n"
            << "server processor time while they idled: " << 100 * share << "% of a core\n"
            << "dropped for no sign-on progress: " <<
        [&] {
            int n = 0;
            for (size_t at = server_->Output().find("no sign-on progress"); at != std::string::npos;
                 at = server_->Output().find("no sign-on progress", at + 1))
                n++;
            return n;
        }() << "\n";
    SoakRecord("half_open_idle", figures.str());
    EXPECT_EQ(connecting, HALF_OPEN);
    EXPECT_LT(share, 0.02);
}

} // namespace
