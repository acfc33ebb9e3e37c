// The pack archive file format, shared by the server, the client and the tools.
//
// Header (12 bytes): magic "PACK", directory_offset (int32), directory_length (int32).
// Directory: directory_length / 64 entries of 64 bytes at directory_offset:
// name (56 bytes, zero-terminated, "/" separators), data_offset (int32), data_length (int32).
// All integers are little-endian.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/byte_order.h"

constexpr int PACK_HEADER_SIZE = 12;
constexpr int PACK_ENTRY_SIZE = 64;
constexpr int PACK_NAME_SIZE = 56;
constexpr int MAX_PACK_FILES = 2048; // a directory of at most 131,072 bytes
constexpr uint8_t PACK_MAGIC[4] = {'P', 'A', 'C', 'K'};

struct pack_header_t {
    uint8_t magic[4];
    int32_t directory_offset;
    int32_t directory_length;
};

struct pack_directory_entry_t {
    char name[PACK_NAME_SIZE + 1]; // always terminated, even when the file's field is not
    int32_t data_offset;
    int32_t data_length;
};

inline void PackFormat_ReadHeader(const uint8_t *bytes, pack_header_t *header)
{
    memcpy(header->magic, bytes, 4);
    header->directory_offset = ReadI32(bytes + 4);
    header->directory_length = ReadI32(bytes + 8);
}

inline bool PackFormat_HasMagic(const pack_header_t &header)
{
    return memcmp(header.magic, PACK_MAGIC, 4) == 0;
}

inline void PackFormat_ReadEntry(const uint8_t *bytes, pack_directory_entry_t *entry)
{
    memcpy(entry->name, bytes, PACK_NAME_SIZE);
    entry->name[PACK_NAME_SIZE] = 0;
    entry->data_offset = ReadI32(bytes + 56);
    entry->data_length = ReadI32(bytes + 60);
}

inline void PackFormat_WriteHeader(uint8_t *bytes, int32_t directory_offset,
                                   int32_t directory_length)
{
    memcpy(bytes, PACK_MAGIC, 4);
    WriteU32(bytes + 4, uint32_t(directory_offset));
    WriteU32(bytes + 8, uint32_t(directory_length));
}

// The name is cut to 55 characters so that the field stays terminated.
inline void PackFormat_WriteEntry(uint8_t *bytes, const char *name, int32_t data_offset,
                                  int32_t data_length)
{
    memset(bytes, 0, PACK_NAME_SIZE);
    size_t length = strnlen(name, PACK_NAME_SIZE - 1);
    memcpy(bytes, name, length);
    WriteU32(bytes + 56, uint32_t(data_offset));
    WriteU32(bytes + 60, uint32_t(data_length));
}
