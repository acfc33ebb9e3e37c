// A fixed-capacity index from IPv4 endpoints to the positions of a dense
// array that its owner keeps: open addressing with linear probing and
// deletion by backward shift, so no tombstones pile up under churn. All its
// memory is taken when it is made.
#pragma once

#include <cstdint>
#include <vector>

#include "net/net_address.h"

class ms_address_index_t
{
  public:
    // Room for `capacity` entries (the table has at least twice as many slots).
    explicit ms_address_index_t(int capacity);

    // The position stored for the address, or -1.
    int Find(net_address_t address) const;
    // Stores a position for an address that is not in the index yet.
    void Insert(net_address_t address, int position);
    // Changes the position stored for an address that is in the index.
    void Move(net_address_t address, int position);
    void Erase(net_address_t address);
    void Clear();

  private:
    struct slot_t {
        uint64_t key; // address and port; 0 with position -1 when empty
        int position;
    };
    static uint64_t Key(net_address_t address);
    uint32_t Home(uint64_t key) const;
    int SlotOf(uint64_t key) const;
    std::vector<slot_t> slots_;
    uint32_t mask_;
    int shift_;
};
