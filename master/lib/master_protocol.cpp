/*
 * Tells apart the datagrams a master can receive, and writes and reads the list reply. The
 * functions keep no state between calls and work only on the caller's bytes. To send a list, take
 * the number of datagrams from MS_ListDatagrams and call MS_EncodeListDatagram for each index from
 * 0. A reader passes each datagram to MS_DecodeListDatagram, which reports through `last` when it
 * ends the list.
 */
#include "master_protocol.h"

#include <cstring>

namespace
{

constexpr uint8_t MARK = 0xff;
constexpr int MARK_LENGTH = 4;

bool HasMark(const uint8_t *data, int length)
{
    return length >= MARK_LENGTH && data[0] == MARK && data[1] == MARK && data[2] == MARK &&
           data[3] == MARK;
}

// A decimal number as "%i" writes it, then a line end; false for anything
// else, including a value outside an int. `at` moves past the line end.
bool ReadNumberLine(const uint8_t *data, int length, int *at, int *value)
{
    int i = *at;
    bool negative = i < length && data[i] == '-';
    if (negative) i++;
    long long number = 0;
    int digits = 0;
    for (; i < length && data[i] >= '0' && data[i] <= '9'; i++, digits++) {
        number = number * 10 + (data[i] - '0');
        // Testing after each digit keeps the sum far below the limit of a long long, however many
        // digits arrive. 2147483648 passes here because it is valid after a minus sign; without
        // one, the test after the loop rejects it.
        if (number > 2147483648LL) return false;
    }
    if (digits == 0 || i >= length || data[i] != '\n') return false;
    if (negative) number = -number;
    if (number > 2147483647LL) return false;
    *value = int(number);
    *at = i + 1;
    return true;
}

// Reads into a local first, so the caller's heartbeat changes only when the whole datagram fits.
// "a\n3\n-1\n" fails on the negative client count, and a byte after the second line end fails too.
bool IsHeartbeat(const uint8_t *data, int length, ms_heartbeat_t *heartbeat)
{
    if (length < 2 || data[0] != 'a' || data[1] != '\n') return false;
    ms_heartbeat_t read;
    int at = 2;
    if (!ReadNumberLine(data, length, &at, &read.sequence)) return false;
    if (!ReadNumberLine(data, length, &at, &read.clients)) return false;
    if (at != length || read.clients < 0) return false;
    if (heartbeat) *heartbeat = read;
    return true;
}

// `text_length` may count the literal's terminating zero: "c\n" with 3 matches only when the zero
// byte was sent.
bool Is(const uint8_t *data, int length, const char *text, int text_length)
{
    return length == text_length && memcmp(data, text, size_t(text_length)) == 0;
}

} // namespace

ms_datagram_t MS_Classify(const uint8_t *data, int length, ms_heartbeat_t *heartbeat)
{
    if (HasMark(data, length)) {
        if (length > MARK_LENGTH && data[MARK_LENGTH] == 'n') return MS_PRINTED_TEXT;
        return MS_OTHER_OUT_OF_BAND;
    }
    if (IsHeartbeat(data, length, heartbeat)) return MS_HEARTBEAT;
    if (Is(data, length, "C\n", 2)) return MS_FAREWELL;
    // The list request ends in a zero byte; one sent without it is taken too.
    if (Is(data, length, "c\n", 3) || Is(data, length, "c\n", 2)) return MS_LIST_REQUEST;
    if (Is(data, length, "k", 2) || Is(data, length, "k", 1)) return MS_PING;
    return MS_MALFORMED;
}

bool MS_IsStatusReply(const uint8_t *data, int length)
{
    constexpr int TEXT = MARK_LENGTH + 1;
    if (MS_Classify(data, length) != MS_PRINTED_TEXT) return false;
    if (length < TEXT + 2 || data[TEXT] != '\\') return false;
    const uint8_t *text = data + TEXT;
    const void *line_end = memchr(text, '\n', size_t(length - TEXT));
    if (!line_end) return false;
    size_t line_length = size_t(static_cast<const uint8_t *>(line_end) - text);
    // A zero byte inside the line would end it early for code that reads it as a C string.
    return memchr(text, 0, line_length) == nullptr;
}

// A full datagram holds (1400 - 6) / 6 = 232 servers, so 231 servers need one datagram and 232
// need two, the second being a bare header.
int MS_ListDatagrams(int count)
{
    return count / MASTER_LIST_PER_DATAGRAM + 1;
}

int MS_EncodeListDatagram(const net_address_t *servers, int count, int index, uint8_t *out)
{
    static const uint8_t header[MASTER_LIST_HEADER] = {MARK, MARK, MARK, MARK, 'd', '\n'};
    memcpy(out, header, sizeof(header));
    int first = index * MASTER_LIST_PER_DATAGRAM;
    int end = first + MASTER_LIST_PER_DATAGRAM;
    if (end > count) end = count;
    uint8_t *at = out + MASTER_LIST_HEADER;
    for (int i = first; i < end; i++, at += MASTER_LIST_ENTRY) {
        memcpy(at, servers[i].ip, 4);
        memcpy(at + 4, &servers[i].port, 2); // already in network order
    }
    return int(at - out);
}

bool MS_DecodeListDatagram(const uint8_t *data, int length, std::vector<net_address_t> *servers,
                           bool *last)
{
    // All checks come before the first append, so a rejected datagram leaves `servers` and `last`
    // as they were.
    if (length < MASTER_LIST_HEADER || length > MASTER_LIST_DATAGRAM_MAX ||
        !HasMark(data, length) || data[4] != 'd' || data[5] != '\n' ||
        (length - MASTER_LIST_HEADER) % MASTER_LIST_ENTRY != 0)
        return false;
    int count = (length - MASTER_LIST_HEADER) / MASTER_LIST_ENTRY;
    for (int i = 0; i < count; i++) {
        const uint8_t *entry = data + MASTER_LIST_HEADER + i * MASTER_LIST_ENTRY;
        net_address_t address{};
        memcpy(address.ip, entry, 4);
        memcpy(&address.port, entry + 4, 2);
        servers->push_back(address);
    }
    *last = count < MASTER_LIST_PER_DATAGRAM;
    return true;
}
