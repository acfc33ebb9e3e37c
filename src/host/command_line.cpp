#include "host/command_line.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/args.h"
#include "common/version.h"
#include "host/host.h"
#include "sys/error.h"

namespace
{

enum switch_kind_t { SWITCH_FLAG, SWITCH_TEXT, SWITCH_NUMBER };

struct switch_rule_t {
    const char *name;
    const char *value; // the value's name in the usage; null for a flag
    switch_kind_t kind;
    int64_t least, most; // the numbers a SWITCH_NUMBER accepts
    const char *meaning;
};

// The memory switches end in a 32-bit byte count: kilobytes and megabytes
// beyond it cannot be asked for. Sizes below what start-up needs stay valid
// values; start-up refuses them with their size.
constexpr int64_t MOST_KILOBYTES = INT32_MAX / 1024;
constexpr int64_t MOST_MEGABYTES = INT32_MAX / (1024 * 1024);

const switch_rule_t SWITCHES[] = {
    {"-basedir", "DIR", SWITCH_TEXT, 0, 0,
     "base directory of the game tree (default: the current directory)"},
    {"-port", "N", SWITCH_NUMBER, 1, 65535, "UDP port, 1 to 65535 (default 27500)"},
    {"-ip", "A.B.C.D", SWITCH_TEXT, 0, 0, "bind to this interface address only"},
    {"-heapsize", "KB", SWITCH_NUMBER, 0, MOST_KILOBYTES,
     "memory block in kilobytes (default 16 MiB)"},
    {"-mem", "MB", SWITCH_NUMBER, 0, MOST_MEGABYTES,
     "memory block in megabytes (wins over -heapsize)"},
    {"-minmemory", nullptr, SWITCH_FLAG, 0, 0, "use only 5.3 MiB of the block"},
    {"-zone", "KB", SWITCH_NUMBER, 0, MOST_KILOBYTES,
     "size of the zone (small-block heap), default 128 KB"},
    {"-cheats", nullptr, SWITCH_FLAG, 0, 0,
     "allow the cheat commands (god, noclip, fly, give); sets *cheats ON"},
    {"-keyfile", "FILE", SWITCH_TEXT, 0, 0,
     "key material of the verified clients (default keys.txt in the base directory)"},
    {"-safe", nullptr, SWITCH_FLAG, 0, 0, "safe mode for the argument table"},
};

const char *const HELP_SWITCHES[] = {"--help", "-h"};
const char *const VERSION_SWITCH = "--version";

// Lines of the usage after the switches of the table.
const char *const USAGE_TAIL[][2] = {
    {"+command args", "console commands run at start-up, before server.cfg"},
    {"--help, -h", "print this text and exit"},
    {"--version", "print the version and build number and exit"},
};

constexpr int USAGE_COLUMN = 16;

// The number grammar of the integer parser (a leading "-", then "0x" and hex
// digits, a quote and one character, or decimal digits), over the whole word.
// The value saturates instead of wrapping, so a long number is out of range.
bool ReadWholeNumber(const char *word, int64_t *value)
{
    bool negative = *word == '-';
    if (negative) word++;
    int64_t number = 0;
    auto add = [&number](int base, int digit) {
        number = number > (INT64_MAX - digit) / base ? INT64_MAX : number * base + digit;
    };
    if (word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        word += 2;
        if (!*word) return false;
        for (; *word; word++) {
            if (!isxdigit(static_cast<unsigned char>(*word))) return false;
            int c = tolower(static_cast<unsigned char>(*word));
            add(16, c <= '9' ? c - '0' : c - 'a' + 10);
        }
    } else if (word[0] == '\'') {
        if (!word[1] || word[2]) return false;
        number = static_cast<signed char>(word[1]);
    } else {
        if (!*word) return false;
        for (; *word; word++) {
            if (!isdigit(static_cast<unsigned char>(*word))) return false;
            add(10, *word - '0');
        }
    }
    *value = negative ? -number : number;
    return true;
}

const switch_rule_t *SwitchNamed(const char *word)
{
    for (const switch_rule_t &rule : SWITCHES)
        if (strcmp(rule.name, word) == 0) return &rule;
    return nullptr;
}

bool IsOneOf(const char *word, const char *const *names, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (strcmp(word, names[i]) == 0) return true;
    return false;
}

// False, with the line to print, when the value after the switch at `at` is
// missing or not usable.
bool CheckValue(const switch_rule_t &rule, int at, char *message, size_t size)
{
    if (at + 1 >= com_argc || !com_argv[at + 1]) {
        snprintf(message, size, "%s needs a value", rule.name);
        return false;
    }
    if (rule.kind != SWITCH_NUMBER) return true;
    const char *text = com_argv[at + 1];
    int64_t value = 0;
    if (!ReadWholeNumber(text, &value) || value < rule.least || value > rule.most) {
        snprintf(message, size, "%s needs a number from %lld to %lld, not \"%s\"", rule.name,
                 static_cast<long long>(rule.least), static_cast<long long>(rule.most), text);
        return false;
    }
    return true;
}

void AppendUsageLine(std::string &text, const std::string &left, const char *meaning)
{
    text += "  " + left;
    text.append(left.size() < USAGE_COLUMN ? USAGE_COLUMN - left.size() : 1, ' ');
    text += meaning;
    text += '\n';
}

} // namespace

command_line_verdict_t SV_CheckCommandLine(char *message, size_t size)
{
    message[0] = 0;
    // The first of help or version wins; a bad value or an unknown switch
    // anywhere stops start-up only when neither was asked for.
    command_line_verdict_t verdict = COMMAND_LINE_RUN;
    for (int i = 1; i < com_argc; i++) {
        const char *word = com_argv[i];
        if (!word) continue;
        if (IsOneOf(word, HELP_SWITCHES, std::size(HELP_SWITCHES))) return COMMAND_LINE_HELP;
        if (strcmp(word, VERSION_SWITCH) == 0) return COMMAND_LINE_VERSION;
        if (const switch_rule_t *rule = SwitchNamed(word)) {
            if (rule->kind == SWITCH_FLAG) continue;
            if (verdict == COMMAND_LINE_RUN && !CheckValue(*rule, i, message, size))
                verdict = COMMAND_LINE_BAD_VALUE;
            i++; // the value is not a switch, whatever it looks like
            continue;
        }
        if (verdict == COMMAND_LINE_RUN && strncmp(word, "--", 2) == 0) {
            snprintf(message, size, "Unknown switch %s", word);
            verdict = COMMAND_LINE_UNKNOWN;
        }
    }
    return verdict;
}

std::string SV_UsageText()
{
    std::string text = "Usage: korvath-server [switches] [+command args ...]\n";
    for (const switch_rule_t &rule : SWITCHES)
        AppendUsageLine(text, rule.value ? std::string(rule.name) + " " + rule.value : rule.name,
                        rule.meaning);
    for (const auto &line : USAGE_TAIL)
        AppendUsageLine(text, line[0], line[1]);
    return text;
}

std::string SV_VersionText()
{
    char text[64];
    snprintf(text, sizeof(text), "korvath-server %4.2f (Build %04d)\n", SERVER_VERSION,
             SV_BuildNumber());
    return text;
}

void SV_ApplyCommandLine()
{
    char message[256];
    switch (SV_CheckCommandLine(message, sizeof(message))) {
    case COMMAND_LINE_RUN:
        return;
    case COMMAND_LINE_HELP:
        fputs(SV_UsageText().c_str(), stdout);
        exit(0);
    case COMMAND_LINE_VERSION:
        fputs(SV_VersionText().c_str(), stdout);
        exit(0);
    case COMMAND_LINE_UNKNOWN:
        printf("%s\n\n%s", message, SV_UsageText().c_str());
        fflush(stdout);
        exit(1);
    case COMMAND_LINE_BAD_VALUE:
        Sys_Error("%s", message);
    }
}
