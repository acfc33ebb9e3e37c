// The fatal exits: Sys_Error for broken invariants and bad operator files,
// SV_Error for server faults (the clients are told, then Sys_Error).
#pragma once

[[noreturn]] void Sys_Error(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void SV_Error(const char *format, ...) __attribute__((format(printf, 1, 2)));
