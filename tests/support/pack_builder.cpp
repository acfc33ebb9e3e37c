/*
 * Lays out an archive in one buffer: room for the header, the files' data, then the directory. The
 * header is filled in last, when the directory's place is known.
 */
#include "support/pack_builder.h"

#include "common/pack_format.h"

std::vector<uint8_t> BuildPack(const std::vector<pack_file_t> &files)
{
    std::vector<uint8_t> bytes(PACK_HEADER_SIZE);
    std::vector<int32_t> offsets;
    for (const auto &f : files) {
        // Files of 3 and 5 bytes start at PACK_HEADER_SIZE and PACK_HEADER_SIZE + 3.
        offsets.push_back(int32_t(bytes.size()));
        bytes.insert(bytes.end(), f.data.begin(), f.data.end());
    }
    int32_t directory = int32_t(bytes.size());
    bytes.resize(bytes.size() + files.size() * PACK_ENTRY_SIZE);
    for (size_t i = 0; i < files.size(); i++)
        PackFormat_WriteEntry(&bytes[size_t(directory) + i * PACK_ENTRY_SIZE],
                              files[i].name.c_str(), offsets[i], int32_t(files[i].data.size()));
    PackFormat_WriteHeader(bytes.data(), directory, int32_t(files.size()) * PACK_ENTRY_SIZE);
    return bytes;
}
