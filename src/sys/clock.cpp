/*
 * Measures elapsed time against a base second that the first reading after start or a reset takes.
 */
#include "sys/clock.h"

#include <sys/time.h>

double realtime;

namespace
{

bool clock_started;
long clock_base;

timeval ClockNow()
{
    timeval now;
    gettimeofday(&now, nullptr);
    if (!clock_started) {
        // The base is a whole second, so a first reading at 100.75 gives 0.75.
        clock_base = now.tv_sec;
        clock_started = true;
    }
    return now;
}

} // namespace

double Sys_Seconds()
{
    timeval now = ClockNow();
    return double(now.tv_sec - clock_base) + double(now.tv_usec / 1000) * 0.001;
}

int64_t Sys_Microseconds()
{
    timeval now = ClockNow();
    return int64_t(now.tv_sec - clock_base) * 1000000 + now.tv_usec;
}

void Sys_ResetClock()
{
    clock_started = false;
}
