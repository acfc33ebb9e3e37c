#include "fuzz_support.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/hunk.h"
#include "console/command_buffer.h"
#include "console/command_table.h"
#include "console/cvar.h"
#include "host/host.h"

void Fuzz_StartCore()
{
    // 2 MiB holds the zone (128 KiB) and every hunk allocation a target makes.
    static std::vector<unsigned char> block(2u << 20);
    host_initialized = false;
    Cvar_Reset();
    Cmd_Reset();
    Memory_Init(block.data(), int32_t(block.size()));
    Cbuf_Init();
}

void Fuzz_SilenceStdout()
{
    if (std::getenv("KORVATH_FUZZ_VERBOSE")) return;
    if (!std::freopen("/dev/null", "w", stdout)) std::fprintf(stderr, "cannot silence stdout\n");
}

void (*fuzz_on_failure)();

void Fuzz_Fail(const char *file, int line, const char *condition)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::fflush(stderr);
    if (fuzz_on_failure) fuzz_on_failure();
    std::abort();
}

std::jmp_buf fuzz_refused;

// Only linked in where the link wraps the fatal paths.
extern "C" [[noreturn]] void __wrap__Z9Sys_ErrorPKcz(const char *format, ...)
{
    FUZZ_CHECK(format && format[0]);
    std::longjmp(fuzz_refused, 1);
}

extern "C" [[noreturn]] void __wrap__Z8SV_ErrorPKcz(const char *format, ...)
{
    FUZZ_CHECK(format && format[0]);
    std::longjmp(fuzz_refused, 1);
}
