// The process argument table and its look-ups.
#pragma once

constexpr int MAX_NUM_ARGVS = 50;
constexpr int ARGV_TABLE_SIZE =
    MAX_NUM_ARGVS + 6 + 1; // process arguments, "-safe" additions, closing " "

extern int com_argc;
extern const char *com_argv[ARGV_TABLE_SIZE];

void COM_InitArgs(int count, const char **table);
int COM_CheckParm(const char *name);
void COM_AddParm(const char *text);

// Whether a program's own arguments (argv[1] on) ask for its usage with
// "--help" or "-h"; the tools then print it on standard output and exit 0.
bool COM_AskedForHelp(int argc, const char *const *argv);
