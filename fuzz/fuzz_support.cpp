/*
 * Holds what the fuzz targets share across inputs: a memory block, a key file and a jump target.
 * Fuzz_StartCore rebuilds the core modules on the block. A failed check ends the process through
 * Fuzz_Fail, while a wrapped fatal error jumps back to the target's latest setjmp on fuzz_refused.
 */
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
#include "net/verification.h"
#include "sys/parameters.h"

void Fuzz_StartCore(int memory_size)
{
    // 2 MiB holds the zone (128 KiB) and the hunk allocations of most targets.
    static std::vector<unsigned char> block;
    // The block only grows, and a smaller request uses its front. Growing may move it, which
    // invalidates pointers kept from an earlier input.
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

std::string key_path;

void RemoveKeyFile()
{
    unlink(key_path.c_str());
}

} // namespace

std::string Fuzz_MakeTempFile(const char *stem)
{
    const char *dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string path = std::string(dir) + "/" + stem + "-XXXXXX";
    // mkstemp overwrites the six X in place, so it needs a writable, zero-terminated copy.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    FUZZ_CHECK(fd >= 0);
    close(fd);
    return name.data();
}

void Fuzz_LoadKeyText(const void *text, size_t length)
{
    if (key_path.empty()) {
        key_path = Fuzz_MakeTempFile("korvath-fuzz-keys");
        std::atexit(RemoveKeyFile);
    }
    // Truncating keeps the tail of a longer earlier text out of this one.
    int fd = open(key_path.c_str(), O_WRONLY | O_TRUNC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, text, length) == ssize_t(length));
    close(fd);
    Verify_LoadKeyFile(key_path.c_str());
}

void (*fuzz_on_failure)();

void Fuzz_Fail(const char *file, int line, const char *condition)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::fflush(stderr);
    // abort runs no atexit handlers, so the hook is called first.
    if (fuzz_on_failure) fuzz_on_failure();
    std::abort();
}

std::jmp_buf fuzz_refused;

// Only linked in where the link wraps the fatal paths.
extern "C" [[noreturn]] void __wrap__Z9Sys_ErrorPKcz(const char *format, ...)
{
    // A missing message aborts here instead of counting as a refusal.
    FUZZ_CHECK(format && format[0]);
    std::longjmp(fuzz_refused, 1);
}

extern "C" [[noreturn]] void __wrap__Z8SV_ErrorPKcz(const char *format, ...)
{
    FUZZ_CHECK(format && format[0]);
    std::longjmp(fuzz_refused, 1);
}
