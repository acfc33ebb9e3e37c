// The datagram router and the out-of-band requests without a socket: requests
// are put into net_packet as NET_GetPacket would, every reply is captured.
#pragma once

#include <arpa/inet.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "clients/redirect.h"
#include "clients/server_static.h"
#include "common/args.h"
#include "console/command_table.h"
#include "console/server_variables.h"
#include "net/connectionless.h"
#include "net/ip_filter.h"
#include "net/master_servers.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"
#include "net/verification.h"
#include "support/core_fixture.h"
#include "support/key_files.h"
#include "support/server_process.h"
#include "sys/clock.h"

struct CapturedReply {
    net_address_t to;
    std::string bytes;
};

// Filled by CaptureReply through net_send_hook and shared between tests. SetUp empties it, and a
// test that counts replies per request has to clear it again itself.
inline std::vector<CapturedReply> replies;

inline void CaptureReply(int length, const uint8_t *data, net_address_t to)
{
    // The length is passed on explicitly because replies may hold zero bytes, such as the one that
    // ends a status reply.
    replies.push_back({to, std::string(reinterpret_cast<const char *>(data), size_t(length))});
}

inline const net_address_t kPeer = {{10, 0, 0, 5}, htons(27001)};
inline const std::string kMark = "\xff\xff\xff\xff";

class ConnectionlessTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        NET_AttachPacketStorage();
        memset(&server_static, 0, sizeof(server_static));
        replies.clear();
        net_send_hook = CaptureReply;
        realtime = 100.0;
        SV_RegisterServerVariables();
        SV_InitFilterCommands();
        SV_InitMasterCommands();
        dir_ = MakeTempDirectory();
        // The keys stay in keys_ while the same set is written to the file that verification
        // starts from, so a test knows which keys the server was given.
        keys_ = Test_FreshKeys();
        Test_WriteKeyFile(dir_ + "/keys.txt", keys_);
        StartVerification(dir_ + "/keys.txt");
    }
    void TearDown() override
    {
        // A redirect left on by a test is switched off while the hook and the packet storage are
        // still in place, since both go away next.
        if (redirect_mode != REDIRECT_NONE) SV_RedirectBegin(REDIRECT_NONE);
        net_send_hook = nullptr;
        NET_DetachPacketStorage();
        SV_ClearFilters();
        SV_ClearMasters();
        Verify_Reset();
        COM_InitArgs(0, nullptr);
        realtime = 0;
        std::filesystem::remove_all(dir_);
    }

    // The path is copied into a member so that the pointer placed in argv stays valid after this
    // function returns. A test can call it again to start from another file.
    void StartVerification(const std::string &key_file)
    {
        key_path_ = key_file;
        const char *argv[] = {"korvath-server", "-keyfile", key_path_.c_str()};
        COM_InitArgs(3, argv);
        CaptureOutput([] { Verify_Init(); });
    }

    // Puts raw bytes into net_packet from `from`.
    void Load(const std::string &bytes, net_address_t from = kPeer)
    {
        ASSERT_LT(bytes.size(), size_t(NET_PACKET_SIZE)) << "no datagram is that long";
        memcpy(net_packet.data, bytes.data(), bytes.size());
        net_packet.cursize = int(bytes.size());
        net_packet_from = from;
    }
    // Routes one datagram; returns what the server printed.
    std::string Deliver(const std::string &bytes, net_address_t from = kPeer)
    {
        Load(bytes, from);
        return CaptureOutput([] { SV_HandlePacket(); });
    }
    // An out-of-band request.
    std::string Request(const std::string &text, net_address_t from = kPeer)
    {
        return Deliver(kMark + text, from);
    }
    // The fallback text keeps back() off an empty vector and makes a missing reply readable in a
    // failed comparison.
    std::string LastReply() const { return replies.empty() ? "<none>" : replies.back().bytes; }

    std::string dir_, key_path_;
    key_material_t keys_{};
};
