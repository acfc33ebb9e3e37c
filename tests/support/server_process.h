// Runs the real korvath-server as operators do: command line, console on
// standard input, output on standard output, exit status.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

class ServerProcess
{
  public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;
    ~ServerProcess(); // kills a server that is still running

    // Starts the server with the arguments (the program path is added), the
    // console fed through a pipe, standard output and error merged.
    bool Start(const std::vector<std::string> &args, const std::string &working_directory = "");
    // The same for another of the project's programs (korvath-bots, korvath-lossproxy).
    bool StartProgram(const std::string &program, const std::vector<std::string> &args,
                      const std::string &working_directory = "");
    // Starts the server with its console on a new pseudo-terminal, as from an
    // interactive shell: the server's session has the terminal as its
    // controlling terminal, and the server is its foreground process or, as
    // started with "&", not (another process group then holds the terminal).
    // Send types into the terminal; output still comes through a pipe.
    bool StartOnTerminal(const std::vector<std::string> &args, bool foreground);
    // The terminal's modes now (StartOnTerminal only).
    bool TerminalModes(struct termios *modes) const;
    // The file status flags of the server's standard input, or -1.
    int InputFlags() const;
    // Writes text to the console.
    void Send(const std::string &text);
    // Ends console input (the server keeps running).
    void CloseInput();
    // Reads output until `text` has appeared (true) or the time-out (false).
    bool WaitFor(const std::string &text, double seconds = 20);
    // Reads what output is there without waiting, so that a test that talks
    // to the server for long without its console keeps the pipe from filling
    // (a full pipe would hold the server in its next print).
    void ReadOutput() { ReadAvailable(0); }
    // Waits for the process to end; false on time-out (the process is then killed).
    bool WaitExit(double seconds = 20);
    // Whether the process is still running after the given time (it is not killed).
    bool RunningAfter(double seconds);
    void Signal(int signal);

    const std::string &Output() const { return output_; }
    bool Exited() const { return exited_; }
    int ExitCode() const { return exit_code_; } // -1 when killed by a signal
    pid_t Pid() const { return pid_; }

  private:
    void ReadAvailable(double wait_seconds);
    void AttachOutput(int read_end);
    bool Reap(); // notes an exit that has happened
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::string output_;
    bool exited_ = false;
    int exit_code_ = -1;
};

struct ServerRun {
    bool exited;
    int exit_code;
    std::string output;
};

// Runs the server to completion with the given console input.
ServerRun RunServer(const std::vector<std::string> &args, const std::string &input = "",
                    double seconds = 30, const std::string &working_directory = "");

// A fresh empty directory under the system's temporary directory.
std::string MakeTempDirectory(const std::string &prefix = "korvath");

// Binds a loopback UDP socket on any free port; the caller closes it.
int BindAnyLoopbackPort(uint16_t *port);
// A UDP port that was free a moment ago (bound, read and released).
uint16_t FreeLoopbackPort();
// Sends the out-of-band datagram (four 0xFF bytes, then `text`) from a fresh
// loopback socket to `port`; the socket, which the caller closes, takes the answer.
int SendOutOfBand(uint16_t port, const std::string &text);

// Runs a command line through the shell; its standard output and error, and its exit status.
struct CommandRun {
    int exit_code;
    std::string output;
};
CommandRun RunCommand(const std::string &command_line);
// A fresh temporary base directory holding a copy of the demo content that
// the build writes; empty when the build has not written it.
std::string CopyDemoContent();
