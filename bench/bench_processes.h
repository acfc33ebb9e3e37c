// What the network benchmarks share: loopback sockets, the processor time and
// memory of a child process from /proc, a base directory with the demo content
// and fresh key material, and the command-line options.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

inline double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline int LoopbackSocket(uint16_t *port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        perror("bench: bind");
        exit(1);
    }
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

inline uint16_t FreePort()
{
    uint16_t port;
    close(LoopbackSocket(&port));
    return port;
}

// Processor seconds (user + system) of a process so far.
inline double ProcessSeconds(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", int(pid));
    FILE *file = fopen(path, "r");
    if (!file) return -1;
    char text[1024] = {};
    size_t got = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    text[got] = 0;
    // Fields 14 and 15 (utime, stime) follow the command name in parentheses.
    const char *after = strrchr(text, ')');
    if (!after) return -1;
    unsigned long utime = 0, stime = 0;
    if (sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) !=
        2)
        return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A number from /proc/PID/status ("VmRSS:", "voluntary_ctxt_switches:"),
// -1 if missing. The server runs in one thread, whose counts these are.
inline long StatusNumber(pid_t pid, const char *name)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/status", int(pid));
    FILE *file = fopen(path, "r");
    if (!file) return -1;
    char line[256];
    long number = -1;
    size_t length = strlen(name);
    while (fgets(line, sizeof(line), file))
        if (strncmp(line, name, length) == 0) {
            number = strtol(line + length, nullptr, 10);
            break;
        }
    fclose(file);
    return number;
}

inline long ResidentKilobytes(pid_t pid)
{
    return StatusNumber(pid, "VmRSS:");
}

// A temporary base directory with the demo content and fresh key material.
inline std::string MakeBaseDirectory(const char *demo_dir, const char *keygen)
{
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/bench_network_XXXXXX";
    if (!mkdtemp(pattern)) exit(1);
    fs::copy(fs::path(demo_dir) / "mp", fs::path(pattern) / "mp", fs::copy_options::recursive);
    std::string command = std::string(keygen) + " -o " + pattern + "/keys.txt > /dev/null";
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "bench: %s failed\n", command.c_str());
        exit(1);
    }
    return pattern;
}

inline const char *OptionText(int argc, char **argv, const char *name, const char *fallback)
{
    size_t length = strlen(name);
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], name, length) == 0 && argv[i][length] == '=')
            return argv[i] + length + 1;
    return fallback;
}

inline double Option(int argc, char **argv, const char *name, double fallback)
{
    const char *text = OptionText(argc, argv, name, nullptr);
    return text ? atof(text) : fallback;
}

// The server on the base directory and port, with `extra` arguments after
// them; its console is an open pipe (as an operator's would be) handed back
// in *console, its output discarded.
inline pid_t StartServerProcess(const char *program, const std::string &base, uint16_t port,
                                const std::vector<std::string> &extra, int *console)
{
    int input[2];
    if (pipe(input) != 0) exit(1);
    std::vector<std::string> args = {program, "-basedir", base, "-port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(input[0]);
        close(input[1]);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    close(input[0]);
    *console = input[1];
    return pid;
}

inline void Stop(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}
