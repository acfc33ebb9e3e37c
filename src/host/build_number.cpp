/*
 * Turns a date into a day count and caches the count for the build's own date.
 */
#include <cstdlib>
#include <strings.h>

#include "host/host.h"

int32_t SV_BuildNumberOf(const char *date)
{
    static const char *const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // December needs no entry: any name not matched among the first eleven counts as December.
    static const int month_days[11] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30};
    int month = 0;
    int day_sum = 0;
    for (; month < 11; month++) {
        if (strncasecmp(date, month_names[month], 3) == 0) break;
        day_sum += month_days[month];
    }
    int d = day_sum + atoi(date + 4) - 1;
    int y = atoi(date + 7) - 1900;
    int build = d + int((y - 1) * 365.25);
    // The truncated product counts leap days of earlier years only, so this year's is added from
    // March on.
    if (y % 4 == 0 && month > 1) build += 1;
    // Dec 16 1998 gives 0: 349 + 35429 - 35778.
    return build - 35778;
}

int32_t SV_BuildNumber()
{
    static int32_t build = -1;
    if (build == -1) build = SV_BuildNumberOf(SV_BuildDate());
    return build;
}

const char *SV_BuildDate()
{
    return __DATE__;
}
const char *SV_BuildTime()
{
    return __TIME__;
}
