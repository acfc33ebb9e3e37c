// Standard input replaced by a pipe the test types into, read as the console.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "sys/sys.h"

struct ConsolePipe {
    // Puts the pipe on standard input and starts console input on it.
    void Open()
    {
        ASSERT_EQ(pipe(ends), 0);
        saved_stdin = dup(0);
        dup2(ends[0], 0);
        Sys_Reset();
        Sys_InitConsoleInput();
    }
    // Gives standard input back.
    void Close()
    {
        Sys_RestoreConsole();
        dup2(saved_stdin, 0);
        close(saved_stdin);
        close(ends[0]);
        EndInput();
    }
    void Type(const std::string &keys)
    {
        ASSERT_EQ(write(ends[1], keys.data(), keys.size()), ssize_t(keys.size()));
    }
    void EndInput()
    {
        if (ends[1] >= 0) close(ends[1]);
        ends[1] = -1;
    }
    int ends[2] = {-1, -1};
    int saved_stdin = -1;
};
