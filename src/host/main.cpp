// The entry point of korvath-server.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

#include "clients/server_static.h"
#include "common/args.h"
#include "common/parse.h"
#include "host/command_line.h"
#include "host/host.h"
#include "host/service_notify.h"
#include "net/udp_transport.h"
#include "sys/clock.h"
#include "sys/error.h"
#include "sys/parameters.h"
#include "sys/sys.h"

namespace
{

constexpr int DEFAULT_MEMORY = 16 * 1024 * 1024;

// The block size from "-heapsize" (kilobytes) and "-mem" (megabytes, wins);
// -1 when the request is negative or beyond what a 32-bit size can hold.
int64_t MemorySizeFromArgs()
{
    int64_t size = DEFAULT_MEMORY;
    int at = COM_CheckParm("-heapsize");
    if (at && at + 1 < com_argc) size = int64_t(COM_ParseInt(com_argv[at + 1])) * 1024;
    at = COM_CheckParm("-mem");
    if (at && at + 1 < com_argc) size = int64_t(COM_ParseInt(com_argv[at + 1])) * 1024 * 1024;
    return size < 0 || size > INT32_MAX ? -1 : size;
}

constexpr uintptr_t LARGE_PAGE = uintptr_t(2) << 20;

// The 32 client records take a quarter of a megabyte each, and every frame
// reads a few words of each one: on large pages those reads share a handful of
// address translations instead of needing one each. Only advice: where the
// system has no large pages nothing changes.
void AdviseLargePagesForClients()
{
    uintptr_t start = reinterpret_cast<uintptr_t>(&server_static);
    uintptr_t end = start + sizeof(server_static);
    uintptr_t from = (start + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1), to = end & ~(LARGE_PAGE - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
}

// The server's memory block (entities, the level's trees, the program) on
// large pages where the system has them, for the same reason: a frame reads a
// little of much of it.
void *AllocateMemoryBlock(size_t size)
{
    size_t rounded = (size + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    void *block = aligned_alloc(LARGE_PAGE, rounded);
    if (block) madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

void InstallSignalHandlers()
{
    // The handler stays installed after a signal, so a second one reaches it.
    struct sigaction quit = {};
    quit.sa_handler = SV_RequestQuit;
    sigemptyset(&quit.sa_mask);
    quit.sa_flags = SA_RESTART;
    sigaction(SIGINT, &quit, nullptr);
    sigaction(SIGTERM, &quit, nullptr);
    // Log rotation sends SIGHUP: the logs are reopened between frames.
    struct sigaction reopen = quit;
    reopen.sa_handler = SV_RequestLogReopen;
    sigaction(SIGHUP, &reopen, nullptr);
    // A server started in the background with a terminal on standard input
    // must not be stopped by reading it.
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

} // namespace

int main(int argc, char **argv)
{
    COM_InitArgs(argc, const_cast<const char **>(argv));
    // "--help", "--version" and bad switches end here, before anything binds.
    SV_ApplyCommandLine();
    int64_t size = MemorySizeFromArgs();
    // A block too small to run in is still allocated: start-up refuses it with its size.
    void *block = size >= 0 ? AllocateMemoryBlock(size_t(size > 16 ? size : 16)) : nullptr;
    if (!block) Sys_Error("Insufficient memory.\n");

    InstallSignalHandlers();
    AdviseLargePagesForClients();
    Sys_InitConsoleInput();

    host_parameters_t parameters{};
    parameters.base_directory = ".";
    parameters.cache_directory = nullptr;
    parameters.argc = argc;
    parameters.argv = const_cast<const char **>(argv);
    parameters.memory_base = block;
    parameters.memory_size = int32_t(size);
    SV_Init(&parameters);

    SV_RunFrame(0.1f);
    double previous = Sys_Seconds() - 0.1;
    SV_NoteFrameClock(previous);
    // The socket is bound and the level has run its first frame.
    SV_NotifyReady(previous);
    for (;;) {
        int console = Sys_ConsoleInputDescriptor(), ready = 0;
        if (NET_WaitReadable(SV_FrameWaitMicroseconds(), console, &ready) < 0) continue;
        SV_NoteWaitResult(ready, console != -1);
        double now = Sys_Seconds();
        SV_RunFrame(float(now - previous));
        previous = now;
        SV_NoteFrameClock(now);
        SV_NotifyFrame(now);
    }
}
