// The demo content served by the real server on a free loopback port, from a
// temporary base directory that holds fresh key material: keys.txt, which the
// server reads, and other-keys.txt, which it does not hold.
#pragma once

#include <gtest/gtest.h>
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

// A test suite that shares one demo server: its SetUpTestSuite calls StartDemo.
class DemoServerSuite : public ::testing::Test
{
  protected:
    static void StartDemo(const std::vector<std::string> &extra_arguments = {})
    {
        demo_ = new DemoServer;
        ASSERT_EQ(demo_->Start(extra_arguments), "");
        base_ = demo_->base;
        port_ = demo_->port;
        server_ = &demo_->process;
    }
    static void TearDownTestSuite()
    {
        delete demo_;
        demo_ = nullptr;
        server_ = nullptr;
    }

    static inline std::string base_, port_;
    static inline ServerProcess *server_;
    static inline DemoServer *demo_;
};
