// A pack archive made of any bytes, as an operator's pak file: its header and
// directory through COM_OpenPack, then look-ups and loads of the names it
// lists through the search path. A bad archive must be refused through
// Sys_Error with a message; an archive that opens must list exactly its whole
// 64-byte entries, and every file loaded from it must be the bytes its entry
// names. The fatal path and fopen/fclose are wrapped at link time: a refusal
// jumps back here, and the files a refused input left open are closed.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/byte_order.h"
#include "common/file_system.h"
#include "common/hunk.h"
#include "common/pack_format.h"
#include "fuzz_support.h"

extern "C" FILE *__real_fopen(const char *path, const char *mode);
extern "C" int __real_fclose(FILE *file);

namespace
{

constexpr int LOOKUP_LIMIT = 8;

// Files opened while an input runs; whatever a refusal leaves open is closed after it.
bool tracking;
std::vector<FILE *> open_files;

void WriteArchive(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = __real_fopen(path.c_str(), "wb");
    FUZZ_CHECK(f);
    if (size) FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
    __real_fclose(f);
}

void CloseLeftOpenFiles()
{
    tracking = false;
    for (FILE *f : open_files)
        __real_fclose(f);
    open_files.clear();
}

// The bytes the first directory entry named `name` promises, or false when
// that entry lies outside the file (the look-up must then fail).
bool ExpectedData(const uint8_t *data, size_t size, const pack_header_t &header, const char *name,
                  std::vector<uint8_t> *out)
{
    int32_t count = header.directory_length / PACK_ENTRY_SIZE;
    for (int32_t i = 0; i < count; i++) {
        pack_directory_entry_t entry;
        PackFormat_ReadEntry(data + header.directory_offset + int64_t(i) * PACK_ENTRY_SIZE, &entry);
        if (std::strcmp(entry.name, name) != 0) continue;
        int64_t end = int64_t(entry.data_offset) + entry.data_length;
        if (entry.data_offset < 0 || entry.data_length < 0 || end > int64_t(size)) return false;
        out->assign(data + entry.data_offset, data + end);
        return true;
    }
    Fuzz_Fail(__FILE__, __LINE__, "a listed name is in the directory");
}

void CheckLookups(const uint8_t *data, size_t size, pack_archive_t *pack)
{
    pack_header_t header;
    PackFormat_ReadHeader(data, &header);
    static search_path_t entry;
    entry = search_path_t{};
    entry.pack = pack;
    com_search_list = &entry;
    com_base_search = &entry;

    for (int32_t i = 0; i < pack->entry_count && i < LOOKUP_LIMIT; i++) {
        const char *name = pack->entries[i].name;
        std::vector<uint8_t> expected;
        bool inside = ExpectedData(data, size, header, name, &expected);
        int32_t mark = Hunk_LowMark();
        uint8_t *loaded = COM_LoadFileToHunk(name);
        FUZZ_CHECK(inside == (loaded != nullptr));
        if (loaded) {
            FUZZ_CHECK(com_found_in_pack && com_found_size == int32_t(expected.size()));
            FUZZ_CHECK(expected.empty() ||
                       std::memcmp(loaded, expected.data(), expected.size()) == 0);
            FUZZ_CHECK(loaded[expected.size()] == 0);
        }
        Hunk_FreeToLowMark(mark);
    }
    // Longer than any name a directory entry can hold, so never listed.
    const char *missing = "maps/a-name-longer-than-the-fifty-six-bytes-of-an-entry.bsp";
    FILE *file;
    FUZZ_CHECK(COM_FindFile(missing, &file) == -1 && !file);
    COM_Path_f();
    com_search_list = com_base_search = nullptr;
}

} // namespace

extern "C" FILE *__wrap_fopen(const char *path, const char *mode)
{
    FILE *f = __real_fopen(path, mode);
    if (f && tracking) open_files.push_back(f);
    return f;
}

extern "C" int __wrap_fclose(FILE *file)
{
    for (size_t i = 0; i < open_files.size(); i++)
        if (open_files[i] == file) {
            open_files.erase(open_files.begin() + ptrdiff_t(i));
            break;
        }
    return __real_fclose(file);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string path;
    if (path.empty()) {
        Fuzz_SilenceStdout();
        path = Fuzz_MakeTempFile("korvath-fuzz-pak");
        std::atexit([] { unlink(path.c_str()); });
    }
    Fuzz_StartCore();
    WriteArchive(path, data, size);
    // Base directories keep their records on the hunk, later game directories in the zone.
    bool in_zone = size % 2;
    tracking = true;
    if (setjmp(fuzz_refused) == 0) {
        pack_archive_t *pack = COM_OpenPack(path.c_str(), in_zone);
        FUZZ_CHECK(pack && size >= size_t(PACK_HEADER_SIZE));
        FUZZ_CHECK(pack->entry_count == int32_t(ReadI32(data + 8) / PACK_ENTRY_SIZE));
        FUZZ_CHECK(pack->entry_count <= MAX_PACK_FILES);
        for (int32_t i = 0; i < pack->entry_count; i++)
            FUZZ_CHECK(std::memchr(pack->entries[i].name, 0, sizeof(pack->entries[i].name)));
        CheckLookups(data, size, pack);
    }
    com_search_list = com_base_search = nullptr;
    CloseLeftOpenFiles();
    return 0;
}
