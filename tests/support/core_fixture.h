// Brings the core modules (memory, command buffer and table, console variables)
// back to their start-up state, so that each test starts clean.
#pragma once

#include <gtest/gtest.h>
#include <string>

// Memory block of the given size (default 8 MiB) under the memory manager,
// then the command buffer and table. Safe to call again to start over.
void Test_StartCore(int memory_size = 8 << 20);

class CoreTest : public ::testing::Test
{
  protected:
    void SetUp() override { Test_StartCore(); }
};

// Standard output captured around a block: std::string out = CaptureOutput([&]{ ... });
template <class F> std::string CaptureOutput(F &&f)
{
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
}
