/*
 * Turns a program image back into assembler text that aims to assemble to the same tables. A run
 * first compares the image with what the assembler makes of an empty source, then gathers the
 * names and constants an operand may use, and only then prints definitions in table order, with
 * each function's body under its own definition. While printing it keeps the same running slot
 * counters an assembler would, so a slot number appears only where the default would differ.
 * Global slots whose value no declaration accounts for end up as "set" lines at the end.
 */
#include "program_disassembler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "program_assembler.h"
#include "progs/opcodes.h"

namespace
{

const char *const CONSTANT_NAME = "IMMEDIATE";

std::string Hex(uint32_t v)
{
    // Ten characters and the terminator fit the buffer: 1 gives "0x00000001".
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", v);
    return text;
}

// Whether the float text of these bits reads back as the same bits: every
// value does except a NaN other than the one the assembler's "nan" makes
// (another payload or sign), which is written as raw bits instead.
bool FloatTextExact(uint32_t bits)
{
    // The test compares bits because a NaN never equals itself as a float, so only the exact bit
    // pattern of NAN passes.
    return !std::isnan(std::bit_cast<float>(bits)) || bits == std::bit_cast<uint32_t>(NAN);
}

// What a name in an operand resolves to. any_type lets the name stand for its slot whatever type
// the opcode expects; Run sets it only for standard definitions in the reserved slots.
struct Name {
    uint16_t slot;
    int type;
    bool any_type;
};

// Identifies a constant by type and content rather than by slot. Keeping float bits instead of
// floats makes 0 and -0 different keys and gives NaN a fixed place in the order, which a float
// comparison would not. Strings are keyed by their text, so equal strings at different offsets
// count as one constant.
struct ConstKey {
    int type;
    uint32_t bits[3];
    std::string text;
    bool operator<(const ConstKey &o) const
    {
        return std::tie(type, bits[0], bits[1], bits[2], text) <
               std::tie(o.type, o.bits[0], o.bits[1], o.bits[2], o.text);
    }
};

// What a global definition stands for in the text.
enum DefRole { ROLE_UNSEEN, ROLE_PRELUDE, ROLE_GLOBAL, ROLE_LOCAL, ROLE_CONST, ROLE_FIELD_REF };

// Holds the state of a single run. The tables, names and output text are built up without being
// emptied at the start, so use a fresh object for each image. The image is held by reference and
// must outlive the object.
class Disassembler
{
  public:
    explicit Disassembler(const ProgramImage &image) : img_(image) {}
    bool Run(std::string *text, std::string *error);

  private:
    const char *Str(int32_t n) const
    {
        // An offset that yields no string reads as an empty one, so callers can compare and print
        // without a null check.
        const char *s = ProgramImage_String(img_, n);
        return s ? s : "";
    }
    int DefType(size_t i) const { return img_.globaldefs[i].type & DEF_TYPE_MASK; }
    uint32_t Global(size_t slot) const
    {
        // A slot past the end reads as 0, which lets callers fetch all three parts of a vector
        // without checking each one.
        return slot < img_.globals.size() ? img_.globals[slot] : 0;
    }
    bool MatchPrelude();
    std::string SlotSuffix(int slot, int size, int *next);
    size_t CoverComponents(size_t i, int type_of_parts, bool field_ref,
                           std::map<std::string, Name> *names, DefRole role);
    std::string ValueText(int type, uint16_t slot, bool *known);
    bool IsConstant(size_t i) const;
    bool DeclaresName(size_t i) const;
    void NoteConstant(size_t i);
    void PrintConst(size_t i);
    void PrintField(size_t i, size_t field_index);
    void PrintGlobal(size_t i);
    size_t PrintFunction(size_t def_index, int fn);
    std::string Operand(uint16_t slot, int expected);
    std::string PreludeSlotText(uint16_t slot);
    std::string Statement(int index, int first, int end);
    void Source(int fn);

    const ProgramImage &img_;
    ProgramImage prelude_;
    std::string out_;
    // One entry per global definition. The code only ever tests for ROLE_UNSEEN, which means the
    // definition is still to be printed; the other values all mean it is dealt with.
    std::vector<DefRole> role_;
    std::vector<bool> field_printed_;
    std::vector<bool> function_printed_;
    std::vector<bool> explained_; // global slots whose value the text reproduces
    std::map<std::string, Name> globals_;
    std::map<std::string, Name> locals_; // of the function being printed
    // The first slot holding each distinct constant. constant_at_ is the reverse view and has
    // every noted slot, duplicates included; Operand needs both to decide whether a literal would
    // lead back to the right slot.
    std::map<ConstKey, uint16_t> constants_;
    std::map<uint16_t, ConstKey> constant_at_;
    // Unset until the first function is printed, so that one gets a source line even if its file
    // name is empty.
    std::optional<std::string> source_;
    // Where the assembler would place the next global, and next_field_ the same for fields. Every
    // printing method must move these on as its line would, or later lines get wrong or missing
    // slot suffixes.
    int next_global_ = 0;
    int next_field_ = 0;
    // Index of the first definition that belongs to the program itself. It stays 1 when the
    // standard definitions don't match, as entry 0 is passed over in either case; first_field_
    // works the same way.
    size_t first_def_ = 1;
    size_t first_field_ = 1;
};

bool SameDef(const ProgramImage &a, const program_def_t &x, const ProgramImage &b,
             const program_def_t &y)
{
    // A name that can't be resolved counts as a difference, and the type is compared with its flag
    // bits included.
    const char *nx = ProgramImage_String(a, x.name), *ny = ProgramImage_String(b, y.name);
    return x.type == y.type && x.ofs == y.ofs && nx && ny && std::strcmp(nx, ny) == 0;
}

// A file from the assembler starts with the definitions every program gets.
bool Disassembler::MatchPrelude()
{
    // Assembling an empty source yields just the standard tables, so there is no second list of
    // them to keep in step with the assembler.
    std::string error;
    if (!AssembleProgramImage("", "", &prelude_, &error)) return false;
    const ProgramImage &p = prelude_;
    // The sizes are checked first because the loops below index the image by the prelude's counts.
    if (img_.globaldefs.size() < p.globaldefs.size() ||
        img_.fielddefs.size() < p.fielddefs.size() || img_.globals.size() < p.globals.size() ||
        img_.field_count < p.field_count || img_.functions.empty())
        return false;
    for (size_t i = 0; i < p.globaldefs.size(); i++)
        if (!SameDef(img_, img_.globaldefs[i], p, p.globaldefs[i])) return false;
    for (size_t i = 0; i < p.fielddefs.size(); i++)
        if (!SameDef(img_, img_.fielddefs[i], p, p.fielddefs[i])) return false;
    // The system globals may hold values of the program's own (its entry points);
    // the field globals after them must be the standard ones.
    for (size_t i = SYSTEM_GLOBALS_END; i < p.globals.size(); i++)
        if (img_.globals[i] != p.globals[i]) return false;
    return true;
}

// A function's own definition, or a field's global: these start a new
// declaration rather than being a local of the function before them.
bool Disassembler::DeclaresName(size_t i) const
{
    const program_def_t &d = img_.globaldefs[i];
    uint32_t value = Global(d.ofs);
    std::string name = Str(d.name);
    // Function 0 is excluded, so a function variable holding 0 does not count as a declaration.
    if (DefType(i) == ev_function)
        return value > 0 && value < img_.functions.size() &&
               name == Str(img_.functions[value].name);
    if (DefType(i) == ev_field)
        for (const program_def_t &f : img_.fielddefs)
            if (f.ofs == value && name == Str(f.name)) return true;
    return false;
}

// " @slot" when the assembler would not put the next allocation there.
std::string Disassembler::SlotSuffix(int slot, int size, int *next)
{
    // With *next at 40, a vector at slot 40 gets no suffix and moves *next to 43; a float then at
    // 50 gets " @50" and moves it to 51. A slot below *next gets a suffix too, but the counter
    // never goes back.
    std::string s = slot == *next ? "" : " @" + std::to_string(slot);
    *next = std::max(*next, slot + size);
    return s;
}

// The three component definitions that follow a vector definition at index i
// are made by the assembler itself: mark them and name them.
size_t Disassembler::CoverComponents(size_t i, int type_of_parts, bool field_ref,
                                     std::map<std::string, Name> *names, DefRole role)
{
    static const char *const axis[3] = {"_x", "_y", "_z"};
    const program_def_t &v = img_.globaldefs[i];
    std::string base = Str(v.name);
    size_t covered = 0;
    // Stops at the first definition that doesn't fit and returns how many did, so the remaining
    // ones are left unseen and get lines of their own.
    for (int k = 0; k < 3; k++) {
        size_t j = i + 1 + size_t(k);
        if (j >= img_.globaldefs.size() || role_[j] != ROLE_UNSEEN) break;
        const program_def_t &d = img_.globaldefs[j];
        // For a plain vector the parts lie in consecutive slots, with _x sharing the vector's own.
        // A field's global holds a field offset instead, so there the values must be consecutive:
        // 20 for the vector means 20, 21 and 22 for its parts.
        bool slot_ok =
            field_ref ? Global(d.ofs) == Global(v.ofs) + uint32_t(k) : d.ofs == v.ofs + k;
        if (d.type != type_of_parts || !slot_ok || base + axis[k] != Str(d.name)) break;
        role_[j] = role;
        if (names) (*names)[Str(d.name)] = {d.ofs, type_of_parts, false};
        // Each part of a field vector has a global slot of its own, whose value the one field
        // declaration accounts for.
        if (field_ref) explained_[d.ofs] = true;
        covered++;
    }
    return covered;
}

// The initial value of a global in the text's notation, and whether the
// assembler can take it back exactly.
std::string Disassembler::ValueText(int type, uint16_t slot, bool *known)
{
    *known = true;
    uint32_t v = Global(slot);
    switch (type) {
    case ev_float:
        // Raw bits are still an exact form for a single slot, so *known stays true here.
        if (!FloatTextExact(v)) return Hex(v);
        return ProgramAsm_FloatText(std::bit_cast<float>(v));
    case ev_vector:
        // One part that can't be written exactly spoils the whole literal, since its parts are
        // written as floats only. PrintGlobal then leaves out the initial value and the nonzero
        // slots come out as "set" lines.
        if (!FloatTextExact(v) || !FloatTextExact(Global(slot + 1u)) ||
            !FloatTextExact(Global(slot + 2u))) {
            *known = false;
            return Hex(v);
        }
        return "'" + ProgramAsm_FloatText(std::bit_cast<float>(v)) + " " +
               ProgramAsm_FloatText(std::bit_cast<float>(Global(slot + 1u))) + " " +
               ProgramAsm_FloatText(std::bit_cast<float>(Global(slot + 2u))) + "'";
    case ev_string:
        if (const char *s = ProgramImage_String(img_, int32_t(v))) return ProgramAsm_QuoteString(s);
        break;
    case ev_function:
        if (v > 0 && v < img_.functions.size()) {
            std::string name = Str(img_.functions[v].name);
            auto it = globals_.find(name);
            // The name is used only if it leads to a function global that holds this same number;
            // otherwise the number is written as hex.
            if (it != globals_.end() && it->second.type == ev_function &&
                Global(it->second.slot) == v)
                return name;
        }
        break;
    default:
        break;
    }
    *known = ProgramTypeSize(type) == 1;
    return Hex(v);
}

void Disassembler::PrintConst(size_t i)
{
    const program_def_t &d = img_.globaldefs[i];
    int type = DefType(i);
    int size = ProgramTypeSize(type);
    bool known;
    std::string value = ValueText(type, d.ofs, &known);
    // ValueText may answer with a function's name; a constant's line carries the number instead.
    if (type == ev_function && value.rfind("0x", 0) != 0) value = Hex(Global(d.ofs));
    out_ += "const " + std::string(ProgramAsm_TypeName(type)) + " " + value +
            SlotSuffix(d.ofs, size, &next_global_) + "\n";
    for (int k = 0; k < size; k++)
        if (d.ofs + size_t(k) < explained_.size()) explained_[d.ofs + size_t(k)] = true;
}

// The shared name alone is not enough: a definition with the save flag, of type void or of a type
// without a name can't be written as a const line, and is printed as a global.
bool Disassembler::IsConstant(size_t i) const
{
    const program_def_t &d = img_.globaldefs[i];
    int type = DefType(i);
    return std::strcmp(Str(d.name), CONSTANT_NAME) == 0 && !(d.type & DEF_SAVEGLOBAL) &&
           ProgramAsm_TypeName(type) && type != ev_void;
}

// The assembler takes a literal operand as the first constant of its type and
// value; remember which slot that is.
void Disassembler::NoteConstant(size_t i)
{
    const program_def_t &d = img_.globaldefs[i];
    int type = DefType(i);
    int size = ProgramTypeSize(type);
    const char *text =
        type == ev_string ? ProgramImage_String(img_, int32_t(Global(d.ofs))) : nullptr;
    ConstKey key{type, {0, 0, 0}, ""};
    if (type == ev_string && text)
        key.text = text;
    else if (type == ev_float || type == ev_vector)
        for (int k = 0; k < size; k++)
            key.bits[k] = Global(d.ofs + size_t(k));
    else
        return; // a raw constant is never written as a literal
    // emplace keeps an existing entry, so with the float 1 at slots 300 and 310 this stays at 300,
    // as definitions are visited in table order. The next line records both slots.
    constants_.emplace(key, d.ofs);
    constant_at_[d.ofs] = key;
}

void Disassembler::PrintField(size_t i, size_t field_index)
{
    const program_def_t &g = img_.globaldefs[i];
    const program_def_t &f = img_.fielddefs[field_index];
    int type = f.type & DEF_TYPE_MASK;
    field_printed_[field_index] = true;
    // The declaration makes the assembler store the field's offset in this global, so no "set"
    // line is needed for it.
    explained_[g.ofs] = true;
    out_ += "field " + std::string(ProgramAsm_TypeName(type)) + " " + Str(f.name) +
            SlotSuffix(f.ofs, ProgramTypeSize(type), &next_field_) + "\n";
    // A field takes one global slot for its offset whatever its type, while its size counts only
    // among the field slots.
    next_global_ = std::max(next_global_, int(g.ofs) + 1);
    if (type == ev_vector) {
        // One vector line stands for the part definitions as well. The fields directly after the
        // vector's own are marked printed to match, so Run does not report them as lacking a
        // global.
        size_t parts = CoverComponents(i, ev_field, true, nullptr, ROLE_FIELD_REF);
        for (size_t k = 0; k < parts && field_index + 1 + k < img_.fielddefs.size(); k++)
            field_printed_[field_index + 1 + k] = true;
        next_global_ = std::max(next_global_, int(g.ofs) + 1 + int(parts));
    }
}

void Disassembler::PrintGlobal(size_t i)
{
    const program_def_t &d = img_.globaldefs[i];
    int type = DefType(i);
    int size = ProgramTypeSize(type);
    const char *type_name = ProgramAsm_TypeName(type);
    std::string line = "global ";
    if (d.type & DEF_SAVEGLOBAL) line += "save ";
    line += std::string(type_name ? type_name : "float") + " " + Str(d.name) +
            SlotSuffix(d.ofs, size, &next_global_);
    // A value of all zero bits is left unwritten. The test is on bits, so -0 counts as nonzero and
    // is printed.
    bool zero = true;
    for (int k = 0; k < size; k++)
        zero = zero && Global(d.ofs + size_t(k)) == 0;
    // A type without a name is printed as float above and gets no value here. Its slots stay
    // unexplained, so nonzero contents show up in the "set" lines.
    if (!zero && type_name && type != ev_void) {
        bool known;
        std::string value = ValueText(type, d.ofs, &known);
        if (known) {
            line += " = " + value;
            for (int k = 0; k < size; k++)
                explained_[d.ofs + size_t(k)] = true;
        }
    }
    out_ += line + "\n";
    if (type == ev_vector) CoverComponents(i, ev_float, false, nullptr, ROLE_GLOBAL);
}

void Disassembler::Source(int fn)
{
    std::string file = Str(img_.functions[size_t(fn)].file);
    // Written only when the file changes from one function to the next, so the line holds for the
    // functions below it until another one appears.
    if (!source_ || *source_ != file) {
        out_ += "\nsource " + ProgramAsm_QuoteString(file.c_str()) + "\n";
        source_ = file;
    }
}

std::string Disassembler::Operand(uint16_t slot, int expected)
{
    // The type matters because a vector and its _x part share a slot: for "v" at 40, a vector
    // operand gives "v" and a float operand "v_x". With OPERAND_ANY the first name in map order
    // wins, which is "v".
    auto fits = [&](const Name &n) {
        return n.slot == slot && (expected == OPERAND_ANY || n.any_type || n.type == expected);
    };
    for (const auto &[name, n] : locals_)
        if (fits(n)) return name;
    // A global whose name is also a local's is skipped, since inside this function the name means
    // the local.
    for (const auto &[name, n] : globals_)
        if (fits(n) && !locals_.count(name)) return name;
    auto c = constant_at_.find(slot);
    // A literal is used only for the first slot holding that constant. A duplicate at a later slot
    // falls through to the "@slot" form, as its literal would lead to the first slot instead.
    if (c != constant_at_.end() && (expected == OPERAND_ANY || expected == c->second.type) &&
        constants_[c->second] == slot) {
        const ConstKey &k = c->second;
        if (k.type == ev_string) return ProgramAsm_QuoteString(k.text.c_str());
        if (k.type == ev_float) return ProgramAsm_FloatText(std::bit_cast<float>(k.bits[0]));
        return "'" + ProgramAsm_FloatText(std::bit_cast<float>(k.bits[0])) + " " +
               ProgramAsm_FloatText(std::bit_cast<float>(k.bits[1])) + " " +
               ProgramAsm_FloatText(std::bit_cast<float>(k.bits[2])) + "'";
    }
    return "@" + std::to_string(slot);
}

std::string Disassembler::Statement(int index, int first, int end)
{
    const program_statement_t &s = img_.statements[size_t(index)];
    const opcode_info_t *info = Opcode_Info(s.op);
    const uint16_t v[3] = {s.a, s.b, s.c};
    bool plain = info != nullptr;
    for (int i = 0; plain && i < 3; i++) {
        uint8_t kind = info->operand[i].kind;
        // The mnemonic form has no place for an unused operand, so a nonzero value there would be
        // lost; the raw form keeps it.
        if (kind == OPK_NONE && v[i] != 0) plain = false;
        if ((kind == OPK_GLOBAL || kind == OPK_OPTIONAL) && v[i] >= 32768) plain = false;
        // The assembler grows the globals to hold every slot a mnemonic reads;
        // a statement that reads past them came from `raw` and stays raw.
        size_t size =
            info->operand[i].type == OPERAND_ANY || info->operand[i].type == ev_vector ? 3 : 1;
        if ((kind == OPK_GLOBAL || kind == OPK_OPTIONAL) && v[i] &&
            v[i] + size > img_.globals.size())
            plain = false;
    }
    if (!plain) {
        char text[64];
        // All four numbers are written as stored, so this form also covers opcodes the table
        // doesn't know.
        std::snprintf(text, sizeof(text), "raw %u, %u, %u, %u", s.op, s.a, s.b, s.c);
        return text;
    }
    std::string line = info->mnemonic;
    bool any = false;
    for (int i = 0; i < 3; i++) {
        const opcode_operand_t &o = info->operand[i];
        std::string text;
        if (o.kind == OPK_NONE || (o.kind == OPK_OPTIONAL && v[i] == 0)) continue;
        if (o.kind == OPK_BRANCH) {
            // Branches are signed offsets from the branching statement. In a function starting at
            // 100, statement 105 with operand 65533 (-3) targets 102 and prints "L2". A target
            // outside the function has no label there, so the signed offset is written instead.
            int target = index + int16_t(v[i]);
            text = target >= first && target < end ? "L" + std::to_string(target - first)
                                                   : std::to_string(int16_t(v[i]));
        } else {
            text = Operand(v[i], o.type);
        }
        line += (any ? ", " : " ") + text;
        any = true;
    }
    return line;
}

// Prints the function and returns the index of the first definition it did not use, where Run
// carries on. Parameters and locals must be marked here, or they would be printed again as
// globals.
size_t Disassembler::PrintFunction(size_t def_index, int fn)
{
    const program_function_t &f = img_.functions[size_t(fn)];
    const program_def_t &d = img_.globaldefs[def_index];
    function_printed_[size_t(fn)] = true;
    explained_[d.ofs] = true;
    // Counted before the parameters are looked at, because the function's own global comes ahead
    // of them.
    next_global_ = std::max(next_global_, int(d.ofs) + 1);
    Source(fn);
    std::string name = Str(f.name);
    if (f.first_statement < 0) {
        // A builtin stores its number negated: -7 prints as 7. The widening comes before the minus
        // sign, so the lowest int can be negated as well.
        std::string line = "builtin " + name + " " + std::to_string(-int64_t(f.first_statement));
        if (f.num_parms > 0) {
            line += " (";
            for (int i = 0; i < f.num_parms; i++)
                line += std::string(i ? ", " : "") + (f.parm_size[i] == 3 ? "vector" : "float");
            // Only parameter sizes are known for a builtin, so size 3 is written as vector and any
            // other as float.
            line += ")";
        }
        if (f.parm_start != 0) line += " @" + std::to_string(f.parm_start);
        if (f.locals != 0) line += " locals " + std::to_string(f.locals);
        out_ += line + "\n";
        return def_index + 1;
    }

    // Parameters and locals: the definitions after the function's own that lie in its slots.
    locals_.clear();
    // These track the layout the printed declarations imply: derived_start is the first
    // parameter's slot, or the next free slot without parameters, and span_end is one past the
    // last slot used. The header spells out only what differs from them.
    int header_next = next_global_;
    int span_end = header_next;
    std::string params, locals;
    size_t j = def_index + 1;
    int parm_offset = 0;
    int derived_start = header_next;
    for (int p = 0; p < f.num_parms && j < img_.globaldefs.size(); p++) {
        const program_def_t &pd = img_.globaldefs[j];
        int type = DefType(j);
        // A parameter must sit exactly where the sizes before it put it. At the first mismatch the
        // parameter list ends, and the loop below may still take the definition as a local.
        if (role_[j] != ROLE_UNSEEN || pd.ofs != f.parm_start + parm_offset ||
            ProgramTypeSize(type) != f.parm_size[p] || !ProgramAsm_TypeName(type))
            break;
        if (p == 0) derived_start = pd.ofs;
        params += std::string(p ? ", " : "") + ProgramAsm_TypeName(type) + " " + Str(pd.name) +
                  SlotSuffix(pd.ofs, ProgramTypeSize(type), &next_global_);
        role_[j] = ROLE_LOCAL;
        locals_[Str(pd.name)] = {pd.ofs, type, false};
        span_end = std::max(span_end, int(pd.ofs) + ProgramTypeSize(type));
        parm_offset += ProgramTypeSize(type);
        j +=
            1 + (type == ev_vector ? CoverComponents(j, ev_float, false, &locals_, ROLE_LOCAL) : 0);
    }
    for (; j < img_.globaldefs.size(); j++) {
        const program_def_t &ld = img_.globaldefs[j];
        int type = DefType(j);
        // Locals are the run of definitions lying wholly within the function's slot range, from
        // parm_start up to parm_start + locals. The run ends at the first constant, saved global
        // or new declaration, even if its slot is in range.
        if (role_[j] != ROLE_UNSEEN || ld.ofs < f.parm_start ||
            int64_t(ld.ofs) + ProgramTypeSize(type) > int64_t(f.parm_start) + f.locals ||
            std::strcmp(Str(ld.name), CONSTANT_NAME) == 0 || type == ev_void ||
            !ProgramAsm_TypeName(type) || (ld.type & DEF_SAVEGLOBAL) || DeclaresName(j))
            break;
        locals += "    local " + std::string(ProgramAsm_TypeName(type)) + " " + Str(ld.name) +
                  SlotSuffix(ld.ofs, ProgramTypeSize(type), &next_global_) + "\n";
        role_[j] = ROLE_LOCAL;
        locals_[Str(ld.name)] = {ld.ofs, type, false};
        span_end = std::max(span_end, int(ld.ofs) + ProgramTypeSize(type));
        if (type == ev_vector) j += CoverComponents(j, ev_float, false, &locals_, ROLE_LOCAL);
    }
    std::string header = "\nfunction " + name + "(" + params + ")";
    if (f.parm_start != derived_start) header += " @" + std::to_string(f.parm_start);
    // With parm_start 200, a vector and a float parameter end at 204, so a count of 4 is left out
    // while 6 is written as " locals 6".
    if (f.locals != std::max(0, span_end - f.parm_start))
        header += " locals " + std::to_string(f.locals);
    out_ += header + "\n" + locals;

    // The body runs to the next function's first statement.
    int first = f.first_statement;
    int end = int(img_.statements.size());
    // With functions starting at 1, 40 and 90, the body of the second is 40 to 89; the last one
    // runs to the end of the statements.
    for (const program_function_t &g : img_.functions)
        if (g.first_statement > first && g.first_statement < end) end = g.first_statement;
    // Labels are gathered before any line is printed because a forward branch needs its label
    // further down. Targets outside the body may enter the set, but no line is reached for them.
    std::set<int> targets;
    for (int k = first; k < end; k++) {
        const program_statement_t &s = img_.statements[size_t(k)];
        const opcode_info_t *info = Opcode_Info(s.op);
        for (int i = 0; info && i < 3; i++) {
            uint16_t v = i == 0 ? s.a : i == 1 ? s.b : s.c;
            if (info->operand[i].kind == OPK_BRANCH) targets.insert(k + int16_t(v));
        }
    }
    // A function whose first statement is 0 is printed with an empty body.
    for (int k = first; k < end && first > 0; k++) {
        if (targets.count(k)) out_ += "L" + std::to_string(k - first) + ":\n";
        out_ += "    " + Statement(k, first, end) + "\n";
    }
    out_ += "end\n";
    locals_.clear();
    return j;
}

// "name = value" for a system or reserved slot that the program gives a value.
std::string Disassembler::PreludeSlotText(uint16_t slot)
{
    for (size_t i = 1; i < first_def_; i++) {
        const program_def_t &d = img_.globaldefs[i];
        int type = DefType(i);
        // Only one-slot definitions qualify, so a slot inside a vector is named by its component.
        // If none fits, the "@slot" form with raw bits is used.
        if (d.ofs != slot || ProgramTypeSize(type) != 1) continue;
        bool known;
        std::string value = ValueText(type, slot, &known);
        return std::string(Str(d.name)) + " = " + value;
    }
    return "@" + std::to_string(slot) + " = " + Hex(Global(slot));
}

bool Disassembler::Run(std::string *text, std::string *error)
{
    (void)error;
    role_.assign(img_.globaldefs.size(), ROLE_UNSEEN);
    field_printed_.assign(img_.fielddefs.size(), false);
    function_printed_.assign(img_.functions.size(), false);
    explained_.assign(img_.globals.size(), false);
    if (!img_.functions.empty()) function_printed_[0] = true;
    if (!img_.fielddefs.empty()) field_printed_[0] = true;
    if (!img_.globaldefs.empty()) role_[0] = ROLE_PRELUDE;

    bool standard = MatchPrelude();
    if (standard) {
        first_def_ = prelude_.globaldefs.size();
        first_field_ = prelude_.fielddefs.size();
        for (size_t i = 0; i < first_def_; i++)
            role_[i] = ROLE_PRELUDE;
        for (size_t i = 0; i < first_field_; i++)
            field_printed_[i] = true;
        // Standard slots that still hold their usual value need no text; the others are written as
        // "set" lines by name further down.
        for (size_t i = 0; i < prelude_.globals.size(); i++)
            explained_[i] = img_.globals[i] == prelude_.globals[i];
        next_global_ = int(prelude_.globals.size());
        next_field_ = prelude_.field_count;
    } else {
        next_global_ = SYSTEM_GLOBALS_END;
        next_field_ = FIXED_FIELDS_END;
    }
    out_ = "; game program: " + std::to_string(img_.statements.size()) + " statements, " +
           std::to_string(img_.functions.size()) + " functions, " +
           std::to_string(img_.globals.size()) + " global slots, " +
           std::to_string(img_.field_count) + " field slots\n";
    if (!standard)
        out_ += "; this file lacks the standard system definitions: the text below will\n"
                "; not assemble back as it stands\n";

    // Names the assembler will know while it reads the statements.
    for (size_t i = 0; i < img_.globaldefs.size(); i++) {
        const program_def_t &d = img_.globaldefs[i];
        std::string name = Str(d.name);
        // The first definition of a name wins; later ones with the same name are reachable only by
        // slot or as locals.
        if (i == 0 || name == CONSTANT_NAME || globals_.count(name)) continue;
        bool any = i < first_def_ && d.ofs < RESERVED_GLOBALS;
        globals_[name] = {d.ofs, DefType(i), any};
    }
    // Locals are re-entered per function; drop their names from the global table.
    for (size_t f = 1; f < img_.functions.size(); f++) {
        const program_function_t &fn = img_.functions[f];
        for (size_t i = first_def_; i < img_.globaldefs.size(); i++) {
            const program_def_t &d = img_.globaldefs[i];
            // With parm_start 200 and 5 locals, names at slots 200 to 204 are dropped. Function
            // names stay, since other code must be able to refer to them.
            if (fn.first_statement > 0 && d.ofs >= fn.parm_start &&
                d.ofs < fn.parm_start + fn.locals && std::strcmp(Str(d.name), CONSTANT_NAME) != 0 &&
                DefType(i) != ev_function) {
                auto it = globals_.find(Str(d.name));
                // The slot is compared so that a global elsewhere which merely shares a local's
                // name is kept.
                if (it != globals_.end() && it->second.slot == d.ofs) globals_.erase(it);
            }
        }
    }

    // Constants are declared before the statements that use them are read.
    for (size_t i = first_def_; i < img_.globaldefs.size(); i++)
        if (IsConstant(i)) NoteConstant(i);

    // There is no step in the loop header because PrintFunction decides how far to move. Vector
    // parts marked in advance are skipped by the role test.
    for (size_t i = first_def_; i < img_.globaldefs.size();) {
        if (role_[i] != ROLE_UNSEEN) {
            i++;
            continue;
        }
        const program_def_t &d = img_.globaldefs[i];
        int type = DefType(i);
        std::string name = Str(d.name);
        uint32_t value = Global(d.ofs);
        if (IsConstant(i)) {
            role_[i] = ROLE_CONST;
            PrintConst(i);
            i++;
            continue;
        }
        // Only the first definition that names a function and holds its number prints the body.
        // Another one, or one with the save flag, becomes an ordinary global with that function as
        // its value.
        if (type == ev_function && !(d.type & DEF_SAVEGLOBAL) && value > 0 &&
            value < img_.functions.size() && !function_printed_[value] &&
            name == Str(img_.functions[value].name)) {
            role_[i] = ROLE_GLOBAL;
            i = PrintFunction(i, int(value));
            continue;
        }
        if (type == ev_field && !(d.type & DEF_SAVEGLOBAL)) {
            // 0 serves as "no match": entry 0 is marked printed at the start, so it can't be a
            // real result.
            size_t match = 0;
            for (size_t k = first_field_; k < img_.fielddefs.size() && !match; k++)
                if (!field_printed_[k] && img_.fielddefs[k].ofs == value &&
                    name == Str(img_.fielddefs[k].name) &&
                    ProgramAsm_TypeName(img_.fielddefs[k].type & DEF_TYPE_MASK))
                    match = k;
            if (match) {
                role_[i] = ROLE_FIELD_REF;
                PrintField(i, match);
                i++;
                continue;
            }
        }
        role_[i] = ROLE_GLOBAL;
        PrintGlobal(i);
        i++;
    }
    for (size_t f = 1; f < img_.functions.size(); f++)
        if (!function_printed_[f]) {
            out_ += "; function " + std::string(Str(img_.functions[f].name)) +
                    " has no definition of its own\n";
            role_.push_back(ROLE_GLOBAL);
            function_printed_[f] = true;
        }
    for (size_t k = first_field_; k < img_.fielddefs.size(); k++)
        if (!field_printed_[k])
            out_ += "; field " + std::string(Str(img_.fielddefs[k].name)) + " at slot " +
                    std::to_string(img_.fielddefs[k].ofs) + " has no field global\n";
    std::string sets;
    // Runs before the general loop and marks its slots explained, so a standard slot is set once,
    // by name where it has one.
    for (size_t s = 0; s < prelude_.globals.size() && standard; s++)
        if (!explained_[s]) {
            explained_[s] = true;
            sets += "set " + PreludeSlotText(uint16_t(s)) + "\n";
        }
    // Nonzero slots not yet covered are set by number. A zero last slot is written too if it lies
    // at or past next_global_, to keep the table's length: with 512 slots and declarations ending
    // at 500, the text gets "set @511 = 0x00000000".
    for (size_t s = 0; s < img_.globals.size(); s++)
        if (!explained_[s] && (img_.globals[s] != 0 || s + 1 == img_.globals.size()))
            if (img_.globals[s] != 0 || int(s) >= next_global_)
                sets += "set @" + std::to_string(s) + " = " + Hex(img_.globals[s]) + "\n";
    if (!sets.empty()) out_ += "\n" + sets;
    *text = out_;
    return true;
}

} // namespace

// Run has no failing path, so this returns true and leaves *error untouched; an image without the
// standard definitions still gives text, with a warning at its top.
bool DisassembleProgramImage(const ProgramImage &image, std::string *text, std::string *error)
{
    Disassembler d(image);
    return d.Run(text, error);
}

bool DisassembleProgram(const std::vector<uint8_t> &bytes, std::string *text, std::string *error)
{
    ProgramImage image;
    // Reading the bytes is the only step that can fail; *text is then left as it was.
    if (!ProgramImage_Read(bytes, &image, error)) return false;
    return DisassembleProgramImage(image, text, error);
}
