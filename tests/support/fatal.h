// Death tests on the fatal paths: the exact text printed and the exit status.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

// Fatal messages go to standard output; a death test reads standard error, so
// the child sends its standard output there before running the statement.
std::string RegexQuote(const std::string &text);

#define EXPECT_FATAL_OUTPUT(statement, text)                                                       \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            dup2(2, 1);                                                                            \
            statement;                                                                             \
        },                                                                                         \
        ::testing::ExitedWithCode(1), RegexQuote(text))

// Sys_Error's output: "ERROR: " + message + "\n".
#define EXPECT_SYS_ERROR(statement, message)                                                       \
    EXPECT_FATAL_OUTPUT(statement, std::string("ERROR: ") + (message) + "\n")
