// The game file system: search path of game directories and pack archives.
#pragma once

#include <cstdint>
#include <cstdio>

extern char com_game_path[128]; // the write directory: the current game directory
extern int32_t com_found_size;
extern bool com_found_in_pack;

void COM_InitFileSystem();
void COM_AddSearchDirectory(const char *path);
void COM_SetGameDirectory(const char *name);
// Opens the file positioned at its data; its length, or -1 with *out_file null.
int32_t COM_FindFile(const char *name, FILE **out_file);
// Loads into a low hunk block named after the file, with a terminating zero; null when missing.
uint8_t *COM_LoadFileToHunk(const char *name);
uint8_t *COM_LoadFileToBuffer(const char *name, uint8_t *buffer, int32_t size);
