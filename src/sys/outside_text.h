// Text that came from outside (request lines, names, chat, userinfo, file
// names, remote commands) made harmless for a terminal or a log: no byte that
// a terminal takes as a control passes through. Only what is shown changes;
// the wire, the game program and the info strings keep their bytes.
#pragma once

#include <cstddef>

// Whether a byte passes as it is: everything but 0 to 31 (newline and tab
// excepted when `keep_line_ends`), 127 and 128 to 159. The game's coloured
// letters from 160 up pass unchanged (in a UTF-8 terminal they only form
// characters; every C1 control's encoding holds a byte of 128 to 159).
bool COM_ShowsAsIs(unsigned char byte, bool keep_line_ends);

// Copies `text` into `out` (always zero-terminated, cut to `size`) with every
// byte that does not pass shown as "\xHH", two upper-case hexadecimal digits.
// Newline and tab pass when `keep_line_ends`; outside text printed inside one
// console line escapes them too, so that it cannot start a line of its own.
// The length written, without the zero.
size_t COM_EscapeText(char *out, size_t size, const char *text, bool keep_line_ends);

// COM_EscapeText of outside text for one "%s" of a console line, with newline
// and tab escaped, into one of a few rotating areas of 8192 characters (longer
// text is cut), so that a print call may take several.
const char *COM_OutsideText(const char *text);
