// A service manager's notification socket, for the tests of the server's
// readiness reports: a datagram socket bound to a path, read one report at a time.
#pragma once

#include <string>

class NotifySocket
{
  public:
    NotifySocket() = default;
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;
    ~NotifySocket(); // closes the socket and removes its path

    // Binds a new socket to `path`; false when that fails.
    bool Bind(const std::string &path);
    // The next report, or "" when none came within the time.
    std::string Next(double seconds = 20);
    // Reports until one holds `part`; that one, or "" at the first time-out.
    std::string NextWith(const std::string &part, double seconds = 20);
    const std::string &Path() const { return path_; }

  private:
    int handle_ = -1;
    std::string path_;
};
