// The search path: game directories and their pack archives, file look-up and loading,
// and switching the game directory.
#include "common/file_system.h"

#include <climits>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/args.h"
#include "common/cache.h"
#include "common/hunk.h"
#include "common/parse.h"
#include "common/zone.h"
#include "sys/error.h"
#include "sys/parameters.h"
#include "sys/print.h"

char com_base_path[MAX_OSPATH];
char com_game_path[MAX_OSPATH];
// The last component of the directory added or chosen most recently; COM_SetGameDirectory compares
// against it to skip a change to the same name.
char gamedir_name[MAX_OSPATH];
// Searched from the head, and new entries go in at the head, so what was added last wins.
search_path_t *com_search_list;
// The first entry that survives a change of game directory; RemoveGameSearchPaths stops here.
search_path_t *com_base_search;
// Length found by the last look-up, or -1 when the look-up or the load after it failed.
int32_t com_found_size = -1;
bool com_found_in_pack;

namespace
{

// Formats a path into a fixed field; false when it does not fit.
bool FormatPath(char *out, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
bool FormatPath(char *out, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int length = vsnprintf(out, size, format, args);
    va_end(args);
    // vsnprintf returns the length without the zero, so 127 characters fit a 128-byte field and
    // 128 do not.
    return length >= 0 && size_t(length) < size;
}

bool Fits(const char *path)
{
    return strlen(path) < MAX_OSPATH;
}

// Base entries are hunk blocks that live for the process; entries of a game
// directory chosen later are zone blocks, freed when the directory changes.
search_path_t *NewSearchEntry(bool in_zone)
{
    void *block =
        in_zone ? Z_Malloc(sizeof(search_path_t)) : Hunk_Alloc(sizeof(search_path_t), "searchpath");
    auto *entry = static_cast<search_path_t *>(block);
    // Only the link is set here; a directory entry depends on zeroed memory for its null pack.
    entry->next = com_search_list;
    com_search_list = entry;
    return entry;
}

// The directory at the head, then its archives pak0, pak1, ... up to the first missing one,
// so that a higher-numbered archive is searched first.
void AddGameDirectory(const char *path, bool in_zone)
{
    const char *slash = strrchr(path, '/');
    snprintf(gamedir_name, sizeof(gamedir_name), "%s", slash ? slash + 1 : path);
    snprintf(com_game_path, sizeof(com_game_path), "%s", path);

    // The directory goes in before its archives and so ends up behind them: with pak0 and pak1 the
    // order is pak1, pak0, directory, and an archived file hides a loose one of the same name.
    search_path_t *directory = NewSearchEntry(in_zone);
    snprintf(directory->filename, sizeof(directory->filename), "%s", path);

    for (int i = 0;; i++) {
        char pack_path[MAX_OSPATH];
        if (!FormatPath(pack_path, sizeof(pack_path), "%s/pak%i.pak", path, i)) {
            Con_Print("Path too long, archive not added: %s/pak%i.pak\n", path, i);
            break;
        }
        pack_archive_t *pack = COM_OpenPack(pack_path, in_zone);
        if (!pack) break;
        // The entry is made only after the archive has opened, so a missing archive leaves no
        // empty entry in the list.
        NewSearchEntry(in_zone)->pack = pack;
    }
}

// Pops entries from the head down to the base entries. Everything in front of com_base_search must
// be zone memory, since it is handed to Z_Free.
void RemoveGameSearchPaths()
{
    while (com_search_list && com_search_list != com_base_search) {
        search_path_t *entry = com_search_list;
        com_search_list = entry->next;
        if (entry->pack) {
            fclose(entry->pack->handle);
            // The entry table is freed before the record that holds the only pointer to it.
            if (entry->pack->entries) Z_Free(entry->pack->entries);
            Z_Free(entry->pack);
        }
        Z_Free(entry);
    }
}

// Resets all the look-up results together, so that a failed look-up does not leave the values of
// an earlier one.
void NotFound(FILE **out_file)
{
    *out_file = nullptr;
    com_found_size = -1;
    com_found_in_pack = false;
}

// The sum is taken in 64 bits: offset 2000000000 plus length 1000000000 is past INT32_MAX and
// would otherwise wrap. An empty entry at the very end of the archive is accepted.
bool EntryInsideArchive(const pack_archive_t *pack, const pack_entry_t &entry)
{
    return entry.data_offset >= 0 && entry.data_length >= 0 &&
           int64_t(entry.data_offset) + entry.data_length <= pack->file_size;
}

} // namespace

FILE *COM_OpenRegularFile(const char *path, int64_t *size)
{
    // Opened without waiting, so that a named pipe with no writer cannot hold
    // the server; only a regular file is kept, in blocking mode again.
    int handle = open(path, O_RDONLY | O_NONBLOCK);
    if (handle < 0) return nullptr;
    struct stat info;
    FILE *file = nullptr;
    // The type and size are read from the open handle, not from the path, so they describe the
    // file that was actually opened.
    if (fstat(handle, &info) == 0 && S_ISREG(info.st_mode) &&
        fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK) == 0)
        file = fdopen(handle, "rb");
    // Once fdopen succeeds the FILE owns the handle and fclose closes it; on any earlier failure
    // it has to be closed here. The size is written only on success.
    if (!file) {
        close(handle);
        return nullptr;
    }
    *size = int64_t(info.st_size);
    return file;
}

FILE *COM_CreateNewFile(const char *path)
{
    int handle = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (handle < 0) return nullptr;
    FILE *file = fdopen(handle, "wb");
    if (!file) close(handle);
    return file;
}

bool COM_PathTaken(const char *path)
{
    struct stat info;
    return lstat(path, &info) == 0;
}

namespace
{

// 1 when found in the archive, 0 when not there, -1 when the entry is unusable.
int FindInPack(const pack_archive_t *pack, const char *name, FILE **out_file)
{
    for (int32_t i = 0; i < pack->entry_count; i++) {
        const pack_entry_t &entry = pack->entries[i];
        if (strcmp(entry.name, name) != 0) continue;
        if (!EntryInsideArchive(pack, entry)) {
            Con_Print("%s : %s lies outside the archive (offset %i, length %i)\n", pack->filename,
                      name, entry.data_offset, entry.data_length);
            return -1;
        }
        Sys_Printf("PackFile: %s : %s\n", pack->filename, name);
        int64_t size;
        // Each look-up opens the archive anew, so the caller gets a file position of its own and
        // may fclose it without touching pack->handle. The stream runs on into the data after the
        // entry, so readers must stop at the returned length.
        FILE *file = COM_OpenRegularFile(pack->filename, &size);
        if (!file) Sys_Error("Couldn't reopen %s", pack->filename);
        if (fseek(file, entry.data_offset, SEEK_SET) != 0)
            Sys_Error("Couldn't reopen %s", pack->filename);
        *out_file = file;
        com_found_size = entry.data_length;
        com_found_in_pack = true;
        return 1;
    }
    return 0;
}

// Only regular files whose length fits the 32-bit sizes count as found.
bool FindInDirectory(const char *directory, const char *name, FILE **out_file)
{
    char path[1024];
    // A name too long for the buffer counts as not found here, and the search goes on with the
    // next entry.
    if (!FormatPath(path, sizeof(path), "%s/%s", directory, name)) return false;
    int64_t size;
    FILE *file = COM_OpenRegularFile(path, &size);
    if (!file) return false;
    // INT32_MAX itself is refused as well, because loading needs one more byte for the terminating
    // zero.
    if (size >= INT32_MAX) {
        fclose(file);
        return false;
    }
    Sys_Printf("FindFile: %s\n", path);
    *out_file = file;
    com_found_size = int32_t(size);
    com_found_in_pack = false;
    return true;
}

enum class load_target { hunk, buffer };

// Finds the file, picks the memory, reads the whole file and closes it. With the buffer target the
// result may be a temporary hunk block, so callers must use the returned pointer and not assume
// their buffer was filled.
uint8_t *LoadFile(const char *name, load_target target, uint8_t *buffer, int32_t size)
{
    FILE *file;
    int32_t length = COM_FindFile(name, &file);
    if (length < 0) return nullptr;
    // The terminating zero must fit a 32-bit size too.
    if (length == INT32_MAX) Sys_Error("COM_LoadFile: not enough space for %s", name);

    // Taken before the allocation, so that a failed read can give the low hunk block back.
    int32_t mark = Hunk_LowMark();
    uint8_t *data;
    if (target == load_target::hunk) {
        char base[BASENAME_SIZE];
        COM_BaseName(name, base);
        // The strict comparison leaves room for the zero: a 100-byte file needs a buffer of 101,
        // and with 100 it goes to a temporary block, which lasts only until the next temporary or
        // high hunk request.
        data = static_cast<uint8_t *>(Hunk_Alloc(length + 1, base));
    } else if (buffer && length < size) {
        data = buffer;
    } else {
        data = static_cast<uint8_t *>(Hunk_AllocTemp(length + 1));
    }
    // Hunk_AllocTemp returns null when space runs out, unlike Hunk_Alloc, which stops with an
    // error.
    if (!data) Sys_Error("COM_LoadFile: not enough space for %s", name);

    data[length] = 0;
    // An empty file skips the read and counts as success, giving a pointer to a lone zero byte,
    // not null.
    size_t got = length > 0 ? fread(data, 1, size_t(length), file) : 0;
    fclose(file);
    if (got != size_t(length)) {
        // never hand out a short file as if it were whole
        Con_Print("COM_LoadFile: couldn't read %s\n", name);
        if (target == load_target::hunk) Hunk_FreeToLowMark(mark);
        com_found_size = -1;
        return nullptr;
    }
    return data;
}

} // namespace

void COM_InitFileSystem()
{
    const char *base = host_parameters.base_directory ? host_parameters.base_directory : ".";
    int i = COM_CheckParm("-basedir");
    if (i && i < com_argc - 1 && com_argv[i + 1]) base = com_argv[i + 1];
    char base1[MAX_OSPATH], mp[MAX_OSPATH];
    if (!FormatPath(base1, sizeof(base1), "%s/base1", base) ||
        !FormatPath(mp, sizeof(mp), "%s/mp", base))
        Sys_Error("Base directory path too long: %s", base);
    snprintf(com_base_path, sizeof(com_base_path), "%s", base);

    com_search_list = nullptr;
    COM_AddSearchDirectory(base1);
    COM_AddSearchDirectory(mp);
    com_base_search = com_search_list;
}

void COM_AddSearchDirectory(const char *path)
{
    // Checked here because AddGameDirectory copies the path with snprintf, which would cut it
    // silently.
    if (!Fits(path)) {
        Con_Print("Path too long, search directory not added: %s\n", path);
        return;
    }
    AddGameDirectory(path, false);
}

void COM_SetGameDirectory(const char *name)
{
    // "" and "." would make the base directory itself a game directory,
    // whose files (the server's configuration among them) could be downloaded.
    if (!name[0] || strcmp(name, ".") == 0 || strstr(name, "..") || strchr(name, '/') ||
        strchr(name, '\\') || strchr(name, ':')) {
        Con_Print("Gamedir should be a single filename, not a path\n");
        return;
    }
    if (strcmp(gamedir_name, name) == 0) return;

    char path[MAX_OSPATH];
    if (!FormatPath(path, sizeof(path), "%s/%s", com_base_path, name)) {
        Con_Print("Path too long, gamedir not changed: %s/%s\n", com_base_path, name);
        return;
    }
    snprintf(gamedir_name, sizeof(gamedir_name), "%s", name);

    RemoveGameSearchPaths();
    Cache_Flush();

    // Back to a base directory: its search paths remain, the write directory stays.
    if (strcmp(name, "base1") == 0 || strcmp(name, "mp") == 0) return;
    AddGameDirectory(path, true);
}

bool COM_NameLeavesTree(const char *name)
{
    if (name[0] == '/') return true;
    for (const char *part = name;; part++) {
        if (part[0] == '.' && part[1] == '.' && (part[2] == '/' || part[2] == 0)) return true;
        part = strchr(part, '/');
        if (!part) return false;
    }
}

int32_t COM_FindFile(const char *name, FILE **out_file)
{
    // A name that climbs out of the game directories, or starts at the root,
    // is missing for every caller alike (scripts, levels, precaches, downloads).
    for (search_path_t *entry = COM_NameLeavesTree(name) ? nullptr : com_search_list; entry;
         entry = entry->next) {
        if (entry->pack) {
            int found = FindInPack(entry->pack, name, out_file);
            if (found > 0) return com_found_size;
            if (found < 0) { // an unusable copy fails the look-up; no other copy stands in
                NotFound(out_file);
                return -1;
            }
        } else if (FindInDirectory(entry->filename, name, out_file)) {
            return com_found_size;
        }
    }
    Sys_Printf("FindFile: can't find %s\n", name);
    NotFound(out_file);
    return -1;
}

uint8_t *COM_LoadFileToHunk(const char *name)
{
    return LoadFile(name, load_target::hunk, nullptr, 0);
}

uint8_t *COM_LoadFileToBuffer(const char *name, uint8_t *buffer, int32_t size)
{
    return LoadFile(name, load_target::buffer, buffer, size);
}

void COM_Path_f()
{
    Con_Print("Current search path:\n");
    for (search_path_t *entry = com_search_list; entry; entry = entry->next) {
        // The line separates the changeable entries from the base ones; it comes first when no
        // other game directory is set.
        if (entry == com_base_search) Con_Print("----------\n");
        if (entry->pack)
            Con_Print("%s (%i files)\n", entry->pack->filename, entry->pack->entry_count);
        else
            Con_Print("%s\n", entry->filename);
    }
}

void COM_ShutdownFileSystem()
{
    // Closes the handles only; the records themselves stay allocated, and the list is then dropped
    // so that later look-ups find nothing.
    for (search_path_t *entry = com_search_list; entry; entry = entry->next)
        if (entry->pack && entry->pack->handle) fclose(entry->pack->handle);
    com_search_list = nullptr;
    com_base_search = nullptr;
    com_base_path[0] = com_game_path[0] = gamedir_name[0] = 0;
    com_found_size = -1;
    com_found_in_pack = false;
}
