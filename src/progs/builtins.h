// The builtin functions the game program calls by number.
#pragma once

constexpr int BUILTIN_COUNT = 83;

using builtin_t = void (*)();

// Entry n is builtin number n (entry 0 and the unimplemented numbers report a fault).
extern builtin_t pr_builtins[BUILTIN_COUNT];

// The yaw-turning builtin, used by monster stepping: turns self towards ideal_yaw.
void PF_change_yaw();
