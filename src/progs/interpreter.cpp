// The bytecode interpreter: one function runs a program function to its
// return, nested program calls stay inside the same loop.
//
// The loader has checked every statement's operands against the globals and
// every branch target against its function, so the loop reads operands
// without tests. What only run time knows is checked where it is used: the
// function in a call, entity references, field numbers and pointers.
#include <cstring>

#include "host/host.h"
#include "progs/interpreter_state.h"
#include "progs/level_state.h"
#include "progs/opcodes.h"
#include "progs/progs.h"

static_assert(OP_COUNT == 66 && OP_CALL0 == 51 && OP_BITOR == 65);

builtin_t pr_builtins[PR_BUILTIN_COUNT];

program_function_t *pr_current_function;
int32_t pr_current_statement;
int32_t pr_call_depth;
int32_t pr_local_stack_used;
bool pr_trace;
int32_t pr_arg_count;

pr_stack_entry_t pr_call_stack[PR_MAX_CALL_DEPTH + 1];

namespace {

slot_t local_stack[PR_LOCAL_STACK_SIZE];

// Saves the function's parameter and local slots, copies the arguments in
// and makes it current; the index of its first statement.
int32_t EnterFunction(program_function_t *f)
{
    pr_call_stack[pr_call_depth].statement = pr_current_statement;
    pr_call_stack[pr_call_depth].function = pr_current_function;
    pr_call_depth++;
    if (pr_call_depth >= PR_MAX_CALL_DEPTH) PR_RunError("stack overflow");

    int32_t locals = f->locals;
    if (pr_local_stack_used + locals > PR_LOCAL_STACK_SIZE)
        PR_RunError("PR_ExecuteProgram: locals stack overflow\n");
    std::memcpy(&local_stack[pr_local_stack_used], &pr_globals[f->parm_start],
                size_t(locals) * sizeof(slot_t));
    pr_local_stack_used += locals;

    slot_t *to = &pr_globals[f->parm_start];
    for (int32_t i = 0; i < f->num_parms; i++) {
        const slot_t *from = &pr_globals[OFS_PARM(i)];
        for (int j = 0; j < f->parm_size[i]; j++)
            *to++ = from[j];
    }
    pr_current_function = f;
    return f->first_statement;
}

// Restores the slots saved on entry and pops the call stack; the index of
// the call statement to continue after.
int32_t LeaveFunction()
{
    if (pr_call_depth <= 0) SV_Error("prog stack underflow");
    int32_t locals = pr_current_function->locals;
    pr_local_stack_used -= locals;
    if (pr_local_stack_used < 0) PR_RunError("PR_ExecuteProgram: locals stack underflow\n");
    std::memcpy(&pr_globals[pr_current_function->parm_start], &local_stack[pr_local_stack_used],
                size_t(locals) * sizeof(slot_t));
    pr_call_depth--;
    pr_current_function = pr_call_stack[pr_call_depth].function;
    return pr_call_stack[pr_call_depth].statement;
}

// The edict table as the loop sees it: entity references are byte offsets
// from its start, pointers byte offsets to one field slot.
struct entity_view_t {
    uint8_t *base;
    uint32_t bytes;  // size of the whole table
    uint32_t stride; // pr_edict_size
    uint32_t fields; // field slots per entity
};

entity_view_t CurrentEntities()
{
    entity_view_t v;
    v.base = reinterpret_cast<uint8_t *>(sv.edicts);
    v.stride = uint32_t(pr_edict_size);
    v.bytes = sv.edicts ? uint32_t(sv.max_edicts) * v.stride : 0;
    v.fields = uint32_t(pr_field_count);
    return v;
}

inline void CheckEntity(const entity_view_t &v, int32_t ref)
{
    if (uint32_t(ref) >= v.bytes || uint32_t(ref) % v.stride != 0)
        PR_RunError("bad entity reference %i", ref);
}

inline void CheckField(const entity_view_t &v, int32_t field, uint32_t slots)
{
    if (uint32_t(field) >= v.fields || uint32_t(field) + slots > v.fields)
        PR_RunError("bad field number %i", field);
}

// The slots at a pointer: must be `slots` whole field slots of one entity.
inline slot_t *PointerSlots(const entity_view_t &v, int32_t pointer, uint32_t slots)
{
    uint32_t p = uint32_t(pointer);
    uint32_t in_entity = p % v.stride;
    if (p >= v.bytes || in_entity < uint32_t(EDICT_HEADER_SIZE) || (in_entity & 3) != 0 ||
        (in_entity - EDICT_HEADER_SIZE) / 4 + slots > v.fields)
        PR_RunError("bad pointer %i", pointer);
    return reinterpret_cast<slot_t *>(v.base + p);
}

inline slot_t *FieldSlots(const entity_view_t &v, int32_t ref, int32_t field)
{
    return reinterpret_cast<slot_t *>(v.base + ref + EDICT_HEADER_SIZE) + field;
}

inline float Truth(bool b) { return b ? 1.0f : 0.0f; }

} // namespace

void PR_ResetInterpreter()
{
    pr_current_function = nullptr;
    pr_current_statement = 0;
    pr_call_depth = 0;
    pr_local_stack_used = 0;
    pr_trace = false;
    pr_arg_count = 0;
}

void PR_ExecuteProgram(int32_t function_number)
{
    if (function_number <= 0 || function_number >= pr_num_functions) {
        int32_t self = pr_globals ? pr_globals[GLOBAL_SELF].i : 0;
        if (self != 0 && sv.edicts) ED_Print(EDICT_FROM_REF(self));
        SV_Error("PR_ExecuteProgram: NULL function");
    }

    slot_t *const g = pr_globals;
    const program_statement_t *const statements = pr_statements;
    const entity_view_t ents = CurrentEntities();
    int runaway = PR_RUNAWAY_LIMIT;
    pr_trace = false;
    const int32_t exit_depth = pr_call_depth;

    program_function_t *callee = &pr_functions[function_number];
    if (callee->first_statement < 0) {
        // A builtin as the entry point runs like a call of it.
        int32_t number = -callee->first_statement;
        if (number >= PR_BUILTIN_COUNT || !pr_builtins[number])
            PR_RunError("Bad builtin call number");
        pr_builtins[number]();
        return;
    }
    int32_t s = EnterFunction(callee) - 1;

    for (;;) {
        const program_statement_t *st = &statements[++s];
        if (--runaway == 0) PR_RunError("runaway loop error");
        pr_current_function->profile++;
        pr_current_statement = s;
        if (pr_trace) PR_PrintStatement(st);

        slot_t *a = g + st->a;
        slot_t *b = g + st->b;
        slot_t *c = g + st->c;

        switch (st->op) {
        case OP_ADD_F: c->f = a->f + b->f; break;
        case OP_ADD_V:
            c[0].f = a[0].f + b[0].f;
            c[1].f = a[1].f + b[1].f;
            c[2].f = a[2].f + b[2].f;
            break;
        case OP_SUB_F: c->f = a->f - b->f; break;
        case OP_SUB_V:
            c[0].f = a[0].f - b[0].f;
            c[1].f = a[1].f - b[1].f;
            c[2].f = a[2].f - b[2].f;
            break;
        case OP_MUL_F: c->f = a->f * b->f; break;
        case OP_MUL_V: c->f = a[0].f * b[0].f + a[1].f * b[1].f + a[2].f * b[2].f; break;
        case OP_MUL_FV: {
            float k = a->f;
            c[0].f = k * b[0].f;
            c[1].f = k * b[1].f;
            c[2].f = k * b[2].f;
            break;
        }
        case OP_MUL_VF: {
            float k = b->f;
            c[0].f = k * a[0].f;
            c[1].f = k * a[1].f;
            c[2].f = k * a[2].f;
            break;
        }
        case OP_DIV: c->f = a->f / b->f; break;
        case OP_BITAND: c->f = float(PR_FloatToInt(a->f) & PR_FloatToInt(b->f)); break;
        case OP_BITOR: c->f = float(PR_FloatToInt(a->f) | PR_FloatToInt(b->f)); break;

        case OP_GE: c->f = Truth(a->f >= b->f); break;
        case OP_LE: c->f = Truth(a->f <= b->f); break;
        case OP_GT: c->f = Truth(a->f > b->f); break;
        case OP_LT: c->f = Truth(a->f < b->f); break;
        case OP_AND: c->f = Truth(a->f != 0.0f && b->f != 0.0f); break;
        case OP_OR: c->f = Truth(a->f != 0.0f || b->f != 0.0f); break;

        case OP_NOT_F: c->f = Truth(a->f == 0.0f); break;
        case OP_NOT_V: c->f = Truth(a[0].f == 0.0f && a[1].f == 0.0f && a[2].f == 0.0f); break;
        case OP_NOT_S: c->f = Truth(a->i == 0 || PR_StringAt(a->i)[0] == '\0'); break;
        case OP_NOT_FNC: c->f = Truth(a->i == 0); break;
        case OP_NOT_ENT: c->f = Truth(a->i == 0); break;

        case OP_EQ_F: c->f = Truth(a->f == b->f); break;
        case OP_EQ_V:
            c->f = Truth(a[0].f == b[0].f && a[1].f == b[1].f && a[2].f == b[2].f);
            break;
        case OP_EQ_S: c->f = Truth(std::strcmp(PR_StringAt(a->i), PR_StringAt(b->i)) == 0); break;
        case OP_EQ_E:
        case OP_EQ_FNC: c->f = Truth(a->i == b->i); break;

        case OP_NE_F: c->f = Truth(a->f != b->f); break;
        case OP_NE_V:
            c->f = Truth(a[0].f != b[0].f || a[1].f != b[1].f || a[2].f != b[2].f);
            break;
        case OP_NE_S: {
            // strcmp compares as unsigned bytes: the sign says which text sorts first.
            int order = std::strcmp(PR_StringAt(a->i), PR_StringAt(b->i));
            c->f = order == 0 ? 0.0f : (order < 0 ? -1.0f : 1.0f);
            break;
        }
        case OP_NE_E:
        case OP_NE_FNC: c->f = Truth(a->i != b->i); break;

        case OP_STORE_F:
        case OP_STORE_ENT:
        case OP_STORE_FLD:
        case OP_STORE_S:
        case OP_STORE_FNC: b->i = a->i; break;
        case OP_STORE_V:
            b[0].i = a[0].i;
            b[1].i = a[1].i;
            b[2].i = a[2].i;
            break;

        case OP_STOREP_F:
        case OP_STOREP_ENT:
        case OP_STOREP_FLD:
        case OP_STOREP_S:
        case OP_STOREP_FNC: PointerSlots(ents, b->i, 1)->i = a->i; break;
        case OP_STOREP_V: {
            slot_t *to = PointerSlots(ents, b->i, 3);
            to[0].i = a[0].i;
            to[1].i = a[1].i;
            to[2].i = a[2].i;
            break;
        }

        case OP_ADDRESS:
            CheckEntity(ents, a->i);
            CheckField(ents, b->i, 1);
            if (a->i == 0 && sv.state == ss_active) PR_RunError("assignment to world entity");
            c->i = a->i + EDICT_HEADER_SIZE + 4 * b->i;
            break;

        case OP_LOAD_F:
        case OP_LOAD_FLD:
        case OP_LOAD_ENT:
        case OP_LOAD_S:
        case OP_LOAD_FNC:
            CheckEntity(ents, a->i);
            CheckField(ents, b->i, 1);
            c->i = FieldSlots(ents, a->i, b->i)->i;
            break;
        case OP_LOAD_V: {
            CheckEntity(ents, a->i);
            CheckField(ents, b->i, 3);
            const slot_t *from = FieldSlots(ents, a->i, b->i);
            c[0].i = from[0].i;
            c[1].i = from[1].i;
            c[2].i = from[2].i;
            break;
        }

        case OP_IFNOT:
            if (a->i == 0) s += int16_t(st->b) - 1;
            break;
        case OP_IF:
            if (a->i != 0) s += int16_t(st->b) - 1;
            break;
        case OP_GOTO: s += int16_t(st->a) - 1; break;

        case OP_CALL0:
        case OP_CALL1:
        case OP_CALL2:
        case OP_CALL3:
        case OP_CALL4:
        case OP_CALL5:
        case OP_CALL6:
        case OP_CALL7:
        case OP_CALL8: {
            pr_arg_count = st->op - OP_CALL0;
            int32_t number = a->i;
            if (number == 0) PR_RunError("NULL function");
            if (uint32_t(number) >= uint32_t(pr_num_functions))
                PR_RunError("bad function number %i", number);
            callee = &pr_functions[number];
            if (callee->first_statement < 0) {
                int32_t builtin = -callee->first_statement;
                if (builtin >= PR_BUILTIN_COUNT) PR_RunError("Bad builtin call number");
                if (!pr_builtins[builtin]) PR_RunError("unimplemented bulitin");
                pr_builtins[builtin]();
                break;
            }
            s = EnterFunction(callee) - 1;
            break;
        }

        case OP_DONE:
        case OP_RETURN:
            g[OFS_RETURN] = a[0];
            g[OFS_RETURN + 1] = a[1];
            g[OFS_RETURN + 2] = a[2];
            s = LeaveFunction();
            if (pr_call_depth == exit_depth) return;
            break;

        case OP_STATE: {
            int32_t self = g[GLOBAL_SELF].i;
            CheckEntity(ents, self);
            slot_t *fields = FieldSlots(ents, self, 0);
            fields[FIELD_NEXT_THINK].f = float(double(g[GLOBAL_TIME].f) + 0.1);
            if (a->f != fields[FIELD_FRAME].f) fields[FIELD_FRAME].f = a->f;
            fields[FIELD_THINK].i = b->i;
            break;
        }

        default: PR_RunError("Bad opcode %i", st->op);
        }
    }
}
