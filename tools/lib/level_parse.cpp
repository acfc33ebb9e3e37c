// The level description text: tokens, statements, the in-code builder and the
// checks every description passes before it is compiled.
#include "level_compiler.h"

#include <cstdlib>
#include <string>

#include "world/map_format.h"

namespace
{

// WORD and STRING stay apart so that a quoted "box" inside a block is a key, while a bare box
// starts a box statement.
enum class TokenKind { WORD, STRING, OPEN, CLOSE, END };

// For a STRING, text leaves out the quotes, so an empty string is a valid token; line is where the
// token begins.
struct Token {
    TokenKind kind;
    std::string text;
    int line;
};

// The cursor shared by the parsing functions. It holds views, so the description text and file
// name must outlive it. Once failed is set, callers stop and return false up the chain.
struct ParseState {
    std::string_view text;
    size_t pos = 0;
    int line = 1;
    int last_token_line = 1; // where the end of the text is reported
    std::string_view file_name;
    std::string *error;
    bool failed = false;
};

// Records only the first error and always returns false, so that callers can report and leave in
// one return statement.
bool Fail(ParseState &ps, int line, const std::string &message)
{
    if (!ps.failed)
        *ps.error = std::string(ps.file_name) + ":" + std::to_string(line) + ": " + message;
    ps.failed = true;
    return false;
}

void SkipBlanksAndComments(ParseState &ps)
{
    while (ps.pos < ps.text.size()) {
        char c = ps.text[ps.pos];
        if (c == '\n') {
            ps.line++;
            ps.pos++;
        } else if (c == '#') {
            // Stops in front of the newline without taking it, so the outer loop counts the line.
            while (ps.pos < ps.text.size() && ps.text[ps.pos] != '\n')
                ps.pos++;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ps.pos++;
        } else {
            return;
        }
    }
}

// Braces, quotes and '#' end a word without a blank before them: 64#note reads as the word 64 and
// a comment.
bool IsWordChar(char c)
{
    return c > ' ' && c != '{' && c != '}' && c != '"' && c != '#' && c != 127;
}

// The next token; a failure is recorded in ps and gives an END token.
Token NextToken(ParseState &ps)
{
    SkipBlanksAndComments(ps);
    Token t{TokenKind::END, "", ps.last_token_line};
    if (ps.pos >= ps.text.size()) return t;
    t.line = ps.last_token_line = ps.line;
    char c = ps.text[ps.pos];
    if (c == '{' || c == '}') {
        ps.pos++;
        t.kind = c == '{' ? TokenKind::OPEN : TokenKind::CLOSE;
        t.text = std::string(1, c);
        return t;
    }
    if (c == '"') {
        size_t end = ps.pos + 1;
        // A string may not run over a line end, so a forgotten quote is reported on its own line
        // and does not swallow the text after it. It also keeps ps.line right, since this loop
        // counts no newlines. There are no escapes; a backslash is an ordinary character.
        while (end < ps.text.size() && ps.text[end] != '"' && ps.text[end] != '\n')
            end++;
        if (end >= ps.text.size() || ps.text[end] != '"') {
            Fail(ps, t.line, "unterminated string");
            return t;
        }
        t.kind = TokenKind::STRING;
        // Cuts out what lies between the quotes: with the opening one at 5 and the closing one at
        // 9, it takes 3 characters from 6.
        t.text = std::string(ps.text.substr(ps.pos + 1, end - ps.pos - 1));
        ps.pos = end + 1;
        return t;
    }
    size_t end = ps.pos;
    while (end < ps.text.size() && IsWordChar(ps.text[end]))
        end++;
    // A character that starts no token, such as a control character, would otherwise give an empty
    // word and leave pos where it is, so parsing would not advance.
    if (end == ps.pos) {
        Fail(ps, t.line, "unexpected character " + std::to_string(int(uint8_t(c))));
        return t;
    }
    t.kind = TokenKind::WORD;
    t.text = std::string(ps.text.substr(ps.pos, end - ps.pos));
    ps.pos = end;
    return t;
}

// Names a token for an error message; strings show in double quotes, words and braces in single
// ones, so the reader can see which kind was found.
std::string Describe(const Token &t)
{
    switch (t.kind) {
    case TokenKind::END:
        return "end of file";
    case TokenKind::STRING:
        return "\"" + t.text + "\"";
    default:
        return "'" + t.text + "'";
    }
}

// Matches exact lower-case names; *out is left alone when none matches.
bool ContentsByName(const std::string &name, int32_t *out)
{
    static const struct {
        const char *name;
        int32_t contents;
    } table[] = {{"solid", CONTENTS_SOLID},
                 {"water", CONTENTS_WATER},
                 {"slime", CONTENTS_SLIME},
                 {"lava", CONTENTS_LAVA},
                 {"sky", CONTENTS_SKY}};
    for (const auto &entry : table) {
        if (name == entry.name) {
            *out = entry.contents;
            return true;
        }
    }
    return false;
}

bool ParseInteger(const std::string &text, int32_t *out)
{
    // 11 characters is the length of -2147483648, the longest plain int32; longer words are
    // refused, leading zeros included.
    if (text.empty() || text.size() > 11) return false;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so 12.5 leaves ".5" and a lone '-' leaves
    // itself, and both fail. The range test matters where long is 64 bits wide: 9999999999 fits
    // there but not in int32_t.
    if (*end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *out = int32_t(v);
    return true;
}

// "box" already read: CONTENTS minx miny minz maxx maxy maxz.
bool ParseBox(ParseState &ps, int line, LevelBox *box)
{
    // Kept in the box so that ValidateLevel can name the line after parsing is over.
    box->line = line;
    Token name = NextToken(ps);
    if (ps.failed) return false;
    if (name.kind != TokenKind::WORD || !ContentsByName(name.text, &box->contents))
        return Fail(ps, name.line,
                    "expected contents (solid, water, slime, lava or sky), found " +
                        Describe(name));
    for (int i = 0; i < 6; i++) {
        Token n = NextToken(ps);
        if (ps.failed) return false;
        // The first three numbers go to mins and the rest to maxs, so i = 4 fills maxs[1]. Range
        // and min-below-max are left to CheckBox.
        int32_t *slot = i < 3 ? &box->mins[i] : &box->maxs[i - 3];
        if (n.kind != TokenKind::WORD || !ParseInteger(n.text, slot))
            return Fail(ps, n.line, "expected a whole number, found " + Describe(n));
    }
    return true;
}

// "{" already read: quoted key/value pairs and, when boxes is given, box statements, up to "}".
bool ParseBlock(ParseState &ps, LevelKeys *keys, std::vector<LevelBox> *boxes)
{
    // Pairs and boxes may come in any order, and a pair may span lines. The closing brace is the
    // only successful way out.
    for (;;) {
        Token t = NextToken(ps);
        if (ps.failed) return false;
        if (t.kind == TokenKind::CLOSE) return true;
        if (t.kind == TokenKind::END) return Fail(ps, t.line, "missing '}' before end of file");
        if (t.kind == TokenKind::WORD && t.text == "box") {
            // boxes is null for worldspawn and entity blocks, which is how they refuse box
            // statements.
            if (!boxes) return Fail(ps, t.line, "a point entity has no boxes (use a brush block)");
            LevelBox box{};
            if (!ParseBox(ps, t.line, &box)) return false;
            boxes->push_back(box);
            continue;
        }
        if (t.kind != TokenKind::STRING)
            return Fail(ps, t.line, "expected a quoted key, found " + Describe(t));
        Token value = NextToken(ps);
        if (ps.failed) return false;
        if (value.kind != TokenKind::STRING)
            return Fail(ps, value.line,
                        "expected a quoted value for key \"" + t.text + "\", found " +
                            Describe(value));
        // Repeated keys are stored as they come; CheckKeys rejects them afterwards.
        keys->emplace_back(t.text, value.text);
    }
}

// Consumes the '{' that ParseBlock expects to have been read already; what is the statement's name
// for the message.
bool ExpectOpen(ParseState &ps, const std::string &what)
{
    Token t = NextToken(ps);
    if (ps.failed) return false;
    if (t.kind != TokenKind::OPEN)
        return Fail(ps, t.line, "expected '{' after " + what + ", found " + Describe(t));
    return true;
}

// Handles one statement whose first token t has already been read. Items are appended in file
// order, which later decides the submodel numbers.
bool ParseStatement(ParseState &ps, const Token &t, LevelDescription *out, bool *seen_world)
{
    if (t.kind == TokenKind::WORD && t.text == "box") {
        LevelBox box{};
        if (!ParseBox(ps, t.line, &box)) return false;
        out->world_boxes.push_back(box);
        return true;
    }
    if (t.kind == TokenKind::WORD && t.text == "worldspawn") {
        // The flag is needed because an empty first block leaves worldspawn empty, so the keys
        // alone could not show that a block was seen.
        if (*seen_world) return Fail(ps, t.line, "second worldspawn block");
        *seen_world = true;
        return ExpectOpen(ps, "worldspawn") && ParseBlock(ps, &out->worldspawn, nullptr);
    }
    if (t.kind == TokenKind::WORD && (t.text == "entity" || t.text == "brush")) {
        LevelEntity e;
        e.line = t.line;
        e.brush = t.text == "brush";
        if (!ExpectOpen(ps, t.text) || !ParseBlock(ps, &e.keys, e.brush ? &e.boxes : nullptr))
            return false;
        out->entities.push_back(std::move(e));
        return true;
    }
    return Fail(ps, t.line, "expected box, worldspawn, entity or brush, found " + Describe(t));
}

// ---- Checks ----

struct CheckState {
    std::string_view file_name;
    std::string *error;
};

bool CheckFail(const CheckState &cs, int line, const std::string &message)
{
    std::string where(cs.file_name);
    if (line > 0) where += ":" + std::to_string(line);
    *cs.error = where + ": " + message;
    return false;
}

// Empty is not accepted, since space in no box is empty already.
bool IsLevelContents(int32_t c)
{
    return c == CONTENTS_SOLID || c == CONTENTS_WATER || c == CONTENTS_SLIME ||
           c == CONTENTS_LAVA || c == CONTENTS_SKY;
}

bool CheckBox(const CheckState &cs, const LevelBox &b)
{
    static const char axis_name[3] = {'x', 'y', 'z'};
    if (!IsLevelContents(b.contents))
        return CheckFail(cs, b.line, "bad box contents " + std::to_string(b.contents));
    for (int i = 0; i < 3; i++) {
        int32_t lo = b.mins[i], hi = b.maxs[i];
        // Both limits are allowed values. They also keep each box far inside LEVEL_UNBOUNDED,
        // which stands for an open side.
        if (lo < LEVEL_COORD_MIN || lo > LEVEL_COORD_MAX || hi < LEVEL_COORD_MIN ||
            hi > LEVEL_COORD_MAX)
            return CheckFail(cs, b.line,
                             "box coordinate outside " + std::to_string(LEVEL_COORD_MIN) + ".." +
                                 std::to_string(LEVEL_COORD_MAX));
        // Equal values are refused too: a point is inside when mins <= p < maxs, so such a box
        // would contain nothing.
        if (lo >= hi)
            return CheckFail(cs, b.line,
                             std::string("box has no volume: ") + axis_name[i] +
                                 " min must be below max");
    }
    return true;
}

// Entity text quotes every key and value, so neither may hold a quote or a control character.
bool CheckText(const std::string &s, size_t limit)
{
    if (s.size() > limit) return false;
    // Going through unsigned char lets bytes of 128 and above pass, where a signed char would make
    // them negative and below ' '.
    for (unsigned char c : s)
        if (c == '"' || c < ' ' || c == 127) return false;
    return true;
}

bool CheckKeys(const CheckState &cs, int line, const LevelKeys &keys)
{
    for (size_t i = 0; i < keys.size(); i++) {
        const auto &[key, value] = keys[i];
        // CheckText accepts an empty string, which is fine for a value, so an empty key needs its
        // own test.
        if (key.empty() || !CheckText(key, LEVEL_MAX_KEY))
            return CheckFail(cs, line,
                             "bad key \"" + key +
                                 "\" (1 to 63 characters, no quotes or "
                                 "control characters)");
        if (!CheckText(value, LEVEL_MAX_VALUE))
            return CheckFail(cs, line,
                             "bad value for key \"" + key +
                                 "\" (at most 1023 characters, no quotes or control characters)");
        // Compares with the earlier keys only, which finds each repeat once. After this check
        // FindKey's first match is the only match.
        for (size_t j = 0; j < i; j++)
            if (keys[j].first == key) return CheckFail(cs, line, "duplicate key \"" + key + "\"");
    }
    return true;
}

// Null means the key is absent, as opposed to present with an empty value. The pointer refers into
// keys and is valid only while they are unchanged.
const std::string *FindKey(const LevelKeys &keys, const char *key)
{
    for (const auto &kv : keys)
        if (kv.first == key) return &kv.second;
    return nullptr;
}

// Three numbers separated by blanks, each within what the wire carries.
bool OriginInRange(const std::string &value)
{
    const char *p = value.c_str();
    for (int i = 0; i < 3; i++) {
        char *end = nullptr;
        double v = std::strtod(p, &end);
        // end == p means no number was found. The range test is written as a negation so that
        // "nan", which strtod accepts, fails it; v < MIN || v > MAX would let it through.
        if (end == p || !(v >= LEVEL_COORD_MIN && v <= LEVEL_COORD_MAX)) return false;
        p = end;
    }
    // strtod skips blanks in front of a number but not after the last one. "0 64 -24 " passes,
    // while "0 64 -24 8" stops at the 8 and fails.
    while (*p == ' ')
        p++;
    return *p == '\0';
}

bool CheckEntity(const CheckState &cs, const LevelEntity &e)
{
    if (!CheckKeys(cs, e.line, e.keys)) return false;
    const std::string *origin = FindKey(e.keys, "origin");
    if (origin && !OriginInRange(*origin))
        return CheckFail(cs, e.line,
                         "origin must be three numbers in " + std::to_string(LEVEL_COORD_MIN) +
                             ".." + std::to_string(LEVEL_COORD_MAX));
    const std::string *classname = FindKey(e.keys, "classname");
    if (!classname || classname->empty()) return CheckFail(cs, e.line, "entity has no classname");
    if (*classname == "worldspawn")
        return CheckFail(cs, e.line, "worldspawn keys belong in the worldspawn block");
    if (!e.brush) {
        // ParseBlock already refuses this in text, so the test serves descriptions built in code.
        if (!e.boxes.empty())
            return CheckFail(cs, e.line, "a point entity has no boxes (use a brush block)");
        return true;
    }
    // Level_EntityText appends a model key to each brush entity, so one given here would appear
    // twice.
    if (FindKey(e.keys, "model"))
        return CheckFail(cs, e.line, "a brush entity's model key is set by the compiler");
    if (e.boxes.empty()) return CheckFail(cs, e.line, "brush entity has no boxes");
    for (const LevelBox &b : e.boxes)
        if (!CheckBox(cs, b)) return false;
    return true;
}

} // namespace

// Stops at the first problem, so *error describes one item and is left untouched on success. It is
// the gate for text and for code-built descriptions alike, and later stages rely on what it
// guarantees.
bool ValidateLevel(const LevelDescription &desc, std::string_view file_name, std::string *error)
{
    CheckState cs{file_name, error};
    if (desc.world_boxes.empty()) return CheckFail(cs, 0, "the world has no boxes");
    for (const LevelBox &b : desc.world_boxes)
        if (!CheckBox(cs, b)) return false;
    if (!CheckKeys(cs, 0, desc.worldspawn)) return false;
    // A classname of worldspawn is allowed although redundant; Level_EntityText writes its own and
    // skips this one.
    const std::string *classname = FindKey(desc.worldspawn, "classname");
    if (classname && *classname != "worldspawn")
        return CheckFail(cs, 0, "the worldspawn block's classname must be worldspawn");
    int brushes = 0;
    for (const LevelEntity &e : desc.entities) {
        if (!CheckEntity(cs, e)) return false;
        // The counter moves only for brush entities, thanks to the short-circuit: the 254th passes
        // and the 255th fails.
        if (e.brush && ++brushes > LEVEL_MAX_BRUSH_ENTITIES)
            return CheckFail(cs, e.line,
                             "more than " + std::to_string(LEVEL_MAX_BRUSH_ENTITIES) +
                                 " brush entities");
    }
    return true;
}

// Checks syntax while reading and meaning at the end, so a syntax error anywhere is reported
// before a bad box on an earlier line.
bool ParseLevel(std::string_view text, std::string_view file_name, LevelDescription *out,
                std::string *error)
{
    *out = LevelDescription{};
    ParseState ps;
    ps.text = text;
    ps.file_name = file_name;
    ps.error = error;
    bool seen_world = false;
    for (;;) {
        Token t = NextToken(ps);
        // Must come before the END test, because a failed token also has kind END and would
        // otherwise look like a normal end of the text.
        if (ps.failed) return false;
        if (t.kind == TokenKind::END) break;
        if (!ParseStatement(ps, t, out, &seen_world)) return false;
    }
    return ValidateLevel(*out, file_name, error);
}

// ---- Builder ----

LevelBox Level_MakeBox(int32_t contents, std::initializer_list<int32_t> mins,
                       std::initializer_list<int32_t> maxs)
{
    // Zeroed first, so coordinates missing from a short list are 0; values beyond the third are
    // ignored.
    LevelBox b{};
    b.contents = contents;
    int i = 0;
    for (int32_t v : mins)
        if (i < 3) b.mins[i++] = v;
    i = 0;
    for (int32_t v : maxs)
        if (i < 3) b.maxs[i++] = v;
    return b;
}

// Like the other builder calls it checks nothing; a bad or repeated key surfaces when CompileLevel
// validates.
LevelBuilder &LevelBuilder::World(const std::string &key, const std::string &value)
{
    desc.worldspawn.emplace_back(key, value);
    return *this;
}

LevelBuilder &LevelBuilder::Box(int32_t contents, std::initializer_list<int32_t> mins,
                                std::initializer_list<int32_t> maxs)
{
    desc.world_boxes.push_back(Level_MakeBox(contents, mins, maxs));
    return *this;
}

LevelBuilder &LevelBuilder::Room(std::initializer_list<int32_t> mins,
                                 std::initializer_list<int32_t> maxs, int32_t thickness)
{
    LevelBox open = Level_MakeBox(CONTENTS_SOLID, mins, maxs);
    // For an open box 0..64 on each axis and thickness 16, the x slabs span 0..64 in y and z, the
    // y slabs span -16..80 in x, and the z slabs span -16..80 in both x and y. Edges and corners
    // are thus closed without any two slabs overlapping.
    for (int axis = 0; axis < 3; axis++) {
        for (int side = 0; side < 2; side++) {
            LevelBox slab = open;
            // Slabs on later axes cover the edges of earlier ones.
            for (int other = 0; other < axis; other++) {
                slab.mins[other] -= thickness;
                slab.maxs[other] += thickness;
            }
            if (side == 0) {
                slab.maxs[axis] = open.mins[axis];
                slab.mins[axis] = open.mins[axis] - thickness;
            } else {
                slab.mins[axis] = open.maxs[axis];
                slab.maxs[axis] = open.maxs[axis] + thickness;
            }
            desc.world_boxes.push_back(slab);
        }
    }
    return *this;
}

LevelBuilder &LevelBuilder::Entity(LevelKeys keys)
{
    LevelEntity e;
    e.keys = std::move(keys);
    desc.entities.push_back(std::move(e));
    return *this;
}

LevelBuilder &LevelBuilder::Brush(LevelKeys keys, std::vector<LevelBox> boxes)
{
    LevelEntity e;
    e.keys = std::move(keys);
    // Set even if boxes is empty, so that ValidateLevel reports a brush entity without boxes and
    // does not take it for a point entity.
    e.brush = true;
    e.boxes = std::move(boxes);
    desc.entities.push_back(std::move(e));
    return *this;
}
