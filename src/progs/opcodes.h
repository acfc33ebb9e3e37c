// The one opcode table of the game program: number, printed name, assembler
// mnemonic and operand kinds. The interpreter's dispatch, the statement
// printer, the assembler and the disassembler all read it.
#pragma once

#include <cstdint>

#include "progs/program_format.h"

// X(enum name, printed name, a kind, a type, b kind, b type, c kind, c type)
// Kinds: N no operand, G a global slot, B a signed branch displacement,
// O an optional global slot (0 when absent). Types: the type code the slot
// must hold, or ANY.
#define KORVATH_OPCODES(X)                                                                         \
    X(DONE, "DONE", O, ANY, N, ANY, N, ANY)                                                        \
    X(MUL_F, "MUL_F", G, FLOAT, G, FLOAT, G, FLOAT)                                                \
    X(MUL_V, "MUL_V", G, VECTOR, G, VECTOR, G, FLOAT)                                              \
    X(MUL_FV, "MUL_FV", G, FLOAT, G, VECTOR, G, VECTOR)                                            \
    X(MUL_VF, "MUL_VF", G, VECTOR, G, FLOAT, G, VECTOR)                                            \
    X(DIV, "DIV", G, FLOAT, G, FLOAT, G, FLOAT)                                                    \
    X(ADD_F, "ADD_F", G, FLOAT, G, FLOAT, G, FLOAT)                                                \
    X(ADD_V, "ADD_V", G, VECTOR, G, VECTOR, G, VECTOR)                                             \
    X(SUB_F, "SUB_F", G, FLOAT, G, FLOAT, G, FLOAT)                                                \
    X(SUB_V, "SUB_V", G, VECTOR, G, VECTOR, G, VECTOR)                                             \
    X(EQ_F, "EQ_F", G, FLOAT, G, FLOAT, G, FLOAT)                                                  \
    X(EQ_V, "EQ_V", G, VECTOR, G, VECTOR, G, FLOAT)                                                \
    X(EQ_S, "EQ_S", G, STRING, G, STRING, G, FLOAT)                                                \
    X(EQ_E, "EQ_E", G, ENTITY, G, ENTITY, G, FLOAT)                                                \
    X(EQ_FNC, "EQ_FNC", G, FUNCTION, G, FUNCTION, G, FLOAT)                                        \
    X(NE_F, "NE_F", G, FLOAT, G, FLOAT, G, FLOAT)                                                  \
    X(NE_V, "NE_V", G, VECTOR, G, VECTOR, G, FLOAT)                                                \
    X(NE_S, "NE_S", G, STRING, G, STRING, G, FLOAT)                                                \
    X(NE_E, "NE_E", G, ENTITY, G, ENTITY, G, FLOAT)                                                \
    X(NE_FNC, "NE_FNC", G, FUNCTION, G, FUNCTION, G, FLOAT)                                        \
    X(LE, "LE", G, FLOAT, G, FLOAT, G, FLOAT)                                                      \
    X(GE, "GE", G, FLOAT, G, FLOAT, G, FLOAT)                                                      \
    X(LT, "LT", G, FLOAT, G, FLOAT, G, FLOAT)                                                      \
    X(GT, "GT", G, FLOAT, G, FLOAT, G, FLOAT)                                                      \
    X(LOAD_F, "INDIRECT", G, ENTITY, G, FIELD, G, FLOAT)                                           \
    X(LOAD_V, "INDIRECT", G, ENTITY, G, FIELD, G, VECTOR)                                          \
    X(LOAD_S, "INDIRECT", G, ENTITY, G, FIELD, G, STRING)                                          \
    X(LOAD_ENT, "INDIRECT", G, ENTITY, G, FIELD, G, ENTITY)                                        \
    X(LOAD_FLD, "INDIRECT", G, ENTITY, G, FIELD, G, FIELD)                                         \
    X(LOAD_FNC, "INDIRECT", G, ENTITY, G, FIELD, G, FUNCTION)                                      \
    X(ADDRESS, "ADDRESS", G, ENTITY, G, FIELD, G, POINTER)                                         \
    X(STORE_F, "STORE_F", G, FLOAT, G, FLOAT, N, ANY)                                              \
    X(STORE_V, "STORE_V", G, VECTOR, G, VECTOR, N, ANY)                                            \
    X(STORE_S, "STORE_S", G, STRING, G, STRING, N, ANY)                                            \
    X(STORE_ENT, "STORE_ENT", G, ENTITY, G, ENTITY, N, ANY)                                        \
    X(STORE_FLD, "STORE_FLD", G, FIELD, G, FIELD, N, ANY)                                          \
    X(STORE_FNC, "STORE_FNC", G, FUNCTION, G, FUNCTION, N, ANY)                                    \
    X(STOREP_F, "STOREP_F", G, FLOAT, G, POINTER, N, ANY)                                          \
    X(STOREP_V, "STOREP_V", G, VECTOR, G, POINTER, N, ANY)                                         \
    X(STOREP_S, "STOREP_S", G, STRING, G, POINTER, N, ANY)                                         \
    X(STOREP_ENT, "STOREP_ENT", G, ENTITY, G, POINTER, N, ANY)                                     \
    X(STOREP_FLD, "STOREP_FLD", G, FIELD, G, POINTER, N, ANY)                                      \
    X(STOREP_FNC, "STOREP_FNC", G, FUNCTION, G, POINTER, N, ANY)                                   \
    X(RETURN, "RETURN", O, ANY, N, ANY, N, ANY)                                                    \
    X(NOT_F, "NOT_F", G, FLOAT, N, ANY, G, FLOAT)                                                  \
    X(NOT_V, "NOT_V", G, VECTOR, N, ANY, G, FLOAT)                                                 \
    X(NOT_S, "NOT_S", G, STRING, N, ANY, G, FLOAT)                                                 \
    X(NOT_ENT, "NOT_ENT", G, ENTITY, N, ANY, G, FLOAT)                                             \
    X(NOT_FNC, "NOT_FNC", G, FUNCTION, N, ANY, G, FLOAT)                                           \
    X(IF, "IF", G, ANY, B, ANY, N, ANY)                                                            \
    X(IFNOT, "IFNOT", G, ANY, B, ANY, N, ANY)                                                      \
    X(CALL0, "CALL0", G, FUNCTION, N, ANY, N, ANY)                                                 \
    X(CALL1, "CALL1", G, FUNCTION, N, ANY, N, ANY)                                                 \
    X(CALL2, "CALL2", G, FUNCTION, N, ANY, N, ANY)                                                 \
    X(CALL3, "CALL3", G, FUNCTION, N, ANY, N, ANY)                                                 \
    X(CALL4, "CALL4", G, FUNCTION, N, ANY, N, ANY)                                                 \
    X(CALL5, "CALL5", G, FUNCTION, N, ANY, N, ANY)                                                 \
    X(CALL6, "CALL6", G, FUNCTION, N, ANY, N, ANY)                                                 \
    X(CALL7, "CALL7", G, FUNCTION, N, ANY, N, ANY)                                                 \
    X(CALL8, "CALL8", G, FUNCTION, N, ANY, N, ANY)                                                 \
    X(STATE, "STATE", G, FLOAT, G, FUNCTION, N, ANY)                                               \
    X(GOTO, "GOTO", B, ANY, N, ANY, N, ANY)                                                        \
    X(AND, "AND", G, FLOAT, G, FLOAT, G, FLOAT)                                                    \
    X(OR, "OR", G, FLOAT, G, FLOAT, G, FLOAT)                                                      \
    X(BITAND, "BITAND", G, FLOAT, G, FLOAT, G, FLOAT)                                              \
    X(BITOR, "BITOR", G, FLOAT, G, FLOAT, G, FLOAT)

// An opcode's number is its row's position in the list: DONE is 0, CALL0 is 51, CALL8 is 59 and
// BITOR is 65. Statements in program files carry these numbers, so inserting, removing or
// reordering rows changes what existing files mean. A new row at the end moves OP_COUNT, and with
// it the interpreter's own opcodes, which are numbered from there. The 16-bit base type matches
// the op word of a statement.
enum opcode_t : uint16_t {
// Only the name matters here, but the macro must accept all eight columns because each row of the
// list passes eight arguments.
#define KORVATH_OPCODE_ENUM(name, printed, ak, at, bk, bt, ck, ct) OP_##name,
    // Each row expands to one enumerator with its own trailing comma, so OP_COUNT can follow
    // directly and equals the number of rows.
    KORVATH_OPCODES(KORVATH_OPCODE_ENUM)
#undef KORVATH_OPCODE_ENUM
        OP_COUNT // 66
};

// The kind decides how the same 16 operand bits are read: 0xffff is slot 65535 as a global operand
// but -1 as a branch. The letters N, G, B and O of the list become these values through the KIND_
// constants in opcodes.cpp.
enum operand_kind_t : uint8_t {
    OPK_NONE,     // the operand is not used (0 in the file)
    // For a vector type the operand names the first of three consecutive slots. MUL_V, for
    // instance, has three slots at a and three at b, but a single float slot at c.
    OPK_GLOBAL,   // a global slot
    // Operand b of IF and IFNOT, and operand a of GOTO. The operand is stored unsigned, so it must
    // be converted to a signed 16-bit value before it is added: 0xfffe in statement 10 means -2
    // and leads to statement 8.
    OPK_BRANCH,   // a signed 16-bit displacement from the statement itself
    // Used for operand a of DONE and RETURN. Zero can stand for "none" because slot 0 is the
    // reserved OFS_NULL and holds no ordinary variable.
    OPK_OPTIONAL, // a global slot, 0 when the statement has none
};

// Operand type: a type code of program_format.h, or OPERAND_ANY.
constexpr uint8_t OPERAND_ANY = 0xff;

// What one operand of an opcode must look like. It does not say whether the slot is read or
// written; code that needs the direction has to know the opcode.
struct opcode_operand_t {
    // An operand_kind_t value, to be tested before the type.
    uint8_t kind;
    // Carries information only for OPK_GLOBAL, since the list gives ANY to the operands of every
    // other kind. Among the global operands, only the tested value of IF and IFNOT is ANY.
    // OPERAND_ANY is 0xff, well outside the type codes 0 to 7, so it cannot be mistaken for one.
    uint8_t type;
};

// One row of the list in table form. The enum and the table come from the same rows, so an entry's
// index and its opcode number cannot drift apart.
struct opcode_info_t {
    // Not unique: the six LOAD opcodes all print as "INDIRECT", so this text cannot be turned back
    // into an opcode.
    const char *printed;  // the name the statement printer shows
    // The enum name without its OP_ prefix, such as "LOAD_F". It is unique because two rows with
    // the same name would declare the same enumerator twice and not compile.
    const char *mnemonic; // the assembler's unique name
    // Indexes 0, 1 and 2 describe the statement's a, b and c. The argument count of a call is not
    // an operand: CALL0 to CALL8 have identical operands and differ only in opcode.
    opcode_operand_t operand[3];
};

// Index it directly only with a number known to be below OP_COUNT, and use Opcode_Info for the
// rest. The interpreter's OPX_ opcodes start at OP_COUNT and have no entry, so a listing must take
// its opcodes from pr_statements and not from pr_code. This declaration also gives the const table
// external linkage, which its definition would otherwise lack.
extern const opcode_info_t opcode_table[OP_COUNT];

// The entry for an opcode number, or nullptr outside the table.
const opcode_info_t *Opcode_Info(int op);

// The opcode whose mnemonic is `name` (case-sensitive), or -1.
int Opcode_FromMnemonic(const char *name);
