// The game file system: search path of game directories and pack archives.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int MAX_OSPATH = 128; // the fixed path fields: up to 127 characters and a zero
constexpr int MAX_PACK_NAME = 64;

// One file of an archive, as held in memory.
struct pack_entry_t {
    char name[MAX_PACK_NAME];
    int32_t data_offset;
    int32_t data_length;
};

struct pack_archive_t {
    char filename[MAX_OSPATH];
    FILE *handle; // kept open for the life of the record
    int32_t entry_count;
    pack_entry_t *entries;
    int64_t file_size; // bytes in the archive when it was opened; entries must lie inside
};

struct search_path_t {
    char filename[MAX_OSPATH]; // the directory path, empty for an archive
    pack_archive_t *pack;      // null for a directory
    search_path_t *next;
};

extern char com_base_path[MAX_OSPATH];
extern char com_game_path[MAX_OSPATH]; // the write directory: the current game directory
extern char gamedir_name[MAX_OSPATH];
extern search_path_t *com_search_list;
extern search_path_t *com_base_search;
extern int32_t com_found_size;
extern bool com_found_in_pack;

// Adds the command "path", then the base search paths: <base>/base1 and <base>/mp.
void COM_InitFileSystem();
void COM_AddSearchDirectory(const char *path);
void COM_SetGameDirectory(const char *name);
// Opens the file positioned at its data; its length, or -1 with *out_file null.
int32_t COM_FindFile(const char *name, FILE **out_file);
// Creates a file for writing only when nothing has its name yet (a dangling
// symbolic link counts as taken) and never writes through a link; null with
// errno EEXIST when the name is taken.
FILE *COM_CreateNewFile(const char *path);
// Whether anything at all has this name: a file, a directory, any link.
bool COM_PathTaken(const char *path);
// An absolute name, or one with a ".." component: COM_FindFile finds nothing for it.
bool COM_NameLeavesTree(const char *name);
// Loads into a low hunk block named after the file, with a terminating zero; null when missing.
uint8_t *COM_LoadFileToHunk(const char *name);
uint8_t *COM_LoadFileToBuffer(const char *name, uint8_t *buffer, int32_t size);
// Opens a regular file for reading and gives its size; null for a missing
// file and for a named pipe, device or directory, which are never waited on.
FILE *COM_OpenRegularFile(const char *path, int64_t *size);
// Reads an archive's directory; null when the file cannot be opened. The records are
// zone blocks when in_zone is set, else hunk blocks that live for the whole process.
pack_archive_t *COM_OpenPack(const char *path, bool in_zone);
// The command "path".
void COM_Path_f();
// Closes every archive and forgets the search path (tests; before the memory is reset).
void COM_ShutdownFileSystem();
