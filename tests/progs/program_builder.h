// Small game programs made in code, for the tests and the benchmarks.
#pragma once

#include <string>
#include <vector>

#include "program_image.h"
#include "progs/opcodes.h"
#include "progs/progs.h"

// Builds a program with the system globals and fixed fields at their slots.
// Globals and functions are appended in call order; statements go to the
// function begun last.
class ProgramBuilder
{
  public:
    ProgramBuilder();

    int32_t String(const std::string &text);
    // A named global of the type (3 slots for a vector); its first slot.
    uint16_t Global(const std::string &name, int type);
    // Constants: a global holding the value.
    uint16_t Float(float value);
    uint16_t Vector(float x, float y, float z);
    uint16_t Int(int32_t bits, int type = ev_float);
    uint16_t StringConst(const std::string &text);
    uint16_t FunctionConst(int function);
    // A program field after the fixed ones; its field slot. `global` gets the
    // slot of a field-typed global holding the field's number.
    uint16_t Field(const std::string &name, int type, uint16_t *global = nullptr);
    // A global holding the field number of a fixed field.
    uint16_t FieldConst(int field_slot);

    // Begins a program function with parameters of the given sizes and
    // `locals` more slots of its own; its number.
    int Function(const std::string &name, std::vector<int> parm_sizes = {}, int locals = 0);
    // Slot of parameter/local i (counting slots) of the function begun last.
    uint16_t Local(int i) const { return uint16_t(image.functions.back().parm_start + i); }
    int Builtin(const std::string &name, int number);
    // Appends a statement; its index.
    int Op(int op, int a = 0, int b = 0, int c = 0);
    int Here() const { return int(image.statements.size()); }

    std::vector<uint8_t> Bytes() const { return ProgramImage_Write(image); }

    ProgramImage image;

  private:
    uint16_t Allocate(int slots);
    void AddGlobalDef(const std::string &name, int type, uint16_t slot);
};
