// What the console-language files share among themselves.
#pragma once

// Forget the tokenizer's and the alias list's entries without freeing them
// (the zone they live in is about to be laid anew).
void Cmd_ResetTokenizer();
void Cmd_ResetAliases();

// The value of the newest alias whose name matches without regard to case, or null.
const char *Cmd_AliasValueNoCase(const char *name);

// Whether "cl_warncmd" or "developer" asks for command warnings.
bool Cmd_WarningsOn();

// Handlers of the built-in commands.
void Cmd_Alias_f();
void Cmd_StuffCmds_f();
void Cmd_Exec_f();
void Cmd_Echo_f();
void Cmd_Wait_f();
