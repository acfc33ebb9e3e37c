// The tokenizer, the command table, aliases and the built-in commands.
#pragma once

#include <cstdint>

#include "console/cvar.h"

using command_handler_t = void (*)();

constexpr int MAX_ARGS = 80;
constexpr int MAX_ALIAS_NAME = 32;

// The warning switch: never registered, so the console cannot read or set it.
extern cvar_t cl_warncmd;
// Set by "wait": the current Cbuf_Execute stops after the line.
extern bool command_wait;

void Cmd_Init();
// Empties the command and alias lists and the tokenizer (tests; before Memory_Init).
void Cmd_Reset();
void Cmd_AddCommand(const char *name, command_handler_t handler);
bool Cmd_Exists(const char *name);
void Cmd_Tokenize(const char *text);
int Cmd_Argc();
const char *Cmd_Argv(int i);
const char *Cmd_Args();
void Cmd_ExecuteLine(const char *text);
int Cmd_CheckParm(const char *name);
