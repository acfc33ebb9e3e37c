// Wire bytes written by hand, little-endian, for the client's reader and
// writer tests: what the server sends, independent of the shared writers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "client_state.h"
#include "common/wire.h"
#include "net/net_packet.h"
#include "server_message_reader.h"

struct Bytes {
    std::vector<uint8_t> data;

    Bytes &B(std::initializer_list<int> values)
    {
        for (int v : values)
            data.push_back(uint8_t(v));
        return *this;
    }
    Bytes &S(int v) { return B({v & 255, (v >> 8) & 255}); }
    Bytes &L(int64_t v)
    {
        return B({int(v & 255), int((v >> 8) & 255), int((v >> 16) & 255), int((v >> 24) & 255)});
    }
    Bytes &F(float f)
    {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return L(bits);
    }
    Bytes &Str(const std::string &s)
    {
        data.insert(data.end(), s.begin(), s.end());
        data.push_back(0);
        return *this;
    }
    Bytes &Coord(float f) { return S(int(f * 8)); }
    Bytes &Add(const Bytes &other)
    {
        data.insert(data.end(), other.data.begin(), other.data.end());
        return *this;
    }
};

// Puts bytes into net_packet and starts reading at its first byte.
inline void LoadPacket(const std::vector<uint8_t> &bytes)
{
    if (!net_packet.data) NET_AttachPacketStorage();
    std::memcpy(net_packet.data, bytes.data(), bytes.size());
    net_packet.cursize = int(bytes.size());
    MSG_BeginReading();
}

// A fresh client state and the receive buffer to read datagrams from.
class ClientStateTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        NET_AttachPacketStorage();
        cl = std::make_unique<cl_state_t>();
        CL_ClearState(cl.get());
    }
    void TearDown() override { NET_DetachPacketStorage(); }

    // Reads one datagram's messages as the packet of `sequence`.
    bool Read(const Bytes &bytes, int sequence = 1)
    {
        LoadPacket(bytes.data);
        return CL_ParseServerMessage(cl.get(), sequence);
    }

    std::unique_ptr<cl_state_t> cl;
};
