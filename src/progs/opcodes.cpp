/*
 * Expands the opcode list into a constant table indexed by opcode number, and looks entries up by
 * number or by mnemonic.
 */
#include "progs/opcodes.h"

#include <cstring>

namespace
{

// The list's letters and type words are pasted onto KIND_ and TYPE_, so each one used there needs
// a constant here.
constexpr uint8_t KIND_N = OPK_NONE;
constexpr uint8_t KIND_G = OPK_GLOBAL;
constexpr uint8_t KIND_B = OPK_BRANCH;
constexpr uint8_t KIND_O = OPK_OPTIONAL;
constexpr uint8_t TYPE_ANY = OPERAND_ANY;
constexpr uint8_t TYPE_FLOAT = ev_float;
constexpr uint8_t TYPE_VECTOR = ev_vector;
constexpr uint8_t TYPE_STRING = ev_string;
constexpr uint8_t TYPE_ENTITY = ev_entity;
constexpr uint8_t TYPE_FIELD = ev_field;
constexpr uint8_t TYPE_FUNCTION = ev_function;
constexpr uint8_t TYPE_POINTER = ev_pointer;

} // namespace

const opcode_info_t opcode_table[OP_COUNT] = {
#define KORVATH_OPCODE_ENTRY(name, printed, ak, at, bk, bt, ck, ct)                                \
    {printed, #name, {{KIND_##ak, TYPE_##at}, {KIND_##bk, TYPE_##bt}, {KIND_##ck, TYPE_##ct}}},
    KORVATH_OPCODES(KORVATH_OPCODE_ENTRY)
#undef KORVATH_OPCODE_ENTRY
};

// The parameter is a plain int, so negative numbers are refused too; 65 gives the last entry, 66
// gives nullptr.
const opcode_info_t *Opcode_Info(int op)
{
    if (op < 0 || op >= OP_COUNT) return nullptr;
    return &opcode_table[op];
}

int Opcode_FromMnemonic(const char *name)
{
    // A linear search from opcode 0 upwards, comparing the whole name.
    for (int i = 0; i < OP_COUNT; i++)
        if (std::strcmp(opcode_table[i].mnemonic, name) == 0) return i;
    return -1;
}
