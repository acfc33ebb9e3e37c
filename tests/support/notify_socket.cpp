/*
 * Takes reports from a Unix datagram socket one at a time, with poll setting the time limit; a
 * time-out, a failed read and an empty datagram all come back as "".
 */
#include "support/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

NotifySocket::~NotifySocket()
{
    if (handle_ >= 0) close(handle_);
    if (!path_.empty()) unlink(path_.c_str());
}

bool NotifySocket::Bind(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return false;
    path.copy(address.sun_path, path.size());
    handle_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle_ < 0) return false;
    // bind fails on a path that exists, so a leftover file goes first.
    unlink(path.c_str());
    if (bind(handle_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) return false;
    path_ = path;
    return true;
}

std::string NotifySocket::Next(double seconds)
{
    pollfd wait = {handle_, POLLIN, 0};
    if (poll(&wait, 1, int(seconds * 1000)) != 1) return "";
    char text[4096];
    ssize_t got = recv(handle_, text, sizeof(text), 0);
    return got > 0 ? std::string(text, size_t(got)) : "";
}

std::string NotifySocket::NextWith(const std::string &part, double seconds)
{
    // The limit starts anew for each report, so reports without `part` can stretch the whole wait
    // past `seconds`.
    for (std::string report = Next(seconds); !report.empty(); report = Next(seconds))
        if (report.find(part) != std::string::npos) return report;
    return "";
}
