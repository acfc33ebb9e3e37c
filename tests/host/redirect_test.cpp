// Console output redirected to a remote requester.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/console_output.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"
#include "support/core_fixture.h"

namespace {

std::vector<std::string> datagrams;

void Catch(int length, const uint8_t *data, net_address_t)
{
    datagrams.emplace_back(reinterpret_cast<const char *>(data), size_t(length));
}

class Redirect : public CoreTest {
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        datagrams.clear();
        net_send_hook = Catch;
    }
    void TearDown() override
    {
        redirect_mode = REDIRECT_NONE;
        net_send_hook = nullptr;
    }
};

TEST_F(Redirect, PacketOutputIsCutBeforeThePrintThatWouldOverflow)
{
    std::string line(99, 'x');
    std::string out = CaptureOutput([&] {
        SV_RedirectBegin(REDIRECT_PACKET);
        for (int i = 0; i < 100; i++) Con_Print("%s\n", line.c_str());
        SV_RedirectEnd();
    });
    EXPECT_EQ(out, "") << "nothing reaches standard output";
    ASSERT_EQ(datagrams.size(), 2u);
    const std::string header("\xff\xff\xff\xffn", 5);
    EXPECT_EQ(datagrams[0].substr(0, 5), header);
    EXPECT_EQ(datagrams[0].size(), 5 + 79 * 100 + 1u) << "79 lines fit in 7999 characters";
    EXPECT_EQ(datagrams[0].back(), '\0');
    EXPECT_EQ(datagrams[1].size(), 5 + 21 * 100 + 1u);
    EXPECT_EQ(CaptureOutput([] { Con_Print("back\n"); }), "back\n");
}

} // namespace
