#include "support/fatal.h"

std::string RegexQuote(const std::string &text)
{
    // gtest's simple regex on this platform is POSIX extended: quote every
    // special character so the message is matched literally.
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}
