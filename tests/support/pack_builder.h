// Pack archives made in code for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct pack_file_t {
    std::string name;
    std::string data;
};

// An archive: header, the files' data, then the directory.
std::vector<uint8_t> BuildPack(const std::vector<pack_file_t> &files);
