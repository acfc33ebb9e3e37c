// The master under a stream of datagrams from a few senders, with time
// moving on between them: heartbeats, status replies, farewells, list
// requests and raw bytes in any order. Checks that the caps hold, that every
// list reply decodes to exactly the listed servers, and that the list reader
// takes any datagram without reading outside it.
#include <arpa/inet.h>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "master.h"
#include "master_protocol.h"

namespace
{

constexpr int MAX_SERVERS = 4;
constexpr int MAX_PROBES = 2;

// Passed to the master as its output, so the reply checks run inside master.Datagram and
// master.Tick. CheckList later reads what SendMany left in the list.
class checking_output_t : public ms_output_t
{
  public:
    void Send(const uint8_t *, int length, net_address_t) override
    {
        FUZZ_CHECK(length > 0 && length <= MASTER_LIST_DATAGRAM_MAX);
    }
    void SendMany(const uint8_t *data, int stride, const int *lengths, int count,
                  net_address_t) override
    {
        // Cleared once per reply, not per datagram. The flag must be unset before each datagram
        // and set after the loop, so just the final one may carry the end mark; a reply of zero
        // datagrams fails too.
        list.clear();
        bool last = false;
        for (int i = 0; i < count; i++) {
            FUZZ_CHECK(!last);
            FUZZ_CHECK(
                MS_DecodeListDatagram(data + size_t(i) * size_t(stride), lengths[i], &list, &last));
        }
        FUZZ_CHECK(last);
        replied = true;
    }
    void Print(const char *) override {}

    std::vector<net_address_t> list;
    bool replied = false;
};

const std::string CANNED[] = {
    "a\n1\n0\n",
    "\xff\xff\xff\xffn\\hostname\\fuzz\n",
    "C\n",
    std::string("c\n\0", 3),
};

net_address_t Sender(uint8_t choice)
{
    return net_address_t{{127, 0, 0, uint8_t(1 + (choice & 7))},
                         htons(uint16_t(27500 + ((choice >> 3) & 1)))};
}

void CheckList(const ms_master_t &master, const checking_output_t &output)
{
    FUZZ_CHECK(int(output.list.size()) == master.ListedCount());
    for (net_address_t address : output.list)
        FUZZ_CHECK(master.IsListed(address));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<net_address_t> decoded;
    bool last = false;
    MS_DecodeListDatagram(data, int(size), &decoded, &last);
    FUZZ_CHECK(decoded.size() <= size_t(MASTER_LIST_PER_DATAGRAM));
    MS_IsStatusReply(data, int(size));

    ms_settings_t settings;
    settings.period = 1;
    settings.max_servers = MAX_SERVERS;
    settings.max_probes = MAX_PROBES;
    settings.budget_slots = 4;
    settings.budget_rate = 20;
    checking_output_t output;
    ms_master_t master(settings, &output);
    FuzzInput input(data, size);
    double now = 0;
    // Every turn takes at least one byte, so the loop ends; a cut-off step reads zeros for the
    // rest.
    while (!input.Empty()) {
        net_address_t from = Sender(input.Byte());
        now += input.Byte() / 32.0;
        uint8_t kind = input.Byte();
        std::string datagram;
        // Kinds 0 to 191 pick a canned text, the others raw bytes. Bit 0 also decides the Tick
        // below: kind 5 sends text 1 and then ticks.
        if (kind < 4 * 48) {
            datagram = CANNED[kind % 4];
        } else {
            size_t taken = 0;
            const uint8_t *bytes = input.Bytes(input.Byte(), &taken);
            datagram.assign(reinterpret_cast<const char *>(bytes), taken);
        }
        // Reset so that an earlier reply is not compared with a master that has changed since.
        output.replied = false;
        master.Datagram(from, reinterpret_cast<const uint8_t *>(datagram.data()),
                        int(datagram.size()), now);
        // Must come before Tick, which may change the listed servers.
        if (output.replied) CheckList(master, output);
        if (kind & 1) master.Tick(now);
        FUZZ_CHECK(master.ListedCount() <= MAX_SERVERS);
        FUZZ_CHECK(master.ProbeCount() <= MAX_PROBES);
    }
    return 0;
}
