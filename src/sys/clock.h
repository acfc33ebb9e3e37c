// The server's clocks: the real time that frames advance, and the wall clock.
#pragma once

#include <cstdint>

// Seconds of real time, advanced by the frame loop.
extern double realtime;

// Wall-clock seconds since the first call, millisecond resolution.
double Sys_Seconds();
// The same clock to the microsecond, in microseconds since its start.
int64_t Sys_Microseconds();

// The next reading starts the clock again (tests).
void Sys_ResetClock();
