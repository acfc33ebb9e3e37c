// Shared helpers of the console-language tests.
#pragma once

#include <string>
#include <vector>

#include "console/command_buffer.h"
#include "console/command_table.h"
#include "support/core_fixture.h"

using Words = std::vector<std::string>;

// Queues text and runs the buffer once, returning what was printed.
inline std::string RunText(const std::string &text)
{
    return CaptureOutput([&] {
        Cbuf_AddText(text.c_str());
        Cbuf_Execute();
    });
}

// The queued text of the command buffer.
inline std::string QueuedText()
{
    return std::string(reinterpret_cast<const char *>(command_buffer.data),
                       size_t(command_buffer.cursize));
}

// A "rec" command that records the arguments of every call.
struct RecordedCalls {
    static std::vector<std::vector<std::string>> &Calls()
    {
        static std::vector<std::vector<std::string>> calls;
        return calls;
    }
    static void Handler()
    {
        std::vector<std::string> args;
        for (int i = 0; i < Cmd_Argc(); i++)
            args.push_back(Cmd_Argv(i));
        Calls().push_back(args);
    }
    static void Install()
    {
        Calls().clear();
        Cmd_AddCommand("rec", Handler);
    }
};
