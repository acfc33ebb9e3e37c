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

namespace
{

slot_t local_stack[PR_LOCAL_STACK_SIZE];

// The builtin that a function with a negative first statement names by the
// negation of it. The loader refuses the one value that has no negation.
builtin_t BuiltinFor(int32_t first_statement)
{
    uint32_t number = 0u - uint32_t(first_statement);
    if (number >= uint32_t(PR_BUILTIN_COUNT)) PR_RunError("Bad builtin call number");
    if (!pr_builtins[number]) PR_RunError("unimplemented bulitin");
    return pr_builtins[number];
}

// The call and return helpers belong in the loop's body: called, they would
// cost more than their work.
#define HOT_PATH inline __attribute__((always_inline))

template <int N> HOT_PATH void MoveSlots(slot_t *to, const slot_t *from)
{
    slot_t block[N];
    std::memcpy(block, from, sizeof(block));
    std::memcpy(to, block, sizeof(block));
}

// Copies n slots between the globals and the local stack (never overlapping).
// Up to 8 slots take two fixed-size moves that overlap in the middle instead
// of a loop or a library call: most functions have a handful of locals.
HOT_PATH void CopySlots(slot_t *to, const slot_t *from, int32_t n)
{
    if (n > 8) {
        std::memcpy(to, from, size_t(n) * sizeof(slot_t));
    } else if (n >= 4) {
        MoveSlots<4>(to, from);
        MoveSlots<4>(to + n - 4, from + n - 4);
    } else if (n >= 2) {
        MoveSlots<2>(to, from);
        MoveSlots<2>(to + n - 2, from + n - 2);
    } else if (n == 1) {
        to[0] = from[0];
    }
}

// The arguments into the function's slots: in rising slot order, one slot at
// a time, so that even a function whose slots overlap the parameter slots
// receives what copying parameter by parameter gives. (Unrolling this loop
// saved too little to keep.)
HOT_PATH void CopyArguments(slot_t *own, const slot_t *parms, const pr_call_plan_t *plan)
{
    const int32_t n = plan->parm_slots;
    for (int32_t j = 0; j < n; j++)
        own[j] = parms[plan->parm_from[j]];
}

// Saves the function's parameter and local slots, copies the arguments in
// and makes it current.
HOT_PATH void EnterFunction(slot_t *g, const pr_call_plan_t *plan)
{
    int32_t depth = pr_call_depth;
    pr_call_stack[depth].statement = pr_current_statement;
    pr_call_stack[depth].function = pr_current_function;
    pr_call_depth = ++depth;
    if (depth >= PR_MAX_CALL_DEPTH) PR_RunError("stack overflow");

    const int32_t used = pr_local_stack_used;
    const int32_t locals = plan->locals;
    if (used + locals > PR_LOCAL_STACK_SIZE)
        PR_RunError("PR_ExecuteProgram: locals stack overflow\n");
    slot_t *own = g + plan->parm_start;
    CopySlots(&local_stack[used], own, locals);
    pr_local_stack_used = used + locals;

    CopyArguments(own, g + OFS_PARM0, plan);
    pr_current_function = plan->function;
}

// Restores the slots saved on entry and pops the call stack; the index of
// the call statement to continue after.
HOT_PATH int32_t LeaveFunction(slot_t *g)
{
    if (pr_call_depth <= 0) SV_Error("prog stack underflow");
    const program_function_t *f = pr_current_function;
    const int32_t used = pr_local_stack_used - f->locals;
    pr_local_stack_used = used;
    if (used < 0) PR_RunError("PR_ExecuteProgram: locals stack underflow\n");
    CopySlots(g + f->parm_start, &local_stack[used], f->locals);
    const int32_t depth = --pr_call_depth;
    pr_current_function = pr_call_stack[depth].function;
    return pr_call_stack[depth].statement;
}

// The edict table as the loop sees it: entity references are byte offsets
// from its start, pointers byte offsets to one field slot. Offsets are split
// into entity and byte within it with a multiply by a precomputed reciprocal
// (exact for every 32-bit offset), not a division.
struct entity_view_t {
    uint8_t *base;
    uint32_t bytes;      // size of the whole table
    uint32_t stride;     // pr_edict_size
    uint32_t fields;     // field slots per entity
    uint64_t reciprocal; // 2^64 / stride, rounded up
};

entity_view_t CurrentEntities()
{
    entity_view_t v;
    v.base = reinterpret_cast<uint8_t *>(sv.edicts);
    v.stride = uint32_t(pr_edict_size > 0 ? pr_edict_size : 1);
    v.bytes = sv.edicts ? uint32_t(sv.max_edicts) * v.stride : 0;
    v.fields = uint32_t(pr_field_count);
    v.reciprocal = UINT64_MAX / v.stride + 1;
    return v;
}

inline uint32_t OffsetInEntity(const entity_view_t &v, uint32_t offset)
{
    uint64_t low = v.reciprocal * offset;
    return uint32_t((static_cast<unsigned __int128>(low) * v.stride) >> 64);
}

inline bool BadEntity(const entity_view_t &v, int32_t ref)
{
    return uint32_t(ref) >= v.bytes || v.reciprocal * uint32_t(ref) > v.reciprocal - 1;
}

inline bool BadField(const entity_view_t &v, int32_t field, uint32_t slots)
{
    return uint32_t(field) >= v.fields || uint32_t(field) + slots > v.fields;
}

// A pointer must name `slots` whole field slots of one entity.
inline bool BadPointer(const entity_view_t &v, int32_t pointer, uint32_t slots)
{
    uint32_t p = uint32_t(pointer);
    uint32_t in_entity = OffsetInEntity(v, p);
    return p >= v.bytes || in_entity < uint32_t(EDICT_HEADER_SIZE) || (in_entity & 3) != 0 ||
           (in_entity - EDICT_HEADER_SIZE) / 4 + slots > v.fields;
}

inline slot_t *PointerSlots(const entity_view_t &v, int32_t pointer)
{
    return reinterpret_cast<slot_t *>(v.base + uint32_t(pointer));
}

inline slot_t *FieldSlots(const entity_view_t &v, int32_t ref, int32_t field)
{
    return reinterpret_cast<slot_t *>(v.base + ref + EDICT_HEADER_SIZE) + field;
}

inline float Truth(bool b)
{
    return b ? 1.0f : 0.0f;
}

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

// Cross-jumping would merge the copies of the dispatch at the end of every
// handler back into one jump, which the threaded dispatch exists to avoid.
// (g++ only: clang has no such pass to switch off.)
#if defined(__GNUC__) && !defined(__clang__)
#define PR_KEEP_DISPATCH_COPIES __attribute__((optimize("no-crossjumping")))
#else
#define PR_KEEP_DISPATCH_COPIES
#endif
PR_KEEP_DISPATCH_COPIES void PR_ExecuteProgram(int32_t function_number)
{
    if (function_number <= 0 || function_number >= pr_num_functions) {
        int32_t self = pr_globals ? pr_globals[GLOBAL_SELF].i : 0;
        if (self != 0 && !BadEntity(CurrentEntities(), self)) ED_Print(EDICT_FROM_REF(self));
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
        BuiltinFor(callee->first_statement)();
        return;
    }
    const pr_call_plan_t *plan = &pr_call_plans[function_number];
    EnterFunction(g, plan);
    // The statement running; its index is worked out where something reads it.
    const program_statement_t *st = plan->first;
    // The statements run in the current function since the runaway counter
    // stood at `counted` are added to its profile counter whenever the current
    // function changes or code outside the loop may look (builtins, errors).
    // pr_current_statement is likewise stored only where something reads it.
    int counted = runaway;
#define FLUSH_PROFILE()                                                                            \
    do {                                                                                           \
        pr_current_function->profile += counted - runaway;                                         \
        counted = runaway;                                                                         \
        pr_current_statement = int32_t(st - statements);                                           \
    } while (0)
#define RUN_ERROR(...)                                                                             \
    do {                                                                                           \
        FLUSH_PROFILE();                                                                           \
        PR_RunError(__VA_ARGS__);                                                                  \
    } while (0)

// The text of a string number; a bad number is a fault of the statement.
#define TEXT(name, n)                                                                              \
    const char *name = PR_StringAtOrNull(n);                                                       \
    if (!name) RUN_ERROR("bad string number %i", n)

    // Threaded dispatch: every handler ends by fetching the next statement and
    // jumping through the label table made from the opcode table, so each
    // handler's jump is predicted on its own.
    static const void *const handlers[OP_COUNT] = {
#define KORVATH_OPCODE_LABEL(name, printed, ak, at, bk, bt, ck, ct) &&L_##name,
        KORVATH_OPCODES(KORVATH_OPCODE_LABEL)
#undef KORVATH_OPCODE_LABEL
    };
    // While tracing, every opcode first goes through the printer. Only
    // builtins change pr_trace, so the table is chosen again after each one
    // and the untraced loop never tests it.
    static const void *const traced_handlers[OP_COUNT] = {
#define KORVATH_OPCODE_TRACE(name, printed, ak, at, bk, bt, ck, ct) &&L_trace,
        KORVATH_OPCODES(KORVATH_OPCODE_TRACE)
#undef KORVATH_OPCODE_TRACE
    };
    const void *const *dispatch = handlers;
    slot_t *a, *b, *c;
// Runs the statement st points at.
#define JUMP()                                                                                     \
    do {                                                                                           \
        if (--runaway == 0) RUN_ERROR("runaway loop error");                                       \
        a = g + st->a;                                                                             \
        b = g + st->b;                                                                             \
        c = g + st->c;                                                                             \
        if (st->op >= OP_COUNT) goto bad_opcode;                                                   \
        goto *dispatch[st->op];                                                                    \
    } while (0)
#define NEXT()                                                                                     \
    do {                                                                                           \
        ++st;                                                                                      \
        JUMP();                                                                                    \
    } while (0)

    JUMP();
L_trace:
    FLUSH_PROFILE();
    PR_PrintStatement(st);
    goto *handlers[st->op];
L_ADD_F:
    c->f = a->f + b->f;
    NEXT();
L_ADD_V:
    c[0].f = a[0].f + b[0].f;
    c[1].f = a[1].f + b[1].f;
    c[2].f = a[2].f + b[2].f;
    NEXT();
L_SUB_F:
    c->f = a->f - b->f;
    NEXT();
L_SUB_V:
    c[0].f = a[0].f - b[0].f;
    c[1].f = a[1].f - b[1].f;
    c[2].f = a[2].f - b[2].f;
    NEXT();
L_MUL_F:
    c->f = a->f * b->f;
    NEXT();
L_MUL_V:
    c->f = a[0].f * b[0].f + a[1].f * b[1].f + a[2].f * b[2].f;
    NEXT();
L_MUL_FV : {
    float k = a->f;
    c[0].f = k * b[0].f;
    c[1].f = k * b[1].f;
    c[2].f = k * b[2].f;
    NEXT();
}
L_MUL_VF : {
    float k = b->f;
    c[0].f = k * a[0].f;
    c[1].f = k * a[1].f;
    c[2].f = k * a[2].f;
    NEXT();
}
L_DIV:
    c->f = a->f / b->f;
    NEXT();
L_BITAND:
    c->f = float(PR_FloatToInt(a->f) & PR_FloatToInt(b->f));
    NEXT();
L_BITOR:
    c->f = float(PR_FloatToInt(a->f) | PR_FloatToInt(b->f));
    NEXT();

L_GE:
    c->f = Truth(a->f >= b->f);
    NEXT();
L_LE:
    c->f = Truth(a->f <= b->f);
    NEXT();
L_GT:
    c->f = Truth(a->f > b->f);
    NEXT();
L_LT:
    c->f = Truth(a->f < b->f);
    NEXT();
L_AND:
    c->f = Truth(a->f != 0.0f && b->f != 0.0f);
    NEXT();
L_OR:
    c->f = Truth(a->f != 0.0f || b->f != 0.0f);
    NEXT();

L_NOT_F:
    c->f = Truth(a->f == 0.0f);
    NEXT();
L_NOT_V:
    c->f = Truth(a[0].f == 0.0f && a[1].f == 0.0f && a[2].f == 0.0f);
    NEXT();
L_NOT_S : {
    if (a->i == 0) {
        c->f = 1.0f;
        NEXT();
    }
    TEXT(text, a->i);
    c->f = Truth(text[0] == '\0');
    NEXT();
}
L_NOT_FNC:
    c->f = Truth(a->i == 0);
    NEXT();
L_NOT_ENT:
    c->f = Truth(a->i == 0);
    NEXT();

L_EQ_F:
    c->f = Truth(a->f == b->f);
    NEXT();
L_EQ_V:
    c->f = Truth(a[0].f == b[0].f && a[1].f == b[1].f && a[2].f == b[2].f);
    NEXT();
L_EQ_S : {
    TEXT(text_a, a->i);
    TEXT(text_b, b->i);
    c->f = Truth(std::strcmp(text_a, text_b) == 0);
    NEXT();
}
L_EQ_E:
L_EQ_FNC:
    c->f = Truth(a->i == b->i);
    NEXT();

L_NE_F:
    c->f = Truth(a->f != b->f);
    NEXT();
L_NE_V:
    c->f = Truth(a[0].f != b[0].f || a[1].f != b[1].f || a[2].f != b[2].f);
    NEXT();
L_NE_S : {
    // strcmp compares as unsigned bytes: the sign says which text sorts first.
    TEXT(text_a, a->i);
    TEXT(text_b, b->i);
    int order = std::strcmp(text_a, text_b);
    c->f = order == 0 ? 0.0f : (order < 0 ? -1.0f : 1.0f);
    NEXT();
}
L_NE_E:
L_NE_FNC:
    c->f = Truth(a->i != b->i);
    NEXT();

L_STORE_F:
L_STORE_ENT:
L_STORE_FLD:
L_STORE_S:
L_STORE_FNC:
    b->i = a->i;
    NEXT();
L_STORE_V:
    b[0].i = a[0].i;
    b[1].i = a[1].i;
    b[2].i = a[2].i;
    NEXT();

L_STOREP_F:
L_STOREP_ENT:
L_STOREP_FLD:
L_STOREP_S:
L_STOREP_FNC:
    if (BadPointer(ents, b->i, 1)) RUN_ERROR("bad pointer %i", b->i);
    PointerSlots(ents, b->i)->i = a->i;
    NEXT();
L_STOREP_V : {
    if (BadPointer(ents, b->i, 3)) RUN_ERROR("bad pointer %i", b->i);
    slot_t *to = PointerSlots(ents, b->i);
    to[0].i = a[0].i;
    to[1].i = a[1].i;
    to[2].i = a[2].i;
    NEXT();
}

L_ADDRESS:
    if (BadEntity(ents, a->i)) RUN_ERROR("bad entity reference %i", a->i);
    if (BadField(ents, b->i, 1)) RUN_ERROR("bad field number %i", b->i);
    if (a->i == 0 && sv.state == ss_active) RUN_ERROR("assignment to world entity");
    c->i = a->i + EDICT_HEADER_SIZE + 4 * b->i;
    NEXT();

L_LOAD_F:
L_LOAD_FLD:
L_LOAD_ENT:
L_LOAD_S:
L_LOAD_FNC:
    if (BadEntity(ents, a->i)) RUN_ERROR("bad entity reference %i", a->i);
    if (BadField(ents, b->i, 1)) RUN_ERROR("bad field number %i", b->i);
    c->i = FieldSlots(ents, a->i, b->i)->i;
    NEXT();
L_LOAD_V : {
    if (BadEntity(ents, a->i)) RUN_ERROR("bad entity reference %i", a->i);
    if (BadField(ents, b->i, 3)) RUN_ERROR("bad field number %i", b->i);
    const slot_t *from = FieldSlots(ents, a->i, b->i);
    c[0].i = from[0].i;
    c[1].i = from[1].i;
    c[2].i = from[2].i;
    NEXT();
}

L_IFNOT:
    if (a->i == 0) {
        st += int16_t(st->b);
        JUMP();
    }
    NEXT();
L_IF:
    if (a->i != 0) {
        st += int16_t(st->b);
        JUMP();
    }
    NEXT();
L_GOTO:
    st += int16_t(st->a);
    JUMP();

L_CALL0:
L_CALL1:
L_CALL2:
L_CALL3:
L_CALL4:
L_CALL5:
L_CALL6:
L_CALL7:
L_CALL8 : {
    pr_arg_count = st->op - OP_CALL0;
    int32_t number = a->i;
    if (number == 0) RUN_ERROR("NULL function");
    if (uint32_t(number) >= uint32_t(pr_num_functions)) RUN_ERROR("bad function number %i", number);
    plan = &pr_call_plans[number];
    FLUSH_PROFILE();
    if (plan->first_statement < 0) {
        BuiltinFor(plan->first_statement)();
        dispatch = pr_trace ? traced_handlers : handlers;
        NEXT();
    }
    EnterFunction(g, plan);
    st = plan->first;
    JUMP();
}

L_DONE:
L_RETURN:
    g[OFS_RETURN] = a[0];
    g[OFS_RETURN + 1] = a[1];
    g[OFS_RETURN + 2] = a[2];
    FLUSH_PROFILE();
    {
        const int32_t resume = LeaveFunction(g);
        if (pr_call_depth == exit_depth) return;
        st = statements + resume;
    }
    NEXT();

L_STATE : {
    int32_t self = g[GLOBAL_SELF].i;
    if (BadEntity(ents, self)) RUN_ERROR("bad entity reference %i", self);
    slot_t *fields = FieldSlots(ents, self, 0);
    fields[FIELD_NEXT_THINK].f = float(double(g[GLOBAL_TIME].f) + 0.1);
    if (a->f != fields[FIELD_FRAME].f) fields[FIELD_FRAME].f = a->f;
    fields[FIELD_THINK].i = b->i;
    NEXT();
}

bad_opcode:
    if (pr_trace) {
        FLUSH_PROFILE();
        PR_PrintStatement(st);
    }
    RUN_ERROR("Bad opcode %i", st->op);
#undef NEXT
#undef JUMP
#undef TEXT
#undef RUN_ERROR
#undef FLUSH_PROFILE
}
