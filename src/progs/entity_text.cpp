// Entity text: the map's brace-delimited blocks of key/value pairs turned
// into entities, each finished by the program's spawn function for its class.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/parse.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "sys/error.h"
#include "sys/print.h"

namespace
{

constexpr int MAX_KEY = 64;
// Sizes both the vector copy and the buffer for one component, so a component cut from the copy
// always fits with its terminator.
constexpr int MAX_VECTOR_TEXT = 128;
constexpr int INHIBIT_SPAWN_FLAG = 2048;

void NoFlush() {}

// The next blank-separated number of a vector text, 0 when there is none.
float NextComponent(const char **cursor)
{
    const char *start = *cursor;
    if (!*start) return 0.0f;
    // Exactly one space ends a component: two in a row leave an empty one between them, which
    // reads as 0.
    const char *end = std::strchr(start, ' ');
    char number[MAX_VECTOR_TEXT];
    size_t length = end ? size_t(end - start) : std::strlen(start);
    std::memcpy(number, start, length);
    number[length] = '\0';
    *cursor = end ? end + 1 : start + length;
    return ED_ParseDecimal(number);
}

// Fills three consecutive slots. "10 20" gives 10, 20 and 0, since the cursor then rests on the
// terminator; text after a third component is ignored.
void ParseVector(slot_t *to, const char *text)
{
    char copy[MAX_VECTOR_TEXT];
    snprintf(copy, sizeof(copy), "%s", text);
    const char *cursor = copy;
    for (int i = 0; i < 3; i++)
        to[i].f = NextComponent(&cursor);
}

} // namespace

// Called through without a null test after each spawn function has run, so it must always point at
// a function; the default does nothing.
void (*ed_after_spawn)() = NoFlush;

// Only a sign, digits and one point reach strtod, so exponents, hex and words such as "inf" are
// not interpreted. "-007.50x" is kept as "-7.50" and gives -7.5; text without a number gives 0.
float ED_ParseDecimal(const char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    // Leading zeros are dropped, so every digit kept is a significant one; digits
    // beyond the copy's room lie outside the float's range or precision.
    char number[64];
    size_t n = 0;
    auto keep = [&](char c) {
        if (n < sizeof(number) - 1) number[n++] = c;
    };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (*text == '-' || *text == '+') keep(*text++);
    // Stops at the last zero of a run, so "000" still leaves "0" and "0.5" keeps its zero.
    while (text[0] == '0' && digit(text[1]))
        text++;
    while (digit(*text))
        keep(*text++);
    if (*text == '.') {
        keep(*text++);
        while (digit(*text))
            keep(*text++);
    }
    number[n] = '\0';
    return float(std::strtod(number, nullptr));
}

// The result never outgrows the input, so length + 1 bytes suffice. A backslash and the character
// after it become one character: a newline for n, otherwise a single backslash. A lone backslash
// at the end is copied as it is.
char *ED_CopyEscapedString(const char *text)
{
    size_t length = std::strlen(text);
    char *copy = PR_AllocLevelString(int32_t(length + 1));
    char *out = copy;
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '\\' && i + 1 < length) {
            i++;
            *out++ = text[i] == 'n' ? '\n' : '\\';
        } else {
            *out++ = text[i];
        }
    }
    *out = '\0';
    return copy;
}

// Returns false only for an unknown field or function name, which ED_ParseEdict turns into a fatal
// error.
bool ED_ParseFieldValue(slot_t *base, const program_def_t *def, const char *text)
{
    slot_t *to = &base[def->ofs];
    switch (def->type & DEF_TYPE_MASK) {
    case ev_string:
        to->i = PR_StringNumber(ED_CopyEscapedString(text));
        break;
    case ev_float:
        to->f = ED_ParseDecimal(text);
        break;
    case ev_vector:
        ParseVector(to, text);
        break;
    case ev_entity:
        to->i = REF_FROM_EDICT(EDICT_NUM(PR_FloatToInt(ED_ParseDecimal(text))));
        break;
    case ev_field: {
        const program_def_t *field = ED_FindField(text);
        if (!field) {
            Con_Print("Can't find field %s\n", text);
            return false;
        }
        // The field reference itself (its slot number) is stored: that is what a
        // field value means to the interpreter.
        to->i = field->ofs;
        break;
    }
    case ev_function: {
        const program_function_t *f = ED_FindFunction(text);
        if (!f) {
            Con_Print("Can't find function %s\n", text);
            return false;
        }
        // Functions are stored as their index in pr_functions, the number PR_ExecuteProgram and
        // the call opcodes take.
        to->i = int32_t(f - pr_functions);
        break;
    }
    default:
        break; // void, pointer and unknown types store nothing
    }
    return true;
}

// Expects the opening brace to be consumed already and returns the position just after the closing
// one.
const char *ED_ParseEdict(const char *text, edict_t *e)
{
    bool has_pairs = false;
    // Entity 0 keeps the field values it already has; other entities start from zero.
    if (e != EDICT_NUM(0)) std::memset(ED_Fields(e), 0, size_t(pr_field_count) * sizeof(slot_t));

    for (;;) {
        text = COM_ParseToken(text);
        if (!text) SV_Error("ED_ParseEntity: EOF without closing brace");
        if (std::strcmp(parsed_token, "}") == 0) break;

        // Remembered now, because reading the value overwrites parsed_token.
        bool angle = std::strcmp(parsed_token, "angle") == 0;
        char key[MAX_KEY];
        if (angle)
            snprintf(key, sizeof(key), "angles");
        else if (std::strcmp(parsed_token, "light") == 0)
            snprintf(key, sizeof(key), "light_lev");
        else
            snprintf(key, sizeof(key), "%.*s", MAX_KEY - 1, parsed_token);

        text = COM_ParseToken(text);
        if (!text) SV_Error("ED_ParseEntity: EOF without closing brace");
        if (std::strcmp(parsed_token, "}") == 0)
            SV_Error("ED_ParseEntity: closing brace without data");
        // Set before the key is judged, so a block holding only skipped or unknown keys is not
        // marked free below.
        has_pairs = true;
        // The value has been consumed by now, so skipping here keeps the loop aligned on pairs.
        if (key[0] == '_') continue;

        const program_def_t *def = ED_FindField(key);
        if (!def) {
            Con_Print("%s is not a field\n", key);
            continue;
        }
        // The extra room holds the text put around a single angle: "90" becomes "0 90 0", setting
        // the middle component.
        char value[MAX_TOKEN + 8];
        if (angle)
            snprintf(value, sizeof(value), "0 %s 0", parsed_token);
        else
            snprintf(value, sizeof(value), "%s", parsed_token);
        if (!ED_ParseFieldValue(ED_Fields(e), def, value)) SV_Error("ED_ParseEdict: parse error");
    }
    if (!has_pairs) e->free = 1;
    return text;
}

void ED_LoadFromFile(const char *text)
{
    PR_GlobalFloat(GLOBAL_TIME) = float(sv.time);
    PR_ReserveLevelStrings(int32_t(std::strlen(text) + 1));
    edict_t *e = nullptr;
    int inhibited = 0;
    for (;;) {
        text = COM_ParseToken(text);
        if (!text) break;
        if (std::strcmp(parsed_token, "{") != 0)
            SV_Error("ED_LoadFromFile: found %s when expecting {", parsed_token);
        // The first block fills entity 0; each later one gets a newly allocated entity.
        e = e ? ED_Alloc() : EDICT_NUM(0);
        text = ED_ParseEdict(text, e);

        // The flags are stored as a float, hence the conversion before the bit test: 2049 has the
        // bit set, 2047 does not.
        if (PR_FloatToInt(ED_Float(e, FIELD_SPAWN_FLAGS)) & INHIBIT_SPAWN_FLAG) {
            ED_Free(e);
            inhibited++;
            continue;
        }
        if (ED_Int(e, FIELD_CLASSNAME) == 0) {
            Con_Print("No classname for:\n");
            ED_Print(e);
            ED_Free(e);
            continue;
        }
        const program_function_t *spawn = ED_FindFunction(PR_StringAt(ED_Int(e, FIELD_CLASSNAME)));
        if (!spawn) {
            Con_Print("No spawn function for:\n");
            ED_Print(e);
            ED_Free(e);
            continue;
        }
        // The spawn function takes no arguments here; it finds its entity through this global,
        // which must be set before the call.
        PR_GlobalInt(GLOBAL_SELF) = REF_FROM_EDICT(e);
        PR_ExecuteProgram(int32_t(spawn - pr_functions));
        ed_after_spawn();
    }
    Con_DevPrint("%i entities inhibited\n", inhibited);
}
