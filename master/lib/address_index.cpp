/*
 * Maps an address to an array position through a hash table with a power-of-two size. Key packs
 * the address into one integer, Home picks the slot where a search starts, and SlotOf walks on
 * from there to the key or the first empty slot, which proves the key absent.
 */
#include "address_index.h"

#include <cstring>

ms_address_index_t::ms_address_index_t(int capacity)
{
    // Size and shift go together: 16 slots need the top 4 bits, so 64 - 4 = 60. A capacity of 100
    // gives 256 slots and a shift of 56.
    uint32_t size = 16;
    shift_ = 60;
    while (size < uint32_t(capacity) * 2) {
        size *= 2;
        shift_--;
    }
    slots_.assign(size, slot_t{0, -1});
    mask_ = size - 1;
}

uint64_t ms_address_index_t::Key(net_address_t address)
{
    uint32_t ip;
    memcpy(&ip, address.ip, 4);
    return (uint64_t(ip) << 16) | address.port;
}

uint32_t ms_address_index_t::Home(uint64_t key) const
{
    // A multiplicative hash: its top bits depend on every bit of the key.
    return uint32_t((key * 0x9e3779b97f4a7c15ull) >> shift_);
}

int ms_address_index_t::SlotOf(uint64_t key) const
{
    for (uint32_t i = Home(key);; i = (i + 1) & mask_) {
        const slot_t &slot = slots_[i];
        if (slot.position < 0) return -1;
        if (slot.key == key) return int(i);
    }
}

int ms_address_index_t::Find(net_address_t address) const
{
    int slot = SlotOf(Key(address));
    return slot < 0 ? -1 : slots_[size_t(slot)].position;
}

// The address must be absent: a second entry would be hidden behind the first.
void ms_address_index_t::Insert(net_address_t address, int position)
{
    uint64_t key = Key(address);
    uint32_t i = Home(key);
    while (slots_[i].position >= 0)
        i = (i + 1) & mask_;
    slots_[i] = slot_t{key, position};
}

void ms_address_index_t::Move(net_address_t address, int position)
{
    int slot = SlotOf(Key(address));
    if (slot >= 0) slots_[size_t(slot)].position = position;
}

void ms_address_index_t::Erase(net_address_t address)
{
    int found = SlotOf(Key(address));
    if (found < 0) return;
    uint32_t hole = uint32_t(found);
    // Later entries of the run move back into the hole when their home slot
    // does not lie between the hole and where they are.
    for (uint32_t i = (hole + 1) & mask_; slots_[i].position >= 0; i = (i + 1) & mask_) {
        uint32_t home = Home(slots_[i].key);
        // The second case is a run that wraps: with hole 14 and i 1, home 15 stays, home 14 moves.
        bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
        if (stays) continue;
        slots_[hole] = slots_[i];
        hole = i;
    }
    slots_[hole] = slot_t{0, -1};
}

void ms_address_index_t::Clear()
{
    for (slot_t &slot : slots_)
        slot = slot_t{0, -1};
}
