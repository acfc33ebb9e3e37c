// Reading a pack archive's directory into a pack record.
#include <cstring>

#include "common/file_system.h"
#include "common/hunk.h"
#include "common/pack_format.h"
#include "common/zone.h"
#include "sys/error.h"
#include "sys/print.h"

namespace
{

// The record and its entry array both come through here with the same in_zone, so one archive
// never mixes the two allocators.
void *AllocRecord(int32_t size, bool in_zone)
{
    return in_zone ? Z_Malloc(size) : Hunk_Alloc(size, "packfile");
}

// The directory must lie wholly inside the file; only whole 64-byte entries count.
void CheckDirectory(const char *path, const pack_header_t &header, int64_t file_size)
{
    if (header.directory_length < 0 || header.directory_offset < 0)
        Sys_Error("%s has a bad directory (offset %i, length %i)", path, header.directory_offset,
                  header.directory_length);
    // The division drops a trailing partial entry: a length of 130 gives 2 entries. Negative
    // lengths are already refused above.
    int32_t count = header.directory_length / PACK_ENTRY_SIZE;
    if (count > MAX_PACK_FILES) Sys_Error("%s has %i files", path, count);
    // The sum is taken in 64 bits because an offset near the int32 limit plus up to 131,072 bytes
    // would overflow. A directory that ends exactly at the end of the file passes.
    int64_t end = int64_t(header.directory_offset) + int64_t(count) * PACK_ENTRY_SIZE;
    if (end > file_size)
        Sys_Error("%s has a bad directory (offset %i, length %i)", path, header.directory_offset,
                  header.directory_length);
}

// pack->entry_count must be set and pack->entries must have room for that many before the call.
// Entries are read one after another from a single seek, so their order in the file is kept.
void ReadDirectory(FILE *file, const char *path, const pack_header_t &header, pack_archive_t *pack)
{
    if (fseek(file, header.directory_offset, SEEK_SET) != 0)
        Sys_Error("%s: couldn't read the directory", path);
    for (int32_t i = 0; i < pack->entry_count; i++) {
        uint8_t bytes[PACK_ENTRY_SIZE];
        if (fread(bytes, 1, sizeof(bytes), file) != sizeof(bytes))
            Sys_Error("%s: couldn't read the directory", path);
        pack_directory_entry_t entry;
        PackFormat_ReadEntry(bytes, &entry);
        pack_entry_t &out = pack->entries[i];
        // Copies 57 bytes: the 56 of the file's field and the terminator that PackFormat_ReadEntry
        // adds.
        memcpy(out.name, entry.name, sizeof(entry.name));
        out.data_offset = entry.data_offset;
        out.data_length = entry.data_length;
    }
}

} // namespace

// The header and directory bounds are checked before anything is allocated. Each later step relies
// on Sys_Error not returning.
pack_archive_t *COM_OpenPack(const char *path, bool in_zone)
{
    // A missing archive, or one that is no regular file, is skipped.
    int64_t file_size;
    FILE *file = COM_OpenRegularFile(path, &file_size);
    if (!file) return nullptr;

    uint8_t bytes[PACK_HEADER_SIZE];
    pack_header_t header;
    if (file_size < PACK_HEADER_SIZE || fread(bytes, 1, sizeof(bytes), file) != sizeof(bytes))
        Sys_Error("%s is not a packfile", path);
    PackFormat_ReadHeader(bytes, &header);
    if (!PackFormat_HasMagic(header)) Sys_Error("%s is not a packfile", path);
    CheckDirectory(path, header, file_size);

    auto *pack = static_cast<pack_archive_t *>(AllocRecord(sizeof(pack_archive_t), in_zone));
    snprintf(pack->filename, sizeof(pack->filename), "%s", path);
    // The file is left open on success, and the record holds the handle from here on.
    pack->handle = file;
    // The same division as in CheckDirectory, so the count is already known to be 0 to 2048 and to
    // fit the file.
    pack->entry_count = header.directory_length / PACK_ENTRY_SIZE;
    pack->file_size = file_size;
    if (pack->entry_count > 0)
        pack->entries = static_cast<pack_entry_t *>(
            AllocRecord(int32_t(sizeof(pack_entry_t)) * pack->entry_count, in_zone));
    ReadDirectory(file, path, header, pack);

    Con_Print("Added packfile %s (%i files)\n", path, pack->entry_count);
    return pack;
}
