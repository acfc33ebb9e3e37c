// The sign-on sequence: the commands a connected client sends, in order, to
// pull the level's data and enter the game. Each acts on the current client
// (sv_client) with the words of its command line, and each answer names the
// next command.
#pragma once

// Bytes after which one list answer stops adding names.
constexpr int SIGNON_LIST_LIMIT = 725;

void SV_New();         // "new"
void SV_Soundlist_f(); // "soundlist" spawn-count start
void SV_Modellist_f(); // "modellist" spawn-count start
void SV_PreSpawn_f();  // "prespawn" spawn-count buffer [map-checksum]
void SV_Spawn_f();     // "spawn" spawn-count first-slot
void SV_Begin_f();     // "begin" spawn-count
