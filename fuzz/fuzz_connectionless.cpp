// The datagram router and the out-of-band requests against hostile senders.
// The input is a list of datagrams (a sender byte, a 16-bit length, that many
// bytes) from a few addresses, one of which holds a client slot. Checks that
// every reply is one the requests may send, that redirection always ends,
// and that no request leaves state behind except a challenge record and the
// seated client's channel.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "clients/redirect.h"
#include "clients/server_static.h"
#include "common/byte_order.h"
#include "console/command_table.h"
#include "console/cvar.h"
#include "console/server_variables.h"
#include "fuzz_support.h"
#include "key_generator.h"
#include "net/connectionless.h"
#include "net/ip_filter.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"
#include "net/verification.h"
#include "sys/clock.h"

namespace
{

constexpr int DATAGRAM_LIMIT = 64;
constexpr int LARGEST_REPLY = 4 + 1 + REDIRECT_BUFFER_SIZE; // a full redirection flush
constexpr int SEATED = 5;
const net_address_t SENDERS[] = {{{10, 0, 0, 2}, 0x6b6b},
                                 {{10, 0, 0, 2}, 0x6c6b},
                                 {{10, 0, 0, 3}, 0x6b6b},
                                 {{10, 9, 0, 1}, 0x1}};

void CheckReply(int length, const uint8_t *data, net_address_t)
{
    FUZZ_CHECK(length >= 1 && length <= LARGEST_REPLY);
    if (length >= 4 && ReadI32(data) == -1) {
        FUZZ_CHECK(length >= 5);
        FUZZ_CHECK(data[4] == 'n' || data[4] == 'd');
        if (data[4] == 'd') FUZZ_CHECK(length == 4 + 513);
        return;
    }
    bool single = length == 1 && (data[0] == 'l' || data[0] == 'm');
    bool log = length >= 8 && memcmp(data, "stdlog ", 7) == 0 && data[length - 1] == 0;
    FUZZ_CHECK(single || log);
}

void StartOnce()
{
    Fuzz_SilenceStdout();
    Fuzz_StartCore();
    NET_AttachPacketStorage();
    SV_RegisterServerVariables();
    SV_InitFilterCommands();
    net_send_hook = CheckReply;
    // Verification needs key material: fresh material in a private file.
    key_material_t keys;
    FUZZ_CHECK(Key_Generate(&keys));
    std::string text = Key_FormatText(keys);
    Verify_Init();
    Fuzz_LoadKeyText(text.data(), text.size());
    FUZZ_CHECK(Verify_HaveKeys());
    Cvar_Set("rcon_password", "pw");
    Cvar_Set("password", "pass");
    Cmd_ExecuteLine("addip 10.9");
}

// A client record but for its frame history, which lies between two ranges.
constexpr size_t FRAMES_AT = offsetof(client_record_t, frames);
constexpr size_t FRAMES_END = FRAMES_AT + sizeof(client_record_t::frames);

void SnapshotRecord(client_record_t &to, const client_record_t &from)
{
    memcpy(&to, &from, FRAMES_AT);
    memcpy(reinterpret_cast<char *>(&to) + FRAMES_END,
           reinterpret_cast<const char *>(&from) + FRAMES_END,
           sizeof(client_record_t) - FRAMES_END);
}

bool SameRecord(const client_record_t &a, const client_record_t &b)
{
    const char *pa = reinterpret_cast<const char *>(&a), *pb = reinterpret_cast<const char *>(&b);
    return memcmp(pa, pb, FRAMES_AT) == 0 &&
           memcmp(pa + FRAMES_END, pb + FRAMES_END, sizeof(client_record_t) - FRAMES_END) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        StartOnce();
        started = true;
    }
    realtime = 100.0;
    for (client_record_t &client : server_static.clients)
        client.state = CLIENT_FREE;
    client_record_t &seated = server_static.clients[SEATED];
    // A zombie: its datagrams go through the channel but are not read as
    // client messages, which need a level (fuzz_client_stream has one).
    seated.state = CLIENT_ZOMBIE;
    Chan_Setup(&seated.channel, SENDERS[0], 0x9c40);

    // The other slots must come out as they went in. Their records are
    // compared whole (but for the frame history, which only the frame
    // sending writes: 64 frames of 32 slots would cost more than the rest of
    // the input) after the last datagram, their states after each one.
    static server_static_t before;
    for (int slot = 0; slot < MAX_CLIENTS; slot++)
        if (slot != SEATED) SnapshotRecord(before.clients[slot], server_static.clients[slot]);
    memcpy(before.info, server_static.info, sizeof(before.info));
    before.log_sequence = server_static.log_sequence;

    FuzzInput in(data, size);
    for (int i = 0; i < DATAGRAM_LIMIT && !in.Empty(); i++) {
        const net_address_t from = SENDERS[in.Byte() % 4];
        size_t length = 0;
        const uint8_t *bytes = in.Bytes(in.U16() % NET_PACKET_SIZE, &length);
        memcpy(net_packet.data, bytes, length);
        net_packet.cursize = int32_t(length);
        net_packet_from = from;
        SV_HandlePacket();
        FUZZ_CHECK(redirect_mode == REDIRECT_NONE);
        for (int slot = 0; slot < MAX_CLIENTS; slot++)
            if (slot != SEATED) FUZZ_CHECK(server_static.clients[slot].state == CLIENT_FREE);
        // An rcon request with the right password runs operator commands,
        // which may set serverinfo variables: only a datagram that holds
        // the password may change the serverinfo or the frag-log sequence.
        if (memmem(bytes, length, "pw", 2)) {
            memcpy(before.info, server_static.info, sizeof(before.info));
            before.log_sequence = server_static.log_sequence;
        }
        FUZZ_CHECK(memcmp(before.info, server_static.info, sizeof(before.info)) == 0);
        FUZZ_CHECK(before.log_sequence == server_static.log_sequence);
    }
    for (int slot = 0; slot < MAX_CLIENTS; slot++)
        if (slot != SEATED)
            FUZZ_CHECK(SameRecord(before.clients[slot], server_static.clients[slot]));
    return 0;
}
