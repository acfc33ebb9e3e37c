// The command buffer: queued console text, cut into lines at ";" and newlines.
#pragma once

#include "common/msgbuf.h"

constexpr int COMMAND_BUFFER_SIZE = 8192;
constexpr int MAX_COMMAND_LINE = 1024;

void Cbuf_Init();
void Cbuf_AddText(const char *text);
void Cbuf_InsertText(const char *text);
void Cbuf_Execute();

// The queued text (no terminating zero); read by tests and by "wait" callers.
extern msgbuf_t command_buffer;
