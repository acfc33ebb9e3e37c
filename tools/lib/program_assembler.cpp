/*
 * Assembles the text form of a program into its tables of definitions, functions, statements,
 * globals and strings. Run lexes each line once: declarations take effect as they are read, while
 * function statements and initial values are only stored. After the text, the stored statements
 * are emitted function by function and then the initial values are applied, so both may name
 * functions that come later in the text. Finish turns the collected names and strings into numbers
 * last. An error is recorded once through error_state, after which steps return harmless values
 * until Run stops.
 */
#include "program_assembler.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "progs/opcodes.h"

namespace
{

constexpr int MAX_GLOBAL_SLOTS = 32768; // statement operands address slots below this
// Field slots are kept in uint16_t, which holds 0 to 65535.
constexpr int MAX_FIELD_SLOTS = 65536;
constexpr int MAX_BUILTIN = 82;
// The shared definition name of constants. They are not entered in globals_, so many may carry it
// without clashing.
const char *const CONSTANT_NAME = "IMMEDIATE";

// Indexed by type number: Cursor::Type returns the position of the matching word as the type, so
// the order must follow the ev_ values.
const char *const type_names[PROGRAM_TYPE_COUNT] = {"void",   "string", "float",    "vector",
                                                    "entity", "field",  "function", "pointer"};

// ---------------------------------------------------------------- tokens

enum TokenKind { TK_IDENT, TK_NUMBER, TK_RAW, TK_STRING, TK_VECTOR, TK_SLOT, TK_PUNCT };

// Which members count depends on kind: num for TK_NUMBER, vec for TK_VECTOR, raw for TK_RAW and
// TK_SLOT, and text for names, punctuation and strings. Numbers also keep their spelling in text.
struct Token {
    TokenKind kind;
    std::string text; // identifier, punctuation, the string's bytes, or the number as written
    float num = 0;
    float vec[3] = {0, 0, 0};
    uint32_t raw = 0; // TK_RAW bits, TK_SLOT slot number
};

struct Line {
    int number;
    std::vector<Token> tokens;
};

// The first error of a run; later ones are consequences of it. Every failing
// step records here and returns a harmless value, and the line loop stops.
struct ErrorState {
    bool failed = false;
    std::string message;
    // Points at the assembler's line_, so that Fail can note the line without being given it.
    const int *current_line = nullptr;
    int line = 0;
};
// Set only while Assembler::Run is working, and it points at a local of that call. Fail and Failed
// must not be called at other times, and two runs must not overlap.
ErrorState *error_state = nullptr;

void Fail(const std::string &message)
{
    if (!error_state->failed) {
        error_state->failed = true;
        error_state->message = message;
        error_state->line = error_state->current_line ? *error_state->current_line : 0;
    }
}
bool Failed()
{
    return error_state->failed;
}

// Cursor::Next returns a reference, so the token it hands out at the end of a line needs static
// storage. Its empty text matches no punctuation the parser asks for.
const Token dummy_token{TK_PUNCT, "", 0, {0, 0, 0}, 0};

bool IsIdentStart(char c)
{
    // The cast matters: isalpha is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    return std::isalpha(uint8_t(c)) || c == '_';
}
bool IsIdentChar(char c)
{
    return std::isalnum(uint8_t(c)) || c == '_';
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A decimal number at text[*i]: optional sign, digits, fraction, exponent.
bool LexNumber(const std::string &text, size_t *i, float *value, std::string *written)
{
    size_t start = *i, j = *i;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) j++;
    size_t digits = 0;
    while (j < text.size() && std::isdigit(uint8_t(text[j])))
        j++, digits++;
    if (j < text.size() && text[j] == '.') {
        j++;
        while (j < text.size() && std::isdigit(uint8_t(text[j])))
            j++, digits++;
    }
    // Digits on both sides of the point are counted together, so 5. and .5 are numbers while a
    // lone point or sign is not. On failure *i has not moved, and callers then try inf and nan.
    if (digits == 0) return false;
    if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        // The exponent is taken only when a digit follows it. In 3e the number ends after the 3,
        // and the e is left for the next token.
        size_t k = j + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) k++;
        if (k < text.size() && std::isdigit(uint8_t(text[k]))) {
            while (k < text.size() && std::isdigit(uint8_t(text[k])))
                k++;
            j = k;
        }
    }
    *written = text.substr(start, j - start);
    *value = std::strtof(written->c_str(), nullptr);
    *i = j;
    return true;
}

// The special values the disassembler may print for a float.
bool LexSpecialFloat(const std::string &word, float *value)
{
    if (word == "inf" || word == "+inf")
        *value = INFINITY;
    else if (word == "-inf")
        *value = -INFINITY;
    else if (word == "nan")
        *value = NAN;
    else
        return false;
    return true;
}

// Reads from the opening quote at text[*i] and moves *i past the closing one. On failure *i stays
// where it was, so LexLine has to stop instead of reading the same quote again.
std::string LexString(const std::string &text, size_t *i)
{
    std::string out;
    size_t j = *i + 1;
    for (;;) {
        if (j >= text.size()) return Fail("unterminated string"), std::string();
        char c = text[j++];
        if (c == '"') break;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (j >= text.size()) return Fail("unterminated string"), std::string();
        char e = text[j++];
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            // Exactly two digits are read, so a character after them is never taken into the
            // escape: \x41b is the two characters Ab.
            int hi = j < text.size() ? HexDigit(text[j]) : -1;
            int lo = j + 1 < text.size() ? HexDigit(text[j + 1]) : -1;
            if (hi < 0 || lo < 0) return Fail("\\x needs two hexadecimal digits"), std::string();
            out += char(hi * 16 + lo);
            j += 2;
            break;
        }
        default:
            return Fail(std::string("unknown escape \\") + e), std::string();
        }
    }
    // Strings are stored with a NUL behind them, so one inside would end the string early for a
    // reader. The \x00 escape is one way such a byte could get here.
    if (out.find('\0') != std::string::npos)
        return Fail("a string cannot hold a NUL byte"), std::string();
    *i = j;
    return out;
}

// Reads from the opening quote at text[*i] and moves *i past the closing one only when three
// components were found. Components are plain numbers or one of inf, -inf, +inf and nan.
void LexVector(const std::string &text, size_t *i, Token *t)
{
    size_t j = *i + 1;
    for (int k = 0; k < 3; k++) {
        // Only blanks separate components, not tabs, and they are not demanded: '1-2-3' reads as
        // 1, -2, 3 negated, because a sign ends the number before it.
        while (j < text.size() && text[j] == ' ')
            j++;
        std::string written;
        if (!LexNumber(text, &j, &t->vec[k], &written)) {
            size_t w = j;
            while (w < text.size() &&
                   (std::isalpha(uint8_t(text[w])) || text[w] == '+' || text[w] == '-'))
                w++;
            if (!LexSpecialFloat(text.substr(j, w - j), &t->vec[k]))
                return Fail("a vector is written 'x y z' with three numbers");
            j = w;
        }
    }
    while (j < text.size() && text[j] == ' ')
        j++;
    if (j >= text.size() || text[j] != '\'')
        return Fail("a vector is written 'x y z' with three numbers");
    *i = j + 1;
}

std::vector<Token> LexLine(const std::string &text)
{
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        // Strings are consumed whole further down, so a semicolon or // inside quotes does not
        // start a comment.
        if (c == ';' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/')) break;
        Token t{};
        if (c == '"') {
            t.kind = TK_STRING;
            t.text = LexString(text, &i);
        } else if (c == '\'') {
            t.kind = TK_VECTOR;
            LexVector(text, &i, &t);
        } else if (c == '@') {
            size_t j = i + 1;
            uint32_t n = 0;
            // Stopping once n has seven digits keeps it from wrapping. A value of 1000000 or more
            // is already beyond both slot limits, so the allocators and operand checks refuse it.
            while (j < text.size() && std::isdigit(uint8_t(text[j])) && n < 1000000)
                n = n * 10 + uint32_t(text[j++] - '0');
            if (j == i + 1) return Fail("@ must be followed by a slot number"), tokens;
            t.kind = TK_SLOT;
            t.raw = n;
            i = j;
        } else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            size_t j = i + 2;
            uint64_t n = 0;
            // n has 64 bits and the loop stops as soon as it exceeds 32 bits, so it cannot wrap:
            // 0x100000000 ends with n one above the limit and is refused below.
            while (j < text.size() && HexDigit(text[j]) >= 0 && n <= 0xffffffffu)
                n = n * 16 + uint64_t(HexDigit(text[j++]));
            if (j == i + 2 || n > 0xffffffffu) return Fail("bad hexadecimal value"), tokens;
            t.kind = TK_RAW;
            t.raw = uint32_t(n);
            i = j;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '>') {
            // Tested ahead of numbers, since the minus of an arrow would otherwise be taken for a
            // sign.
            t.kind = TK_PUNCT;
            t.text = "->";
            i += 2;
        } else if (std::isdigit(uint8_t(c)) || c == '.' || c == '+' || c == '-') {
            if (!LexNumber(text, &i, &t.num, &t.text)) {
                // LexNumber refuses a sign followed by letters, so -inf and +inf are picked up
                // here as the sign plus the letters after it.
                size_t w = i + 1;
                while (w < text.size() && std::isalpha(uint8_t(text[w])))
                    w++;
                if (!LexSpecialFloat(text.substr(i, w - i), &t.num))
                    return Fail(std::string("unexpected '") + c + "'"), tokens;
                t.text = text.substr(i, w - i);
                i = w;
            }
            t.kind = TK_NUMBER;
        } else if (IsIdentStart(c)) {
            size_t j = i;
            while (j < text.size() && IsIdentChar(text[j]))
                j++;
            t.text = text.substr(i, j - i);
            i = j;
            // The words inf and nan become numbers, which means that nothing can be declared under
            // these names.
            if (LexSpecialFloat(t.text, &t.num))
                t.kind = TK_NUMBER;
            else
                t.kind = TK_IDENT;
        } else if (std::strchr(",()=:", c)) {
            t.kind = TK_PUNCT;
            t.text = std::string(1, c);
            i++;
        } else {
            char shown[8];
            std::snprintf(shown, sizeof(shown), "%c", std::isprint(uint8_t(c)) ? c : '?');
            return Fail(std::string("unexpected '") + shown + "'"), tokens;
        }
        if (Failed()) break; // a sub-lexer stopped without consuming its text
        tokens.push_back(t);
    }
    return tokens;
}

// ---------------------------------------------------------------- the assembler

struct GlobalSymbol {
    uint16_t slot;
    uint8_t type;
    bool any_type; // the return and parameter slots hold values of any type
};

struct FieldSymbol {
    uint16_t slot;
    uint8_t type;
};

struct ConstantKey {
    uint8_t type;
    // Floats are compared by their bits. That keeps 0 and -0 apart as two constants and gives NaN
    // a stable place in the order, which comparing as floats would not.
    uint32_t bits[3];
    std::string text;
    bool operator<(const ConstantKey &o) const
    {
        return std::tie(type, bits[0], bits[1], bits[2], text) <
               std::tie(o.type, o.bits[0], o.bits[1], o.bits[2], o.text);
    }
};

struct Initializer {
    // Kept because the value is applied after the whole text has been read, when line_ has moved
    // on.
    int line;
    uint16_t slot;
    int type; // -1: take the literal's own type (a raw slot target)
    Token value;
};

struct FunctionBody {
    int index; // into functions_
    std::map<std::string, GlobalSymbol> locals;
    std::map<std::string, int> labels; // statement offset within the function
    std::vector<Line> lines;
    // The number of statements that the stored lines will emit, worked out while reading. Labels
    // take their offsets from it before anything is emitted, so it must agree with EmitStatement.
    int statement_count = 0;
    int start_line = 0;
    int end_line = 0;
};

// Good for one Run: the symbol tables keep what a run added, and Finish moves image_ away. Slots,
// function indices and definitions are given out in text order, so changing the order of steps
// changes the resulting program.
class Assembler
{
  public:
    // Functions record the source's base name unless a "source" line says otherwise.
    explicit Assembler(const std::string &file_name)
        : file_name_(file_name), source_(file_name.substr(file_name.find_last_of('/') + 1))
    {
    }

    bool Run(const std::string &text, ProgramImage *image, std::string *error);

  private:
    // Pass 1: declarations, in text order.
    void Prelude();
    void TopLevel(const Line &line);
    void FunctionLine(const Line &line);
    void EndFunction();
    // Pass 2: statements and initial values.
    void EmitFunction(FunctionBody &body);
    void EmitStatement(FunctionBody &body, const Line &line, int first);
    void ApplyInitializer(const Initializer &init);
    void Finish(ProgramImage *image);

    uint16_t AllocGlobal(int size, std::optional<uint32_t> at);
    uint16_t AllocField(int size, std::optional<uint32_t> at);
    void AddGlobalDef(const std::string &name, int type, uint16_t slot, bool save);
    uint16_t DeclareGlobal(const std::string &name, int type, std::optional<uint32_t> at, bool save,
                           bool any_type);
    void DeclareField(const std::string &name, int type, std::optional<uint32_t> at);
    void DeclareLocal(FunctionBody &body, const std::string &name, int type,
                      std::optional<uint32_t> at);
    void SetSlot(uint16_t slot, uint32_t value);
    uint16_t Constant(const ConstantKey &key, std::optional<uint32_t> at, bool reuse);
    ConstantKey LiteralKey(const Token &t, int type);
    std::pair<uint16_t, int> Operand(const FunctionBody &body, const Token &t, int expected,
                                     const char *what);
    uint16_t Branch(const FunctionBody &body, const Token &t, int here);
    void CoverRead(uint16_t slot, int expected);
    void Emit(uint16_t op, uint16_t a, uint16_t b, uint16_t c);
    int StringNumber(const std::string &text);

    std::string file_name_;
    std::string source_;
    // Fail reads this through error_state, so each pass sets it before working on a line.
    int line_ = 0;

    ProgramImage image_;
    // These run parallel to the definition tables in image_: entry i names definition i. The
    // tables hold 0 as name until Finish, so an entry must be added to both at once.
    std::vector<std::string> globaldef_names_, fielddef_names_;
    std::vector<std::pair<std::string, std::string>> function_names_; // name, file
    std::map<std::string, GlobalSymbol> globals_;
    std::map<std::string, FieldSymbol> fields_;
    std::map<std::string, int> function_index_;
    std::map<uint16_t, uint32_t> values_;
    // Slots that were given a value, whether bits or a string. It is what catches two values for
    // one slot, also when two declarations overlap.
    std::set<uint16_t> initialised_;
    // The texts wait here because a string's number is known only once Finish has placed the names
    // before it.
    std::map<uint16_t, std::string> string_values_;
    std::map<ConstantKey, uint16_t> constants_;
    std::vector<Initializer> initializers_;
    std::vector<FunctionBody> bodies_;
    // The function being read, or null at top level. It points into bodies_, which grows only on a
    // function line, and that is handled only while no function is open, so the pointer stays
    // valid.
    FunctionBody *current_ = nullptr;
    std::set<uint16_t> current_params_;
    int current_parm_start_ = 0;
    // One past the highest slot that the current function's parameters and locals use; EndFunction
    // derives the locals count from it.
    int current_span_end_ = 0;
    std::optional<int32_t> current_locals_;
    // One past the highest slot given out so far, and the next one handed out automatically.
    int next_global_ = 0;
    int next_field_ = 0;
    int min_globals_ = 0;
    std::string strings_;
    std::map<std::string, int> string_numbers_;
};

// Cursor over one line's tokens.
class Cursor
{
  public:
    // Keeps a reference to the line's tokens, so the line must outlive the cursor.
    explicit Cursor(const Line &line) : tokens_(line.tokens) {}
    bool AtEnd() const { return pos_ >= tokens_.size(); }
    const Token *Peek() const { return AtEnd() ? nullptr : &tokens_[pos_]; }
    bool PeekPunct(const char *p) const
    {
        return !AtEnd() && tokens_[pos_].kind == TK_PUNCT && tokens_[pos_].text == p;
    }
    bool PeekIdent(const char *word) const
    {
        return !AtEnd() && tokens_[pos_].kind == TK_IDENT && tokens_[pos_].text == word;
    }
    // At the end of the line this fails without advancing, so loops that wait for a closing token
    // must also test Failed.
    const Token &Next(const char *what)
    {
        if (AtEnd()) return Fail(std::string("expected ") + what), dummy_token;
        return tokens_[pos_++];
    }
    std::string Ident(const char *what)
    {
        const Token &t = Next(what);
        if (t.kind != TK_IDENT) return Fail(std::string("expected ") + what), std::string();
        return t.text;
    }
    void Punct(const char *p)
    {
        const Token &t = Next((std::string("'") + p + "'").c_str());
        if (t.kind != TK_PUNCT || t.text != p) return Fail(std::string("expected '") + p + "'");
    }
    bool TakePunct(const char *p)
    {
        if (!PeekPunct(p)) return false;
        pos_++;
        return true;
    }
    // Takes an optional @slot. Any other token is left in place for the caller, and no error is
    // recorded.
    std::optional<uint32_t> Slot()
    {
        if (AtEnd() || tokens_[pos_].kind != TK_SLOT) return std::nullopt;
        return tokens_[pos_++].raw;
    }
    int Type()
    {
        std::string word = Ident("a type");
        for (int i = 0; i < PROGRAM_TYPE_COUNT; i++)
            if (word == type_names[i]) return i;
        return Fail("unknown type " + word), int(ev_float);
    }
    int32_t Integer(const char *what)
    {
        const Token &t = Next(what);
        // The limit keeps the cast to int32_t defined. NaN is refused by the first comparison, as
        // it differs even from its own truncation, and infinity by the last.
        if (t.kind != TK_NUMBER || t.num != std::trunc(t.num) || std::fabs(t.num) > 1e9f)
            return Fail(std::string("expected ") + what), 0;
        return int32_t(t.num);
    }
    void End()
    {
        if (!AtEnd()) return Fail("unexpected text at the end of the line");
    }

  private:
    const std::vector<Token> &tokens_;
    size_t pos_ = 0;
};

uint32_t FloatBits(float f)
{
    return std::bit_cast<uint32_t>(f);
}

// Gives -1 for types without a store of their own here, which includes void and pointer, and for
// the -1 that Operand reports for a raw slot.
int StoreOpcode(int type)
{
    switch (type) {
    case ev_float:
        return OP_STORE_F;
    case ev_vector:
        return OP_STORE_V;
    case ev_string:
        return OP_STORE_S;
    case ev_entity:
        return OP_STORE_ENT;
    case ev_field:
        return OP_STORE_FLD;
    case ev_function:
        return OP_STORE_FNC;
    default:
        return -1;
    }
}

// Without a wanted slot the next one is used. A wanted slot may lie anywhere below the limit and
// may overlap earlier ones. With 100 as the next slot, three slots at 200 move it to 203 and leave
// 100 to 199 undeclared; one slot at 50 leaves it at 100.
uint16_t Assembler::AllocGlobal(int size, std::optional<uint32_t> at)
{
    uint32_t slot = at ? *at : uint32_t(next_global_);
    if (slot + uint32_t(size) > uint32_t(MAX_GLOBAL_SLOTS))
        return Fail("global slots exhausted (at most 32768)"), uint16_t(0);
    next_global_ = std::max(next_global_, int(slot) + size);
    return uint16_t(slot);
}

uint16_t Assembler::AllocField(int size, std::optional<uint32_t> at)
{
    uint32_t slot = at ? *at : uint32_t(next_field_);
    if (slot + uint32_t(size) > uint32_t(MAX_FIELD_SLOTS))
        return Fail("field slots exhausted (at most 65536)"), uint16_t(0);
    next_field_ = std::max(next_field_, int(slot) + size);
    return uint16_t(slot);
}

// The name stays 0 here and is filled in by Finish from the parallel list.
void Assembler::AddGlobalDef(const std::string &name, int type, uint16_t slot, bool save)
{
    image_.globaldefs.push_back({uint16_t(type | (save ? DEF_SAVEGLOBAL : 0)), slot, 0});
    globaldef_names_.push_back(name);
}

uint16_t Assembler::DeclareGlobal(const std::string &name, int type, std::optional<uint32_t> at,
                                  bool save, bool any_type)
{
    if (globals_.count(name)) return Fail(name + " is already defined"), uint16_t(0);
    uint16_t slot = AllocGlobal(ProgramTypeSize(type), at);
    globals_[name] = {slot, uint8_t(type), any_type};
    AddGlobalDef(name, type, slot, save);
    // The components get symbols and definitions of their own over the same slots: a vector v at
    // slot 40 also declares v_x at 40, v_y at 41 and v_z at 42, all of type float.
    if (type == ev_vector) {
        static const char *const axis[3] = {"_x", "_y", "_z"};
        for (int i = 0; i < 3; i++) {
            globals_[name + axis[i]] = {uint16_t(slot + i), ev_float, any_type};
            AddGlobalDef(name + axis[i], ev_float, uint16_t(slot + i), save);
        }
    }
    return slot;
}

// A slot takes one value at most, so a second one is an error even if it is equal.
void Assembler::SetSlot(uint16_t slot, uint32_t value)
{
    if (!initialised_.insert(slot).second)
        return Fail("slot " + std::to_string(slot) + " already has a value");
    values_[slot] = value;
}

// A field: its field definition(s), and a global of type field holding its slot
// (one per vector component too), so that code names it as an operand.
void Assembler::DeclareField(const std::string &name, int type, std::optional<uint32_t> at)
{
    if (type == ev_void) return Fail("a field cannot be void");
    // Both tables are checked, because the field's name is also declared as a global below.
    if (fields_.count(name) || globals_.count(name)) return Fail(name + " is already defined");
    uint16_t slot = AllocField(ProgramTypeSize(type), at);
    fields_[name] = {slot, uint8_t(type)};
    image_.fielddefs.push_back({uint16_t(type), slot, 0});
    fielddef_names_.push_back(name);
    uint16_t g = DeclareGlobal(name, ev_field, std::nullopt, false, false);
    // The value of this global is the field's slot number, not the content of a field. For a
    // vector field the global for its _x part holds the same number as the one for the whole.
    SetSlot(g, slot);
    if (type == ev_vector) {
        static const char *const axis[3] = {"_x", "_y", "_z"};
        for (int i = 0; i < 3; i++) {
            std::string part = name + axis[i];
            if (fields_.count(part) || globals_.count(part))
                return Fail(part + " is already defined");
            fields_[part] = {uint16_t(slot + i), ev_float};
            image_.fielddefs.push_back({ev_float, uint16_t(slot + i), 0});
            fielddef_names_.push_back(part);
            uint16_t gp = DeclareGlobal(part, ev_field, std::nullopt, false, false);
            SetSlot(gp, uint32_t(slot + i));
        }
    }
}

// Locals take ordinary global slots, but their names go into the body's own table. Two functions
// may therefore use the same name, and Operand finds a local before a global it hides.
void Assembler::DeclareLocal(FunctionBody &body, const std::string &name, int type,
                             std::optional<uint32_t> at)
{
    if (type == ev_void) return Fail("a local cannot be void");
    if (body.locals.count(name)) return Fail(name + " is already defined in this function");
    uint16_t slot = AllocGlobal(ProgramTypeSize(type), at);
    body.locals[name] = {slot, uint8_t(type), false};
    AddGlobalDef(name, type, slot, false);
    if (type == ev_vector) {
        static const char *const axis[3] = {"_x", "_y", "_z"};
        for (int i = 0; i < 3; i++) {
            body.locals[name + axis[i]] = {uint16_t(slot + i), ev_float, false};
            AddGlobalDef(name + axis[i], ev_float, uint16_t(slot + i), false);
        }
    }
    current_span_end_ = std::max(current_span_end_, int(slot) + ProgramTypeSize(type));
}

// The return value and parameter slots, then the system globals and the fixed
// fields at their fixed slots. Every program starts with these.
void Assembler::Prelude()
{
    // Entry 0 of the tables is a placeholder, so declared functions are numbered from 1 and
    // emitted code starts at statement 1.
    image_.globaldefs.push_back({ev_void, 0, 0});
    globaldef_names_.push_back("");
    image_.fielddefs.push_back({ev_void, 0, 0});
    fielddef_names_.push_back("");
    image_.statements.push_back({0, 0, 0, 0});
    image_.functions.push_back({});
    function_names_.push_back({"", ""});
    next_global_ = RESERVED_GLOBALS;
    DeclareGlobal("return", ev_vector, OFS_RETURN, false, true);
    for (int i = 0; i < MAX_PARMS; i++)
        DeclareGlobal("parm" + std::to_string(i), ev_vector, uint32_t(OFS_PARM(i)), false, true);
    // Set before the fields are declared: the globals that hold the fixed fields' slots are
    // allocated automatically and must start after the system globals. Their order in
    // program_fixed_fields therefore decides their slots, and those of the globals declared after
    // them.
    next_global_ = SYSTEM_GLOBALS_END;
    for (const auto &g : program_system_globals)
        DeclareGlobal(g.name, g.type, g.slot, false, false);
    // Lets the first field of the text that names no slot follow the fixed ones.
    next_field_ = FIXED_FIELDS_END;
    for (const auto &f : program_fixed_fields)
        DeclareField(f.name, f.type, f.slot);
}

// Handles one declaration, chosen by its first word. Tables may already have changed when a later
// token proves wrong; that does no harm, since a failed run never reaches Finish.
void Assembler::TopLevel(const Line &line)
{
    Cursor c(line);
    std::string word = c.Ident("a declaration");
    if (word == "source") {
        const Token &t = c.Next("a file name");
        if (t.kind != TK_STRING) return Fail("source needs a quoted file name");
        // Applies to the functions and builtins that follow, until the next source line; those
        // already declared keep the file they were given.
        source_ = t.text;
        c.End();
    } else if (word == "global") {
        bool save = false;
        if (c.PeekIdent("save")) {
            c.Ident("save");
            save = true;
        }
        int type = c.Type();
        if (type == ev_void) return Fail("a global cannot be void");
        std::string name = c.Ident("a name");
        std::optional<uint32_t> at = c.Slot();
        uint16_t slot = DeclareGlobal(name, type, at, save, false);
        // Queued and not applied yet, so that a global of type function can start as a function
        // declared further down.
        if (c.TakePunct("=")) initializers_.push_back({line.number, slot, type, c.Next("a value")});
        c.End();
    } else if (word == "field") {
        int type = c.Type();
        std::string name = c.Ident("a name");
        DeclareField(name, type, c.Slot());
        c.End();
    } else if (word == "const") {
        int type = c.Type();
        const Token &value = c.Next("a value");
        std::optional<uint32_t> at = c.Slot();
        c.End();
        // With reuse off, each const line gets a definition of its own, even for a repeated value.
        // Statements are emitted after all declarations, so a literal in code finds a matching
        // const anywhere in the text.
        Constant(LiteralKey(value, type), at, false);
    } else if (word == "set") {
        const Token &target = c.Next("a global or @slot");
        Initializer init{line.number, 0, -1, {}};
        if (target.kind == TK_SLOT) {
            if (target.raw >= uint32_t(MAX_GLOBAL_SLOTS)) return Fail("slot out of range");
            init.slot = uint16_t(target.raw);
            // Makes the globals table reach this slot. Only one slot is counted because the
            // value's type is not yet settled; ApplyInitializer extends this for a vector.
            next_global_ = std::max(next_global_, int(target.raw) + 1);
        } else if (target.kind == TK_IDENT && globals_.count(target.text)) {
            init.slot = globals_[target.text].slot;
            init.type = globals_[target.text].type;
        } else {
            return Fail("set needs a declared global or @slot");
        }
        c.Punct("=");
        init.value = c.Next("a value");
        c.End();
        initializers_.push_back(init);
    } else if (word == "builtin") {
        std::string name = c.Ident("a name");
        int32_t number = c.Integer("a builtin number");
        if (number < 1 || number > MAX_BUILTIN)
            return Fail("builtin number must be 1.." + std::to_string(MAX_BUILTIN));
        program_function_t f{};
        // A negative first statement marks a builtin: number 7 is stored as -7. Functions with
        // code get a positive one in EmitFunction.
        f.first_statement = -number;
        if (c.TakePunct("(")) {
            // Failed is tested as well, because on a line that ends early the closing parenthesis
            // never comes.
            while (!c.TakePunct(")") && !Failed()) {
                if (f.num_parms > 0) c.Punct(",");
                if (f.num_parms == MAX_PARMS) return Fail("at most 8 parameters");
                int type = c.Type();
                if (type == ev_void) return Fail("a parameter cannot be void");
                f.parm_size[f.num_parms++] = uint8_t(ProgramTypeSize(type));
            }
        }
        if (std::optional<uint32_t> at = c.Slot()) f.parm_start = int32_t(*at);
        if (c.PeekIdent("locals")) {
            c.Ident("locals");
            f.locals = c.Integer("a count");
        }
        c.End();
        // The index is the function's place in the table, and the global declared under its name
        // holds that index. Code calls a function by naming this global.
        int index = int(image_.functions.size());
        uint16_t g = DeclareGlobal(name, ev_function, std::nullopt, false, false);
        SetSlot(g, uint32_t(index));
        function_index_[name] = index;
        image_.functions.push_back(f);
        function_names_.push_back({name, source_});
    } else if (word == "function") {
        std::string name = c.Ident("a name");
        int index = int(image_.functions.size());
        uint16_t g = DeclareGlobal(name, ev_function, std::nullopt, false, false);
        SetSlot(g, uint32_t(index));
        function_index_[name] = index;
        image_.functions.push_back({});
        function_names_.push_back({name, source_});
        bodies_.push_back({});
        current_ = &bodies_.back();
        current_->index = index;
        current_->start_line = line.number;
        // Read after the function's own global has taken its slot, so the parameters start behind
        // it. With that global at 300, a vector and a float parameter take 301 to 303 and 304.
        current_parm_start_ = next_global_;
        current_span_end_ = next_global_;
        current_locals_.reset();
        // The reference stays valid through the loop below, which adds definitions but no
        // functions.
        program_function_t &f = image_.functions.back();
        c.Punct("(");
        bool first_param = true;
        while (!c.TakePunct(")") && !Failed()) {
            if (f.num_parms > 0) c.Punct(",");
            if (f.num_parms == MAX_PARMS) return Fail("at most 8 parameters");
            int type = c.Type();
            std::string pname = c.Ident("a parameter name");
            std::optional<uint32_t> at = c.Slot();
            if (type == ev_void) return Fail("a parameter cannot be void");
            // A fixed slot for the first parameter moves the start of the parameter area there;
            // fixed slots on later parameters do not.
            if (first_param && at) current_parm_start_ = int(*at);
            first_param = false;
            DeclareLocal(*current_, pname, type, at);
            f.parm_size[f.num_parms++] = uint8_t(ProgramTypeSize(type));
        }
        f.parm_start = current_parm_start_;
        // A slot written after the parameter list overrides the start found above, whatever the
        // parameters said.
        if (std::optional<uint32_t> at = c.Slot()) f.parm_start = int32_t(*at);
        if (c.PeekIdent("locals")) {
            c.Ident("locals");
            // A written count replaces the one EndFunction would work out.
            current_locals_ = c.Integer("a count");
        }
        c.End();
    } else if (word == "end") {
        return Fail("end without function");
    } else {
        return Fail("unknown declaration " + word);
    }
}

// Reads one line inside a function. Labels, locals and end take effect at once; a statement is
// only checked for a known opcode, counted and stored for EmitFunction.
void Assembler::FunctionLine(const Line &line)
{
    Cursor c(line);
    const Token &first = c.Next("a statement");
    // The colon is looked for first, so a label may share its name with an opcode or with a word
    // such as end.
    if (first.kind == TK_IDENT && c.PeekPunct(":")) {
        c.Punct(":");
        c.End();
        // A label stands for the number of statements before it, which is the offset of the
        // statement that follows.
        if (!current_->labels.emplace(first.text, current_->statement_count).second)
            return Fail("label " + first.text + " is already defined");
        return;
    }
    if (first.kind != TK_IDENT) return Fail("expected a statement");
    if (first.text == "end") {
        c.End();
        current_->end_line = line.number;
        EndFunction();
        return;
    }
    if (first.text == "local") {
        int type = c.Type();
        std::string name = c.Ident("a name");
        DeclareLocal(*current_, name, type, c.Slot());
        c.End();
        return;
    }
    // Must match what EmitStatement emits, or later labels point to the wrong place. For call f,
    // a, b -> r there are two commas and an arrow, so 1 + 3 = 4: two argument stores, the call and
    // the store of the result.
    int count = 1;
    if (first.text == "call") {
        // One store per argument, the call, and a store of the result.
        for (const Token &t : line.tokens)
            if (t.kind == TK_PUNCT && (t.text == "," || t.text == "->")) count++;
    } else if (first.text != "raw" && Opcode_FromMnemonic(first.text.c_str()) < 0) {
        // Refused here, so that EmitStatement can index opcode_table without checking again.
        return Fail("unknown opcode " + first.text);
    }
    current_->lines.push_back(line);
    current_->statement_count += count;
}

void Assembler::EndFunction()
{
    program_function_t &f = image_.functions[size_t(current_->index)];
    // The count covers parameters and locals together. Parameters in 301 to 304 and a float local
    // in 305 give an end of 306, and 306 - 301 = 5.
    f.locals =
        current_locals_ ? *current_locals_ : std::max(0, current_span_end_ - int(f.parm_start));
    current_ = nullptr;
}

ConstantKey Assembler::LiteralKey(const Token &t, int type)
{
    ConstantKey key{uint8_t(type), {0, 0, 0}, ""};
    // Raw bits are taken for one-slot types only. The marker text gives 0x3f800000 as a float a
    // key different from that of the literal 1, although the bits are equal, so the two do not
    // share a slot.
    if (t.kind == TK_RAW && ProgramTypeSize(type) == 1 && type != ev_void) {
        key.bits[0] = t.raw;
        key.text = "\x01raw"; // never equal to a literal's key
        return key;
    }
    if (type == ev_float && t.kind == TK_NUMBER)
        key.bits[0] = FloatBits(t.num);
    else if (type == ev_vector && t.kind == TK_VECTOR)
        for (int i = 0; i < 3; i++)
            key.bits[i] = FloatBits(t.vec[i]);
    else if (type == ev_string && t.kind == TK_STRING)
        key.text = t.text;
    else
        return Fail(std::string("not a ") + type_names[type] + " value"), key;
    return key;
}

// Finds or creates the slot that holds a constant. Operands ask for reuse, so equal literals share
// one slot across the whole program; const lines do not.
uint16_t Assembler::Constant(const ConstantKey &key, std::optional<uint32_t> at, bool reuse)
{
    if (reuse) {
        auto it = constants_.find(key);
        if (it != constants_.end()) return it->second;
    }
    uint16_t slot = AllocGlobal(ProgramTypeSize(key.type), at);
    AddGlobalDef(CONSTANT_NAME, key.type, slot, false);
    // emplace keeps an existing entry, so among equal constants the first one stays the slot that
    // literals use.
    constants_.emplace(key, slot);
    // Strings have no bits yet: the text is noted by slot, and the slot is marked as taken in the
    // same way SetSlot does.
    if (key.type == ev_string && key.text != "\x01raw") {
        if (!initialised_.insert(slot).second)
            return Fail("slot " + std::to_string(slot) + " already has a value"), uint16_t(0);
        string_values_[slot] = key.text;
    } else {
        for (int i = 0; i < ProgramTypeSize(key.type); i++)
            SetSlot(uint16_t(slot + i), key.bits[i]);
    }
    return slot;
}

// Resolves a data operand: a local, a global, @slot or a literal constant.
// Returns the slot and the operand's type (-1 for a raw slot).
std::pair<uint16_t, int> Assembler::Operand(const FunctionBody &body, const Token &t, int expected,
                                            const char *what)
{
    // Records a mismatch but does not return from Operand, which goes on with a usable slot; Run
    // stops after the function.
    auto check = [&](int type, bool any) {
        if (expected != OPERAND_ANY && !any && type != expected)
            Fail(std::string(what) + " must be " + type_names[expected] + ", not " +
                 type_names[type]);
    };
    switch (t.kind) {
    case TK_SLOT:
        if (t.raw >= uint32_t(MAX_GLOBAL_SLOTS))
            return Fail("slot out of range"), std::pair<uint16_t, int>(0, -1);
        // A raw slot has no declared type to check, so it is only made sure that the globals reach
        // it.
        CoverRead(uint16_t(t.raw), expected);
        return {uint16_t(t.raw), -1};
    case TK_IDENT: {
        auto local = body.locals.find(t.text);
        const GlobalSymbol *s = nullptr;
        if (local != body.locals.end())
            s = &local->second;
        else if (auto g = globals_.find(t.text); g != globals_.end())
            s = &g->second;
        if (!s) return Fail(t.text + " is not defined"), std::pair<uint16_t, int>(0, -1);
        check(s->type, s->any_type);
        CoverRead(s->slot, expected);
        // The return and parameter slots take on the type that is asked for. When any type will do
        // they report their declared one, so passing return as a call argument stores it as a
        // vector and passing return_x stores a float.
        return {s->slot, s->any_type && expected != OPERAND_ANY ? expected : s->type};
    }
    case TK_NUMBER:
        check(ev_float, false);
        return {Constant(LiteralKey(t, ev_float), {}, true), ev_float};
    case TK_VECTOR:
        check(ev_vector, false);
        return {Constant(LiteralKey(t, ev_vector), {}, true), ev_vector};
    case TK_STRING:
        check(ev_string, false);
        return {Constant(LiteralKey(t, ev_string), {}, true), ev_string};
    default:
        return Fail(std::string(what) + " must be a name, @slot or a constant"),
               std::pair<uint16_t, int>(0, -1);
    }
}

// The globals must hold every slot a statement reads: a raw slot may lie past
// the declared ones, and DONE and RETURN copy three slots from any operand.
void Assembler::CoverRead(uint16_t slot, int expected)
{
    int size = expected == OPERAND_ANY || expected == ev_vector ? 3 : 1;
    // An operand of any type at slot 500 needs 503 globals. The cap equals the largest need there
    // can be: slot 32767 plus 3 is 32770, two above the slot limit.
    min_globals_ = std::max(min_globals_, std::min(int(slot) + size, MAX_GLOBAL_SLOTS + 2));
}

// Returns the distance from the branching statement to its target, both counted within the
// function. A label at 2 used by statement 5 gives -3. A plain number is taken as that distance
// directly.
uint16_t Assembler::Branch(const FunctionBody &body, const Token &t, int here)
{
    int target;
    if (t.kind == TK_IDENT) {
        auto it = body.labels.find(t.text);
        if (it == body.labels.end())
            return Fail("label " + t.text + " is not defined"), uint16_t(0);
        // A label just before end has the offset of a statement that does not exist.
        if (it->second >= body.statement_count)
            return Fail("label " + t.text + " is not followed by a statement"), uint16_t(0);
        target = it->second - here;
    } else if (t.kind == TK_NUMBER && t.num == std::trunc(t.num) && std::fabs(t.num) < 1e6f) {
        target = int(t.num);
    } else {
        return Fail("a branch needs a label or a displacement"), uint16_t(0);
    }
    if (target < -32768 || target > 32767) return Fail("branch too far"), uint16_t(0);
    // Operands are unsigned, so a backward distance is kept in two's complement: -3 is stored as
    // 65533.
    return uint16_t(int16_t(target));
}

void Assembler::Emit(uint16_t op, uint16_t a, uint16_t b, uint16_t c)
{
    image_.statements.push_back({op, a, b, c});
}

// Splits the line into operands and an optional result, then emits one statement, or several for a
// call. Literals get their slots as the operands are resolved, so the order of resolving decides
// the order of new constants.
void Assembler::EmitStatement(FunctionBody &body, const Line &line, int first)
{
    line_ = line.number;
    Cursor c(line);
    std::string word = c.Ident("a statement");
    std::vector<Token> operands;
    std::optional<Token> dest;
    if (!c.AtEnd()) {
        for (;;) {
            operands.push_back(c.Next("an operand"));
            if (c.TakePunct("->")) {
                dest = c.Next("a result");
                break;
            }
            // A comma must be followed by an operand: after a trailing one, Next reports what is
            // missing on the following turn.
            if (c.AtEnd() || Failed()) break;
            c.Punct(",");
        }
    }
    c.End();
    if (dest && word != "call") return Fail("-> is only for call");
    // Taken before anything is emitted, so it is this statement's own offset, the same measure
    // that labels use.
    int here = int(image_.statements.size()) - first;

    if (word == "raw") {
        if (operands.size() != 4) return Fail("raw needs opcode, a, b, c");
        uint16_t v[4];
        for (int i = 0; i < 4; i++) {
            const Token &t = operands[size_t(i)];
            if (t.kind != TK_NUMBER || t.num != std::trunc(t.num) || t.num < 0 || t.num > 65535)
                return Fail("raw takes four numbers 0..65535");
            v[i] = uint16_t(t.num);
        }
        // Written as given: the opcode is not looked up, and the operands neither count as reads
        // nor take part in the sizing of the globals.
        Emit(v[0], v[1], v[2], v[3]);
        return;
    }
    if (word == "call") {
        if (operands.empty()) return Fail("call needs a function");
        size_t args = operands.size() - 1;
        // The opcode is formed below as OP_CALL0 plus the count, which relies on the call opcodes
        // for 0 to 8 arguments being consecutive.
        if (args > size_t(MAX_PARMS)) return Fail("call takes at most 8 arguments");
        uint16_t fn = Operand(body, operands[0], ev_function, "the called function").first;
        // Arguments are stored from left to right, each before the next is read. An argument that
        // names a parameter slot already written gets the new value: call f, x, parm0 passes x
        // twice.
        for (size_t i = 0; i < args; i++) {
            auto [slot, type] = Operand(body, operands[i + 1], OPERAND_ANY, "an argument");
            int store = StoreOpcode(type);
            if (store < 0)
                return Fail("argument " + std::to_string(i + 1) + " has no type to store it by");
            Emit(uint16_t(store), slot, uint16_t(OFS_PARM(int(i))), 0);
        }
        Emit(uint16_t(OP_CALL0 + args), fn, 0, 0);
        if (dest) {
            // The type of the destination picks the store, so a result sent to a float copies one
            // slot of the return value and one sent to a vector copies three.
            auto [slot, type] = Operand(body, *dest, OPERAND_ANY, "the result");
            int store = StoreOpcode(type);
            if (store < 0) return Fail("the result has no type to store it by");
            Emit(uint16_t(store), OFS_RETURN, slot, 0);
        }
        return;
    }
    int op = Opcode_FromMnemonic(word.c_str());
    const opcode_info_t &info = opcode_table[op];
    uint16_t v[3] = {0, 0, 0};
    size_t used = 0;
    static const char *const names[3] = {"operand a", "operand b", "operand c"};
    // Walks the opcode's three operand places while used counts the operands written. A place the
    // opcode does not use stays 0 and takes none, so for an opcode with only a and c the second
    // written operand goes to c.
    for (int i = 0; i < 3; i++) {
        const opcode_operand_t &o = info.operand[i];
        if (o.kind == OPK_NONE) continue;
        if (used >= operands.size()) {
            // Optional places left out also stay 0; the loop goes on, as a required place after
            // them must still be reported.
            if (o.kind == OPK_OPTIONAL) continue;
            return Fail(word + " needs more operands");
        }
        const Token &t = operands[used++];
        if (o.kind == OPK_BRANCH)
            v[i] = Branch(body, t, here);
        else
            v[i] = Operand(body, t, o.type, names[i]).first;
    }
    if (used < operands.size()) return Fail(word + " has too many operands");
    Emit(uint16_t(op), v[0], v[1], v[2]);
}

void Assembler::EmitFunction(FunctionBody &body)
{
    int first = int(image_.statements.size());
    // Known only now, because functions are emitted one after another into one shared table.
    image_.functions[size_t(body.index)].first_statement = first;
    for (const Line &line : body.lines)
        EmitStatement(body, line, first);
    // The checks below concern the function as a whole, so they report the line of its end.
    line_ = body.end_line;
    if (int(image_.statements.size()) == first)
        return Fail("function " + function_names_[size_t(body.index)].first + " has no statements");
    uint16_t last = image_.statements.back().op;
    // Functions lie back to back in the statement table, so a last statement that runs on would
    // continue into the next function's code.
    if (last != OP_DONE && last != OP_RETURN && last != OP_GOTO)
        return Fail("function " + function_names_[size_t(body.index)].first +
                    " must end with RETURN, DONE or GOTO");
}

// Stores one starting value, after all declarations and statements. A type of -1 comes from a set
// on a raw slot, where the literal decides.
void Assembler::ApplyInitializer(const Initializer &init)
{
    line_ = init.line;
    const Token &t = init.value;
    int type = init.type;
    if (type < 0) {
        if (t.kind == TK_NUMBER)
            type = ev_float;
        else if (t.kind == TK_VECTOR)
            type = ev_vector;
        else if (t.kind == TK_STRING)
            type = ev_string;
        else if (t.kind == TK_RAW)
            type = ev_entity; // any one-slot type: the bits are stored as written
        else
            return Fail("a raw slot takes a number, vector, string or 0x value");
    }
    if (t.kind == TK_RAW && ProgramTypeSize(type) == 1) {
        SetSlot(init.slot, t.raw);
    } else if (type == ev_function && t.kind == TK_IDENT) {
        auto it = function_index_.find(t.text);
        if (it == function_index_.end()) return Fail(t.text + " is not a function");
        // The index table was filled while reading the text, so the function may be declared after
        // the line that uses it.
        SetSlot(init.slot, uint32_t(it->second));
    } else if (type == ev_field && t.kind == TK_IDENT) {
        auto it = fields_.find(t.text);
        if (it == fields_.end()) return Fail(t.text + " is not a field");
        // Stores the field's slot number, the same value that the global of that name holds.
        SetSlot(init.slot, it->second.slot);
    } else if (type == ev_string) {
        if (t.kind != TK_STRING) return Fail("not a string value");
        // Strings bypass SetSlot because only their text is known, so the check for a second value
        // is made here.
        if (!initialised_.insert(init.slot).second)
            return Fail("slot " + std::to_string(init.slot) + " already has a value");
        string_values_[init.slot] = t.text;
    } else {
        ConstantKey key = LiteralKey(t, type);
        // set on a raw slot counted a single slot. For a vector at 400 as the highest slot this
        // moves the end from 401 to 403, so that all three parts fit.
        if (init.slot + ProgramTypeSize(type) > next_global_)
            next_global_ = init.slot + ProgramTypeSize(type);
        for (int i = 0; i < ProgramTypeSize(type); i++)
            SetSlot(uint16_t(init.slot + i), key.bits[i]);
    }
}

// Returns the string's byte offset in the string area, adding it on first use, so equal strings
// share one copy. Four bytes of text placed at 10 put the next new string at 15, behind the
// terminator.
int Assembler::StringNumber(const std::string &text)
{
    auto it = string_numbers_.find(text);
    if (it != string_numbers_.end()) return it->second;
    int n = int(strings_.size());
    strings_ += text;
    strings_ += '\0';
    string_numbers_[text] = n;
    return n;
}

// The string area is laid out from the tables alone (names in table order,
// then string values by slot), so any text giving the same tables gives the
// same bytes.
void Assembler::Finish(ProgramImage *image)
{
    StringNumber("");
    for (size_t i = 0; i < image_.globaldefs.size(); i++)
        image_.globaldefs[i].name = StringNumber(globaldef_names_[i]);
    for (size_t i = 0; i < image_.fielddefs.size(); i++)
        image_.fielddefs[i].name = StringNumber(fielddef_names_[i]);
    for (size_t i = 0; i < image_.functions.size(); i++) {
        image_.functions[i].name = StringNumber(function_names_[i].first);
        image_.functions[i].file = StringNumber(function_names_[i].second);
    }
    // Large enough for the declared slots and for those that statements read past them; slots
    // without a value stay 0.
    image_.globals.assign(size_t(std::max(next_global_, min_globals_)), 0);
    for (const auto &[slot, value] : values_)
        if (slot < image_.globals.size()) image_.globals[slot] = value;
    // The map is walked by rising slot, which gives the same string numbers regardless of the
    // order the values were written in.
    for (const auto &[slot, text] : string_values_)
        if (slot < image_.globals.size()) image_.globals[slot] = uint32_t(StringNumber(text));
    image_.strings.assign(strings_.begin(), strings_.end());
    image_.field_count = next_field_;
    *image = std::move(image_);
}

// Returns false with file, line and message on the first error, and then leaves *image as it was.
// The passes stop at the first failure, so only a run without errors reaches Finish.
bool Assembler::Run(const std::string &text, ProgramImage *image, std::string *error)
{
    ErrorState state;
    state.current_line = &line_;
    error_state = &state;
    Prelude();
    size_t start = 0;
    // The test is <= so that a last line without a newline is read too. Once end is the text's
    // size, start becomes one more and the loop ends.
    for (int number = 1; start <= text.size() && !Failed(); number++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        line_ = number;
        Line line{number, LexLine(text.substr(start, end - start))};
        if (!line.tokens.empty() && !Failed()) {
            if (current_)
                FunctionLine(line);
            else
                TopLevel(line);
        }
        start = end + 1;
    }
    if (!Failed() && current_) {
        // By now line_ is at the end of the text, so the error is moved back to where the open
        // function began.
        line_ = current_->start_line;
        Fail("function " + function_names_[size_t(current_->index)].first + " has no end");
    }
    // Statements come before initial values. Both can raise next_global_, so swapping the two
    // loops would give literals other slots.
    for (size_t i = 0; i < bodies_.size() && !Failed(); i++)
        EmitFunction(bodies_[i]);
    for (size_t i = 0; i < initializers_.size() && !Failed(); i++)
        ApplyInitializer(initializers_[i]);
    // Cleared before returning, since state is a local and the pointer must not outlive it.
    error_state = nullptr;
    if (state.failed) {
        *error = file_name_ + ":" + std::to_string(state.line) + ": " + state.message;
        return false;
    }
    Finish(image);
    return true;
}

} // namespace

bool AssembleProgramImage(const std::string &source, const std::string &file_name,
                          ProgramImage *image, std::string *error)
{
    Assembler assembler(file_name);
    return assembler.Run(source, image, error);
}

bool AssembleProgram(const std::string &source, const std::string &file_name,
                     std::vector<uint8_t> *out, std::string *error)
{
    // Emptied first, so a failed run leaves no bytes of an earlier program behind.
    out->clear();
    ProgramImage image;
    if (!AssembleProgramImage(source, file_name, &image, error)) return false;
    *out = ProgramImage_Write(image);
    return true;
}

std::string ProgramAsm_FloatText(float value)
{
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[32];
    // Tries growing precision and keeps the shortest text that reads back to the same bits, so 0.1
    // is written as 0.1 and not as 0.100000001. Nine significant digits are enough for any finite
    // float. Comparing bits keeps the sign of -0.
    for (int precision = 1; precision <= 9; precision++) {
        std::snprintf(text, sizeof(text), "%.*g", precision, double(value));
        if (FloatBits(std::strtof(text, nullptr)) == FloatBits(value)) break;
    }
    return text;
}

// Writes what LexString reads back to the same bytes: quotes, backslashes and control characters
// are escaped, and so are bytes from 127 up, which keeps the result plain ASCII.
std::string ProgramAsm_QuoteString(const char *text)
{
    std::string out = "\"";
    for (const char *p = text; *p; p++) {
        uint8_t c = uint8_t(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 32 || c >= 127) {
            char hex[8];
            // The digits are always two, as LexString expects: byte 1 followed by the letter a
            // becomes \x01a and reads back as two characters.
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Gives null for a number outside the table, so callers must test the result before using it as a
// string.
const char *ProgramAsm_TypeName(int type)
{
    return type >= 0 && type < PROGRAM_TYPE_COUNT ? type_names[type] : nullptr;
}
