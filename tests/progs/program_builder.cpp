/*
 * Builds a program image piece by piece: names go to the string area, values to global slots, and
 * code to the statement list. Indexes and slots come from the current sizes of these tables, so
 * the order of calls fixes the numbers. Function marks where the next statements start, and the Op
 * calls that follow fill it.
 */
#include "program_builder.h"

#include <cstring>

namespace
{
constexpr uint16_t FIRST_FREE_GLOBAL = SYSTEM_GLOBALS_END;
}

ProgramBuilder::ProgramBuilder()
{
    // Offset 0 holds a lone zero byte, so the placeholder entries with name 0 read as unnamed.
    image.strings.push_back('\0');
    image.globals.assign(FIRST_FREE_GLOBAL, 0);
    image.globaldefs.push_back({ev_void, 0, 0});
    for (const auto &g : program_system_globals)
        AddGlobalDef(g.name, g.type, g.slot);
    image.fielddefs.push_back({ev_void, 0, 0});
    for (const auto &f : program_fixed_fields)
        image.fielddefs.push_back({f.type, f.slot, String(f.name)});
    // Field hands out slots from here on, after the fixed ones.
    image.field_count = FIXED_FIELDS_END;
    // Function 0 is "no function"; statement 0 is never run.
    image.functions.push_back({});
    image.statements.push_back({OP_DONE, 0, 0, 0});
}

int32_t ProgramBuilder::String(const std::string &text)
{
    // Taken before the insert, so it is the offset of the first new character. Equal texts are
    // stored again, not shared.
    auto at = int32_t(image.strings.size());
    image.strings.insert(image.strings.end(), text.begin(), text.end());
    image.strings.push_back('\0');
    return at;
}

uint16_t ProgramBuilder::Allocate(int slots)
{
    auto slot = uint16_t(image.globals.size());
    image.globals.resize(image.globals.size() + size_t(slots), 0);
    return slot;
}

void ProgramBuilder::AddGlobalDef(const std::string &name, int type, uint16_t slot)
{
    image.globaldefs.push_back({uint16_t(type), slot, String(name)});
}

uint16_t ProgramBuilder::Global(const std::string &name, int type)
{
    uint16_t slot = Allocate(ProgramTypeSize(type));
    AddGlobalDef(name, type, slot);
    return slot;
}

uint16_t ProgramBuilder::Float(float value)
{
    uint16_t slot = Global("IMMEDIATE", ev_float);
    // Copies the bits, since an assignment would convert: 1.0f must be stored as 0x3f800000, not
    // as 1.
    std::memcpy(&image.globals[slot], &value, 4);
    return slot;
}

uint16_t ProgramBuilder::Vector(float x, float y, float z)
{
    uint16_t slot = Global("IMMEDIATE", ev_vector);
    float v[3] = {x, y, z};
    std::memcpy(&image.globals[slot], v, 12);
    return slot;
}

uint16_t ProgramBuilder::Int(int32_t bits, int type)
{
    uint16_t slot = Global("IMMEDIATE", type);
    image.globals[slot] = uint32_t(bits);
    return slot;
}

uint16_t ProgramBuilder::StringConst(const std::string &text)
{
    return Int(String(text), ev_string);
}

uint16_t ProgramBuilder::FunctionConst(int function)
{
    return Int(function, ev_function);
}

uint16_t ProgramBuilder::FieldConst(int field_slot)
{
    return Int(field_slot, ev_field);
}

uint16_t ProgramBuilder::Field(const std::string &name, int type, uint16_t *global)
{
    auto slot = uint16_t(image.field_count);
    image.field_count += ProgramTypeSize(type);
    image.fielddefs.push_back({uint16_t(type), slot, String(name)});
    if (global) {
        *global = Global(name, ev_field);
        // The constant holds the field's slot number, not a value of the field.
        image.globals[*global] = slot;
    }
    return slot;
}

int ProgramBuilder::Function(const std::string &name, std::vector<int> parm_sizes, int locals)
{
    program_function_t f{};
    f.first_statement = Here();
    f.num_parms = int32_t(parm_sizes.size());
    // Parameters come first, then the own locals: sizes {1, 3} with 2 locals take 6 slots, and
    // Local(4) is the first own one.
    int slots = locals;
    for (size_t i = 0; i < parm_sizes.size(); i++) {
        f.parm_size[i] = uint8_t(parm_sizes[i]);
        slots += parm_sizes[i];
    }
    f.parm_start = Allocate(slots);
    f.locals = slots;
    f.name = String(name);
    f.file = String("test.k");
    image.functions.push_back(f);
    return int(image.functions.size()) - 1;
}

int ProgramBuilder::Builtin(const std::string &name, int number)
{
    program_function_t f{};
    // A negative start marks a builtin: number 3 is stored as -3.
    f.first_statement = -number;
    f.name = String(name);
    f.file = String("builtins");
    image.functions.push_back(f);
    return int(image.functions.size()) - 1;
}

int ProgramBuilder::Op(int op, int a, int b, int c)
{
    // Operands keep their low 16 bits, so a branch offset of -2 is stored as 65534.
    image.statements.push_back({uint16_t(op), uint16_t(a), uint16_t(b), uint16_t(c)});
    return Here() - 1;
}
