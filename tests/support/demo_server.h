// The demo content served by the real server on a free loopback port, from a
// temporary base directory that holds fresh key material: keys.txt, which the
// server reads, and other-keys.txt, which it does not hold.
#pragma once

#include <string>
#include <vector>

#include "support/server_process.h"

struct DemoServer {
    std::string base;
    std::string port;
    ServerProcess process;

    // Empty when the server is up; otherwise what went wrong.
    std::string Start(const std::vector<std::string> &extra_arguments = {});
    std::string Address() const { return "127.0.0.1:" + port; }
    ~DemoServer(); // stops the server and removes the base directory
};
