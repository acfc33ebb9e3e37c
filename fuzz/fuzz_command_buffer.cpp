// Console text through the command buffer: the input is cut at zero bytes
// into pieces, each added to the end or inserted at the front of the buffer,
// with the buffer run after some of them; then every piece is tokenized on
// its own. The commands are "echo", "alias", "wait", "stuffcmds" and one that
// checks its arguments, plus two console variables; "exec" is left out (it
// reads files).
//
// Cbuf_Execute runs until the buffer is empty, and an alias that names itself
// never empties it, so the calls to Cmd_ExecuteLine are wrapped (the link
// passes --wrap with its mangled name, _Z15Cmd_ExecuteLinePKc) and each input
// gets a fixed budget of lines.
#include <cstring>
#include <string>

#include "common/parse.h"
#include "console/command_buffer.h"
#include "console/command_internal.h"
#include "console/command_table.h"
#include "console/cvar.h"
#include "fuzz_support.h"
#include "console/server_variables.h"

extern "C" void __real__Z15Cmd_ExecuteLinePKc(const char *text);

namespace
{

constexpr int PIECE_LIMIT = 64;
constexpr int LINE_BUDGET = 512; // command lines run per input

int lines_left;

cvar_t fuzz_number = CVAR("fuzz_number", "0", 0, 0);

void CheckArguments()
{
    FUZZ_CHECK(Cmd_Argc() >= 0 && Cmd_Argc() <= MAX_ARGS);
    for (int i = 0; i < Cmd_Argc(); i++)
        FUZZ_CHECK(strlen(Cmd_Argv(i)) < size_t(MAX_TOKEN));
    FUZZ_CHECK(Cmd_Argv(Cmd_Argc())[0] == 0);
    FUZZ_CHECK(Cmd_Argv(-1)[0] == 0);
}

void Fuzz_Check_f()
{
    CheckArguments();
    Cmd_CheckParm("x");
}

} // namespace

extern "C" void __wrap__Z15Cmd_ExecuteLinePKc(const char *text)
{
    FUZZ_CHECK(strlen(text) < size_t(MAX_COMMAND_LINE));
    if (--lines_left <= 0) command_wait = true; // this Cbuf_Execute stops after the line
    __real__Z15Cmd_ExecuteLinePKc(text);
    if (Cmd_Argc() > 0) CheckArguments();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        Fuzz_SilenceStdout();
        started = true;
    }
    // Aliases and variable strings live in the zone: start from an empty one.
    Fuzz_StartCore();
    Cvar_RegisterVariable(&fuzz_number);
    Cvar_RegisterVariable(&developer);
    Cmd_AddCommand("echo", Cmd_Echo_f);
    Cmd_AddCommand("alias", Cmd_Alias_f);
    Cmd_AddCommand("wait", Cmd_Wait_f);
    Cmd_AddCommand("stuffcmds", Cmd_StuffCmds_f);
    Cmd_AddCommand("check", Fuzz_Check_f);
    lines_left = LINE_BUDGET;

    FuzzInput in(data, size);
    std::string pieces[PIECE_LIMIT];
    int count = 0;
    while (count < PIECE_LIMIT && !in.Empty()) {
        std::string piece = in.Piece(0);
        uint8_t how = piece.empty() ? 0 : uint8_t(piece[0]);
        pieces[count] = piece.empty() ? piece : piece.substr(1);
        const char *text = pieces[count].c_str();
        if (how & 1)
            Cbuf_InsertText(text);
        else
            Cbuf_AddText(text);
        FUZZ_CHECK(command_buffer.cursize >= 0 && command_buffer.cursize <= COMMAND_BUFFER_SIZE);
        if (how & 2 && lines_left > 0) Cbuf_Execute();
        count++;
    }
    while (command_buffer.cursize > 0 && lines_left > 0)
        Cbuf_Execute();

    for (int i = 0; i < count; i++) {
        Cmd_Tokenize(pieces[i].c_str());
        CheckArguments();
    }
    return 0;
}
