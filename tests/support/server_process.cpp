/*
 * Forks a program with its console and output on descriptors held here, then follows it by short
 * timed polls. Every read appends to one growing string, which WaitFor searches from the
 * beginning. An object is meant for one start, since another would overwrite its pid and
 * descriptors; Send and the waits come after it. Two marks steer the rest: out_fd_ becomes -1 at
 * the end of output, and exited_ is set once the process is reaped, after which its pid may belong
 * to another process and is not signalled. The free functions supply temporary directories,
 * loopback sockets, ports and shell runs.
 */
#include "support/server_process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <poll.h>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// The steady clock, so that setting the system time cannot shorten or stretch a time-out.
double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void ExecProgram(const std::string &program, const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers that the fork
    // copied from the test; 127 is the shell's status for a command not found.
    _exit(127);
}

// In the new session of the server: another process group takes the
// terminal, as an interactive shell keeps it while a job runs in the
// background. It ends with the session (the terminal's hang-up).
void GiveTerminalToAnotherGroup(int terminal)
{
    pid_t holder = fork();
    if (holder == 0) {
        setpgid(0, 0);
        for (;;)
            pause();
    }
    // Set on both sides of the fork: whichever process runs first, the group exists before the
    // terminal is given to it.
    setpgid(holder, holder);
    tcsetpgrp(terminal, holder);
}

} // namespace

ServerProcess::~ServerProcess()
{
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        // Reaps the killed process, which would otherwise stay a zombie while the tests run.
        waitpid(pid_, nullptr, 0);
    }
    if (in_fd_ >= 0) close(in_fd_);
    if (out_fd_ >= 0) close(out_fd_);
}

bool ServerProcess::Start(const std::vector<std::string> &args,
                          const std::string &working_directory)
{
    return StartProgram(KORVATH_SERVER_PATH, args, working_directory);
}

bool ServerProcess::StartProgram(const std::string &program, const std::vector<std::string> &args,
                                 const std::string &working_directory)
{
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        // The child drops its spare pipe ends. With its own copy of the input's write end open, it
        // would never see end of file after CloseInput.
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        if (!working_directory.empty() && chdir(working_directory.c_str()) != 0) _exit(126);
        ExecProgram(program, args);
    }
    close(in_pipe[0]);
    // The parent's copy of the write end has to go, or reading would not reach end of file when
    // the server ends.
    close(out_pipe[1]);
    in_fd_ = in_pipe[1];
    AttachOutput(out_pipe[0]);
    return true;
}

void ServerProcess::AttachOutput(int read_end)
{
    out_fd_ = read_end;
    // ReadAvailable reads until the pipe is empty, which would block without this flag. SIGPIPE is
    // ignored for the whole test process, so that writing to a server that has ended fails in Send
    // instead of killing the test.
    fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
}

bool ServerProcess::StartOnTerminal(const std::vector<std::string> &args, bool foreground)
{
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    std::string terminal_name = ptsname(master);
    int out_pipe[2];
    if (pipe(out_pipe) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // Only a session leader without a controlling terminal can acquire one, so this precedes
        // the open.
        setsid();
        int terminal = open(terminal_name.c_str(), O_RDWR); // becomes the controlling terminal
        if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(126);
        if (!foreground) GiveTerminalToAnotherGroup(terminal);
        dup2(terminal, 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        close(terminal);
        close(master);
        close(out_pipe[0]);
        close(out_pipe[1]);
        ExecProgram(KORVATH_SERVER_PATH, args);
    }
    close(out_pipe[1]);
    in_fd_ = master;
    AttachOutput(out_pipe[0]);
    return true;
}

bool ServerProcess::TerminalModes(termios *modes) const
{
    return in_fd_ >= 0 && tcgetattr(in_fd_, modes) == 0;
}

int ServerProcess::InputFlags() const
{
    // Read from /proc because the test's end of the pipe has flags of its own. The value is octal:
    // "04002" gives 2050, which on common Linux platforms is O_RDWR with O_NONBLOCK.
    std::ifstream info("/proc/" + std::to_string(pid_) + "/fdinfo/0");
    std::string key;
    while (info >> key) {
        if (key != "flags:") continue;
        std::string octal;
        info >> octal;
        return int(std::stol(octal, nullptr, 8));
    }
    return -1;
}

void ServerProcess::Send(const std::string &text)
{
    if (in_fd_ < 0) return;
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so the loop goes on from there; on an error the
        // remainder is dropped without a report.
        ssize_t n = write(in_fd_, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

void ServerProcess::CloseInput()
{
    if (in_fd_ >= 0) close(in_fd_);
    in_fd_ = -1;
}

void ServerProcess::ReadAvailable(double wait_seconds)
{
    if (out_fd_ < 0) return;
    pollfd p{out_fd_, POLLIN, 0};
    // Waits only for the first bytes; after that the loop takes what is there. A read of 0 means
    // that all writers have closed, and -1 normally that the pipe is empty for now.
    if (poll(&p, 1, int(wait_seconds * 1000)) <= 0) return;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(out_fd_, buffer, sizeof(buffer));
        if (n > 0) {
            output_.append(buffer, size_t(n));
            continue;
        }
        if (n == 0) {
            close(out_fd_);
            out_fd_ = -1;
        }
        return;
    }
}

bool ServerProcess::WaitFor(const std::string &text, double seconds)
{
    double end = Now() + seconds;
    while (output_.find(text) == std::string::npos) {
        // Ended output stops the wait early, since the text can no longer come. Text split between
        // two reads is still found because the joined output is searched.
        if (Now() > end || out_fd_ < 0) return output_.find(text) != std::string::npos;
        ReadAvailable(0.05);
    }
    return true;
}

bool ServerProcess::Reap()
{
    int status = 0;
    // WNOHANG gives 0 while the process runs. An exit can be collected only once, so callers check
    // exited_ first.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exited_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

bool ServerProcess::RunningAfter(double seconds)
{
    double end = Now() + seconds;
    while (!exited_ && Now() < end) {
        // Reading goes on during the wait so that a full pipe cannot stall the server. Once output
        // has ended this returns at once, and the 10 ms sleep below keeps the loop from spinning.
        ReadAvailable(0.02);
        if (!Reap() && out_fd_ < 0) usleep(10000);
    }
    return !exited_;
}

bool ServerProcess::WaitExit(double seconds)
{
    double end = Now() + seconds;
    while (!exited_) {
        ReadAvailable(0.02);
        if (Reap()) break;
        if (out_fd_ < 0) usleep(10000);
        if (Now() > end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            exited_ = true;
            exit_code_ = -1;
            return false;
        }
    }
    // What the server printed just before its exit may still be in the pipe, so it is read to end
    // of file.
    while (out_fd_ >= 0)
        ReadAvailable(0.2);
    return true;
}

void ServerProcess::Signal(int signal)
{
    if (pid_ > 0 && !exited_) kill(pid_, signal);
}

ServerRun RunServer(const std::vector<std::string> &args, const std::string &input, double seconds,
                    const std::string &working_directory)
{
    ServerProcess server;
    if (!server.Start(args, working_directory)) return {false, -1, "could not start the server"};
    server.Send(input);
    // Closing the input does not end the server, so `input` itself has to make it quit, or
    // WaitExit kills it after `seconds`.
    server.CloseInput();
    bool exited = server.WaitExit(seconds);
    return {exited, server.ExitCode(), server.Output()};
}

std::string MakeTempDirectory(const std::string &prefix)
{
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X's in place and so needs a writable, null-terminated copy. An
    // empty TMPDIR counts as unset.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) return "";
    return name.data();
}

int BindAnyLoopbackPort(uint16_t *port)
{
    int handle = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `local` is still 0, which lets the system choose; getsockname then reads back
    // the choice.
    bind(handle, reinterpret_cast<sockaddr *>(&local), sizeof(local));
    socklen_t length = sizeof(local);
    getsockname(handle, reinterpret_cast<sockaddr *>(&local), &length);
    *port = ntohs(local.sin_port);
    return handle;
}

int SendOutOfBand(uint16_t port, const std::string &text)
{
    uint16_t own = 0;
    int handle = BindAnyLoopbackPort(&own);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    const std::string datagram = "\xff\xff\xff\xff" + text;
    sendto(handle, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to),
           sizeof(to));
    return handle;
}

namespace
{

// The first port of the range the system hands out to sockets bound to port
// 0 (32768 where it cannot be read).
int FirstEphemeralPort()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int first = 0;
    // A start below 12000 would leave fewer than 2000 ports above 10000 to pick from, so it is
    // treated like an unreadable range.
    if (!(range >> first) || first < 12000) first = 32768;
    return first;
}

bool PortIsFree(uint16_t port)
{
    int handle = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Binding to every address also finds a port that is in use on a single one of them.
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    bool free = bind(handle, reinterpret_cast<sockaddr *>(&local), sizeof(local)) == 0;
    close(handle);
    return free;
}

} // namespace

// Chosen at random below the system's ephemeral range: a port the system
// handed out and took back could go at once to any socket that another test
// binds to port 0 (a client, a flood's senders) before the server started
// here binds it. Tests running side by side pick from some 20,000 ports.
uint16_t FreeLoopbackPort()
{
    // The process id and the clock give test processes running side by side different sequences;
    // being static, the seed goes on from call to call.
    static unsigned seed = unsigned(getpid()) * 2654435761u ^
                           unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
    const int first = 10000, span = FirstEphemeralPort() - first;
    for (int attempt = 0; attempt < 64; attempt++) {
        seed = seed * 1103515245u + 12345u;
        // The lowest bits of this kind of generator repeat after short cycles, so they are shifted
        // out. With a range starting at 32768 the span is 22768 and the ports run from 10000 to
        // 32767.
        const uint16_t port = uint16_t(first + int((seed >> 8) % unsigned(span)));
        if (PortIsFree(port)) return port;
    }
    // After 64 taken ports the system chooses one, from its ephemeral range after all.
    uint16_t port = 0;
    close(BindAnyLoopbackPort(&port));
    return port;
}

CommandRun RunCommand(const std::string &command_line)
{
    CommandRun run{-1, ""};
    FILE *pipe = popen((command_line + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        run.output.append(chunk, got);
    // pclose waits for the shell and returns its status; a shell ended by a signal gives -1, as
    // does a failed popen.
    int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string CopyDemoContent()
{
    namespace fs = std::filesystem;
    const fs::path game = fs::path(KORVATH_BINARY_DIR) / "game";
    // The start map stands for the whole content: without it nothing is copied and no directory is
    // made.
    if (!fs::exists(game / "mp/maps/start.bsp")) return "";
    std::string base = MakeTempDirectory();
    fs::copy(game, base, fs::copy_options::recursive);
    return base;
}
