#include "fuzz_support.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "common/hunk.h"
#include "console/command_buffer.h"
#include "console/command_table.h"
#include "console/cvar.h"
#include "host/host.h"
#include "net/verification.h"

void Fuzz_StartCore(int memory_size)
{
    // 2 MiB holds the zone (128 KiB) and the hunk allocations of most targets.
    static std::vector<unsigned char> block;
    if (block.size() < size_t(memory_size)) block.resize(size_t(memory_size));
    host_initialized = false;
    Cvar_Reset();
    Cmd_Reset();
    Memory_Init(block.data(), memory_size);
    Cbuf_Init();
}

void Fuzz_SilenceStdout()
{
    if (std::getenv("KORVATH_FUZZ_VERBOSE")) return;
    if (!std::freopen("/dev/null", "w", stdout)) std::fprintf(stderr, "cannot silence stdout\n");
}

namespace
{

char key_path[] = "/tmp/korvath-fuzz-keys-XXXXXX";

void RemoveKeyFile() { unlink(key_path); }

} // namespace

void Fuzz_LoadKeyText(const void *text, size_t length)
{
    static bool made = false;
    if (!made) {
        int fd = mkstemp(key_path);
        FUZZ_CHECK(fd >= 0);
        close(fd);
        std::atexit(RemoveKeyFile);
        made = true;
    }
    int fd = open(key_path, O_WRONLY | O_TRUNC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, text, length) == ssize_t(length));
    close(fd);
    Verify_LoadKeyFile(key_path);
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
