// The bytecode interpreter: one function runs a program function to its
// return, nested program calls stay inside the same loop.
//
// The loader has checked every statement's operands against the globals and
// every branch target against its function, so the loop reads operands
// without tests. What only run time knows is checked where it is used: the
// function in a call, entity references, field numbers and pointers.
#include <cstring>
#include <iterator>

#include "progs/interpreter_state.h"
#include "progs/level_state.h"
#include "progs/opcodes.h"
#include "progs/progs.h"
#include "sys/error.h"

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

// With room for the 8-slot move of SaveSlots at the top.
slot_t local_stack[PR_LOCAL_STACK_SIZE + 8];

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

// Saves n slots onto the local stack. Up to 8 slots take one fixed 8-slot
// move: the globals and the local stack have 8 slots of room past their
// ends, and what lands above the n slots on the local stack is never read.
HOT_PATH void SaveSlots(slot_t *to, const slot_t *from, int32_t n)
{
    if (n > 8)
        std::memcpy(to, from, size_t(n) * sizeof(slot_t));
    else
        std::memcpy(to, from, 8 * sizeof(slot_t));
}

// The arguments into the function's slots, in rising slot order, so that
// even a function whose slots overlap the parameter slots receives what
// copying parameter by parameter gives. With one slot per parameter, slot j
// comes from parameter slot 3 * j.
template <int N> HOT_PATH void CopyOneSlotArguments(slot_t *own, const slot_t *parms)
{
    for (int j = 0; j < N; j++)
        own[j] = parms[3 * j];
}

// Otherwise the plan says where each slot comes from. The switch falls
// through from the plan's slot count down.
HOT_PATH void CopyMixedArguments(slot_t *own, const slot_t *parms, const pr_call_plan_t *plan)
{
    static_assert(3 * MAX_PARMS == 24);
    const int32_t n = plan->parm_slots;
    slot_t *const end = own + n;
    const uint8_t *const from = plan->parm_from + n;
    if (n > 3 * MAX_PARMS) __builtin_unreachable(); // the loader's limit
#define ARGUMENT_SLOT(k)                                                                           \
    case k:                                                                                        \
        end[-k] = parms[from[-k]];                                                                 \
        [[fallthrough]];
    switch (n) {
        // clang-format off
        ARGUMENT_SLOT(24)
        ARGUMENT_SLOT(23)
        ARGUMENT_SLOT(22)
        ARGUMENT_SLOT(21)
        ARGUMENT_SLOT(20)
        ARGUMENT_SLOT(19)
        ARGUMENT_SLOT(18)
        ARGUMENT_SLOT(17)
        ARGUMENT_SLOT(16)
        ARGUMENT_SLOT(15)
        ARGUMENT_SLOT(14)
        ARGUMENT_SLOT(13)
        ARGUMENT_SLOT(12)
        ARGUMENT_SLOT(11)
        ARGUMENT_SLOT(10)
        ARGUMENT_SLOT(9)
        ARGUMENT_SLOT(8)
        ARGUMENT_SLOT(7)
        ARGUMENT_SLOT(6)
        ARGUMENT_SLOT(5)
        ARGUMENT_SLOT(4)
        ARGUMENT_SLOT(3)
        ARGUMENT_SLOT(2)
        ARGUMENT_SLOT(1)
        // clang-format on
    case 0:
        break;
    }
#undef ARGUMENT_SLOT
}

// The n one-slot stores right before the call statement, in their order.
template <int N> HOT_PATH void StoresBeforeCall(slot_t *g, const program_statement_t *call)
{
    for (int k = N; k >= 1; k--)
        g[call[-k].b] = g[call[-k].a];
}

// The call state as the loop keeps it: in locals, copied to pr_call_depth
// and pr_current_function only where code outside the loop may read them
// (builtins, tracing, faults, leaving), and read back after a builtin, which
// may change them.
struct call_state_t {
    pr_stack_entry_t *top; // pr_call_stack + pr_call_depth
    int32_t used;          // pr_local_stack_used
    program_function_t *function;
};

HOT_PATH call_state_t LoadCallState()
{
    return {pr_call_stack + pr_call_depth, pr_local_stack_used, pr_current_function};
}

HOT_PATH void PublishCallState(const call_state_t &s)
{
    pr_call_depth = int32_t(s.top - pr_call_stack);
    pr_local_stack_used = s.used;
    pr_current_function = s.function;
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
    PR_ClearRunError();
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
    const entity_view_t ents = CurrentEntities();
    int runaway = PR_RUNAWAY_LIMIT;
    pr_trace = false;

    program_function_t *callee = &pr_functions[function_number];
    if (callee->first_statement < 0) {
        // A builtin as the entry point runs like a call of it.
        BuiltinFor(callee->first_statement)();
        return;
    }
    const pr_call_plan_t *plan = &pr_call_plans[function_number];
    call_state_t state = LoadCallState();
    // The statement running, in pr_code; its index is worked out where
    // something reads it. Null until the entry point is entered.
    const program_statement_t *st = nullptr;
    // While a function runs here, its profile counter holds its count plus
    // the runaway counter's value: every statement takes one off the runaway
    // counter, so the true count is the held value minus it. The runaway
    // counter is added when a function becomes current and taken off again
    // when it stops being current or code outside the loop may look
    // (builtins, tracing, faults). Unsigned, as the held value may pass the
    // top of the range for a while. pr_current_statement is likewise stored
    // only where something reads it.
#define PROFILE_ADD(sign)                                                                          \
    state.function->profile = int32_t(uint32_t(state.function->profile) sign uint32_t(runaway))
#define PROFILE_ENTER() PROFILE_ADD(+)
#define PROFILE_LEAVE() PROFILE_ADD(-)
// The state that code outside the loop reads, with the current function's
// profile count already true.
#define PUBLISH()                                                                                  \
    do {                                                                                           \
        pr_current_statement = int32_t(st - pr_code);                                              \
        PublishCallState(state);                                                                   \
    } while (0)
#define FLUSH_PROFILE()                                                                            \
    do {                                                                                           \
        PROFILE_LEAVE();                                                                           \
        PUBLISH();                                                                                 \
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

    // Opcodes that share a handler share its label: a label of its own
    // would cost the shared handler a jump from that label.
#define L_NOT_ENT L_NOT_FNC
#define L_EQ_FNC L_EQ_E
#define L_NE_FNC L_NE_E
#define L_STORE_ENT L_STORE_F
#define L_STORE_FLD L_STORE_F
#define L_STORE_S L_STORE_F
#define L_STORE_FNC L_STORE_F
#define L_STOREP_ENT L_STOREP_F
#define L_STOREP_FLD L_STOREP_F
#define L_STOREP_S L_STOREP_F
#define L_STOREP_FNC L_STOREP_F
#define L_LOAD_FLD L_LOAD_F
#define L_LOAD_ENT L_LOAD_F
#define L_LOAD_S L_LOAD_F
#define L_LOAD_FNC L_LOAD_F
#define L_DONE L_RETURN
    // Threaded dispatch: every handler ends by fetching the next statement and
    // jumping through the label table made from the opcode table, so each
    // handler's jump is predicted on its own. The loader has put every
    // opcode outside the table into OPX_BAD, so there is no range test.
    // clang-format off
    static const void *const handlers[] = {
#define KORVATH_OPCODE_LABEL(name, printed, ak, at, bk, bt, ck, ct) &&L_##name,
        KORVATH_OPCODES(KORVATH_OPCODE_LABEL)
#undef KORVATH_OPCODE_LABEL
        &&bad_opcode,
        &&L_STORES_CALL_1, &&L_STORES_CALL_2, &&L_STORES_CALL_3, &&L_STORES_CALL_4,
        &&L_STORES_CALL_5, &&L_STORES_CALL_6, &&L_STORES_CALL_7, &&L_STORES_CALL_8,
#define KORVATH_FUSED_LABEL(name, compare) &&L_##name##_IF, &&L_##name##_IFNOT,
        KORVATH_FUSED_COMPARISONS(KORVATH_FUSED_LABEL)
#undef KORVATH_FUSED_LABEL
    };
    // clang-format on
    // While tracing, every statement first goes through the printer. Only
    // builtins change pr_trace, so the table is chosen again after each one
    // and the untraced loop never tests it.
    // clang-format off
    static const void *const traced_handlers[] = {
#define KORVATH_OPCODE_TRACE(name, printed, ak, at, bk, bt, ck, ct) &&L_trace,
        KORVATH_OPCODES(KORVATH_OPCODE_TRACE)
#undef KORVATH_OPCODE_TRACE
        &&bad_opcode,
        &&L_trace, &&L_trace, &&L_trace, &&L_trace, &&L_trace, &&L_trace, &&L_trace, &&L_trace,
#define KORVATH_FUSED_TRACE(name, compare) &&L_trace, &&L_trace,
        KORVATH_FUSED_COMPARISONS(KORVATH_FUSED_TRACE)
#undef KORVATH_FUSED_TRACE
    };
    // clang-format on
    static_assert(std::size(handlers) == OPX_COUNT && std::size(traced_handlers) == OPX_COUNT);
    const void *const *dispatch = handlers;
    // The argument copies by the plan's one_slot_parms.
    static const void *const argument_copies[] = {
        &&arguments_0, &&arguments_1, &&arguments_2, &&arguments_3, &&arguments_4,
        &&arguments_5, &&arguments_6, &&arguments_7, &&arguments_8, &&arguments_mixed,
    };
    static_assert(std::size(argument_copies) == PR_MIXED_PARMS + 1);
    const char *fault; // why it cannot be entered
    // Each handler decodes the operands it uses, once.
    slot_t *a, *b, *c;
#define DECODE_A a = g + st->a
#define DECODE_AB DECODE_A, b = g + st->b
#define DECODE_AC DECODE_A, c = g + st->c
#define DECODE_ABC DECODE_AB, c = g + st->c
// Runs the statement st points at.
#define JUMP()                                                                                     \
    do {                                                                                           \
        if (--runaway == 0) RUN_ERROR("runaway loop error");                                       \
        goto *dispatch[st->op];                                                                    \
    } while (0)
#define NEXT()                                                                                     \
    do {                                                                                           \
        ++st;                                                                                      \
        JUMP();                                                                                    \
    } while (0)

    goto enter_function;
L_trace:
    FLUSH_PROFILE();
    PR_PrintStatement(pr_statements + (st - pr_code));
    PROFILE_ENTER();
    // The plain statement, also where the loop would run a fused run.
    goto *handlers[pr_statements[st - pr_code].op];
L_ADD_F:
    DECODE_ABC;
    c->f = a->f + b->f;
    NEXT();
L_ADD_V:
    DECODE_ABC;
    c[0].f = a[0].f + b[0].f;
    c[1].f = a[1].f + b[1].f;
    c[2].f = a[2].f + b[2].f;
    NEXT();
L_SUB_F:
    DECODE_ABC;
    c->f = a->f - b->f;
    NEXT();
L_SUB_V:
    DECODE_ABC;
    c[0].f = a[0].f - b[0].f;
    c[1].f = a[1].f - b[1].f;
    c[2].f = a[2].f - b[2].f;
    NEXT();
L_MUL_F:
    DECODE_ABC;
    c->f = a->f * b->f;
    NEXT();
L_MUL_V:
    DECODE_ABC;
    c->f = a[0].f * b[0].f + a[1].f * b[1].f + a[2].f * b[2].f;
    NEXT();
L_MUL_FV : {
    DECODE_ABC;
    float k = a->f;
    c[0].f = k * b[0].f;
    c[1].f = k * b[1].f;
    c[2].f = k * b[2].f;
    NEXT();
}
L_MUL_VF : {
    DECODE_ABC;
    float k = b->f;
    c[0].f = k * a[0].f;
    c[1].f = k * a[1].f;
    c[2].f = k * a[2].f;
    NEXT();
}
L_DIV:
    DECODE_ABC;
    c->f = a->f / b->f;
    NEXT();
L_BITAND:
    DECODE_ABC;
    c->f = float(PR_FloatToInt(a->f) & PR_FloatToInt(b->f));
    NEXT();
L_BITOR:
    DECODE_ABC;
    c->f = float(PR_FloatToInt(a->f) | PR_FloatToInt(b->f));
    NEXT();

L_GE:
    DECODE_ABC;
    c->f = Truth(a->f >= b->f);
    NEXT();
L_LE:
    DECODE_ABC;
    c->f = Truth(a->f <= b->f);
    NEXT();
L_GT:
    DECODE_ABC;
    c->f = Truth(a->f > b->f);
    NEXT();
L_LT:
    DECODE_ABC;
    c->f = Truth(a->f < b->f);
    NEXT();
L_AND:
    DECODE_ABC;
    c->f = Truth(a->f != 0.0f && b->f != 0.0f);
    NEXT();
L_OR:
    DECODE_ABC;
    c->f = Truth(a->f != 0.0f || b->f != 0.0f);
    NEXT();

L_NOT_F:
    DECODE_AC;
    c->f = Truth(a->f == 0.0f);
    NEXT();
L_NOT_V:
    DECODE_AC;
    c->f = Truth(a[0].f == 0.0f && a[1].f == 0.0f && a[2].f == 0.0f);
    NEXT();
L_NOT_S : {
    DECODE_AC;
    if (a->i == 0) {
        c->f = 1.0f;
        NEXT();
    }
    TEXT(text, a->i);
    c->f = Truth(text[0] == '\0');
    NEXT();
}
L_NOT_FNC:
    DECODE_AC;
    c->f = Truth(a->i == 0);
    NEXT();

L_EQ_F:
    DECODE_ABC;
    c->f = Truth(a->f == b->f);
    NEXT();
L_EQ_V:
    DECODE_ABC;
    c->f = Truth(a[0].f == b[0].f && a[1].f == b[1].f && a[2].f == b[2].f);
    NEXT();
L_EQ_S : {
    DECODE_ABC;
    TEXT(text_a, a->i);
    TEXT(text_b, b->i);
    c->f = Truth(std::strcmp(text_a, text_b) == 0);
    NEXT();
}
L_EQ_E:
    DECODE_ABC;
    c->f = Truth(a->i == b->i);
    NEXT();

L_NE_F:
    DECODE_ABC;
    c->f = Truth(a->f != b->f);
    NEXT();
L_NE_V:
    DECODE_ABC;
    c->f = Truth(a[0].f != b[0].f || a[1].f != b[1].f || a[2].f != b[2].f);
    NEXT();
L_NE_S : {
    // strcmp compares as unsigned bytes: the sign says which text sorts first.
    DECODE_ABC;
    TEXT(text_a, a->i);
    TEXT(text_b, b->i);
    int order = std::strcmp(text_a, text_b);
    c->f = order == 0 ? 0.0f : (order < 0 ? -1.0f : 1.0f);
    NEXT();
}
L_NE_E:
    DECODE_ABC;
    c->f = Truth(a->i != b->i);
    NEXT();

L_STORE_F:
    DECODE_AB;
    b->i = a->i;
    NEXT();
L_STORE_V:
    DECODE_AB;
    b[0].i = a[0].i;
    b[1].i = a[1].i;
    b[2].i = a[2].i;
    NEXT();

L_STOREP_F:
    DECODE_AB;
    if (BadPointer(ents, b->i, 1)) RUN_ERROR("bad pointer %i", b->i);
    PointerSlots(ents, b->i)->i = a->i;
    NEXT();
L_STOREP_V : {
    DECODE_AB;
    if (BadPointer(ents, b->i, 3)) RUN_ERROR("bad pointer %i", b->i);
    slot_t *to = PointerSlots(ents, b->i);
    to[0].i = a[0].i;
    to[1].i = a[1].i;
    to[2].i = a[2].i;
    NEXT();
}

L_ADDRESS:
    DECODE_ABC;
    if (BadEntity(ents, a->i)) RUN_ERROR("bad entity reference %i", a->i);
    if (BadField(ents, b->i, 1)) RUN_ERROR("bad field number %i", b->i);
    if (a->i == 0 && sv.state == ss_active) RUN_ERROR("assignment to world entity");
    c->i = a->i + EDICT_HEADER_SIZE + 4 * b->i;
    NEXT();

L_LOAD_F:
    DECODE_ABC;
    if (BadEntity(ents, a->i)) RUN_ERROR("bad entity reference %i", a->i);
    if (BadField(ents, b->i, 1)) RUN_ERROR("bad field number %i", b->i);
    c->i = FieldSlots(ents, a->i, b->i)->i;
    NEXT();
L_LOAD_V : {
    DECODE_ABC;
    if (BadEntity(ents, a->i)) RUN_ERROR("bad entity reference %i", a->i);
    if (BadField(ents, b->i, 3)) RUN_ERROR("bad field number %i", b->i);
    const slot_t *from = FieldSlots(ents, a->i, b->i);
    c[0].i = from[0].i;
    c[1].i = from[1].i;
    c[2].i = from[2].i;
    NEXT();
}

L_IFNOT:
    DECODE_A;
    if (a->i == 0) {
        st += int16_t(st->b);
        JUMP();
    }
    NEXT();
L_IF:
    DECODE_A;
    if (a->i != 0) {
        st += int16_t(st->b);
        JUMP();
    }
    NEXT();
L_GOTO:
    st += int16_t(st->a);
    JUMP();

// A float comparison whose result the next statement, an IF or IFNOT,
// tests: the branch follows the comparison itself. The result is still
// stored, and the branch counts as a statement of its own.
#define COMPARE_BRANCH(name, compare, branch, taken_on)                                            \
    L_##name##_##branch:                                                                           \
    {                                                                                              \
        DECODE_ABC;                                                                                \
        const bool truth = a->f compare b->f;                                                      \
        c->f = Truth(truth);                                                                       \
        ++st;                                                                                      \
        if (--runaway == 0) RUN_ERROR("runaway loop error");                                       \
        if (truth == taken_on) {                                                                   \
            st += int16_t(st->b);                                                                  \
            JUMP();                                                                                \
        }                                                                                          \
        NEXT();                                                                                    \
    }
#define COMPARE_BRANCHES(name, compare)                                                            \
    COMPARE_BRANCH(name, compare, IF, true)                                                        \
    COMPARE_BRANCH(name, compare, IFNOT, false)
    KORVATH_FUSED_COMPARISONS(COMPARE_BRANCHES)
#undef COMPARE_BRANCHES
#undef COMPARE_BRANCH

    // The argument stores and the call after them in one dispatch, unless the
    // runaway counter would run out among them. st moves to the call.
#define STORES_CALL(n)                                                                             \
    L_STORES_CALL_##n : if (runaway <= n) goto L_STORE_F;                                          \
    runaway -= n;                                                                                  \
    st += n;                                                                                       \
    StoresBeforeCall<n>(g, st);                                                                    \
    goto stores_done;
    STORES_CALL(1)
    STORES_CALL(2)
    STORES_CALL(3)
    STORES_CALL(4)
    STORES_CALL(5)
    STORES_CALL(6)
    STORES_CALL(7)
    STORES_CALL(8)
#undef STORES_CALL
stores_done:
    pr_arg_count = st->op - OP_CALL0;
    goto call_function;

#define CALL_WITH(n)                                                                               \
    L_CALL##n : pr_arg_count = n;                                                                  \
    goto call_function;
    CALL_WITH(0)
    CALL_WITH(1)
    CALL_WITH(2)
    CALL_WITH(3)
    CALL_WITH(4)
    CALL_WITH(5)
    CALL_WITH(6)
    CALL_WITH(7)
    CALL_WITH(8)
#undef CALL_WITH
call_function : {
    DECODE_A;
    const int32_t number = a->i;
    // One test for both faults: number - 1 wraps for 0.
    if (uint32_t(number) - 1 >= uint32_t(pr_num_functions - 1)) {
        if (number == 0) RUN_ERROR("NULL function");
        RUN_ERROR("bad function number %i", number);
    }
    plan = &pr_call_plans[number];
    if (!plan->first) {
        FLUSH_PROFILE();
        BuiltinFor(plan->first_statement)();
        state = LoadCallState();
        PROFILE_ENTER();
        dispatch = pr_trace ? traced_handlers : handlers;
        NEXT();
    }
    PROFILE_LEAVE();
}
    // Pushes the call stack, saves the function's parameter and local slots,
    // copies the arguments in and makes it current. `st` is the call to
    // continue after, null for the entry point.
enter_function:
    state.top->call = st;
    state.top->function = state.function;
    if (++state.top >= pr_call_stack + PR_MAX_CALL_DEPTH) {
        fault = "stack overflow";
        goto enter_fault;
    }
    if (state.used + plan->locals > PR_LOCAL_STACK_SIZE) {
        fault = "PR_ExecuteProgram: locals stack overflow\n";
        goto enter_fault;
    }
    SaveSlots(&local_stack[state.used], g + plan->parm_start, plan->locals);
    state.used += plan->locals;
    goto *argument_copies[plan->one_slot_parms];
#define ONE_SLOT_ARGUMENTS(n)                                                                      \
    arguments_##n : CopyOneSlotArguments<n>(g + plan->parm_start, g + OFS_PARM0);                  \
    goto arguments_0;
    ONE_SLOT_ARGUMENTS(1)
    ONE_SLOT_ARGUMENTS(2)
    ONE_SLOT_ARGUMENTS(3)
    ONE_SLOT_ARGUMENTS(4)
    ONE_SLOT_ARGUMENTS(5)
    ONE_SLOT_ARGUMENTS(6)
    ONE_SLOT_ARGUMENTS(7)
    ONE_SLOT_ARGUMENTS(8)
#undef ONE_SLOT_ARGUMENTS
arguments_0:
    state.function = plan->function;
    PROFILE_ENTER();
    st = plan->first;
    JUMP();
arguments_mixed:
    CopyMixedArguments(g + plan->parm_start, g + OFS_PARM0, plan);
    goto arguments_0;
enter_fault:
    // The caller's count is true already; no statement has run when
    // entering the entry point fails.
    if (st) pr_current_statement = int32_t(st - pr_code);
    PublishCallState(state);
    PR_RunError("%s", fault);

L_RETURN : {
    DECODE_A;
    g[OFS_RETURN] = a[0];
    g[OFS_RETURN + 1] = a[1];
    g[OFS_RETURN + 2] = a[2];
    PROFILE_LEAVE();
    // Leaving: restore the slots saved on entry and pop the call stack.
    if (state.top <= pr_call_stack) {
        PUBLISH();
        SV_Error("prog stack underflow");
    }
    const program_function_t *f = state.function;
    const int32_t used = state.used - f->locals;
    state.used = used;
    if (used < 0) {
        PUBLISH();
        PR_RunError("PR_ExecuteProgram: locals stack underflow\n");
    }
    CopySlots(g + f->parm_start, &local_stack[used], f->locals);
    --state.top;
    state.function = state.top->function;
    // The entry this call of PR_ExecuteProgram pushed first has no call to
    // continue after: reaching it leaves the loop.
    if (!state.top->call) {
        PUBLISH();
        return;
    }
    st = state.top->call;
    PROFILE_ENTER();
    NEXT();
}

L_STATE : {
    DECODE_AB;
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
        PR_PrintStatement(pr_statements + (st - pr_code));
        PROFILE_ENTER();
    }
    RUN_ERROR("Bad opcode %i", pr_statements[st - pr_code].op);
#undef NEXT
#undef JUMP
#undef DECODE_ABC
#undef DECODE_AC
#undef DECODE_AB
#undef DECODE_A
#undef TEXT
#undef RUN_ERROR
#undef FLUSH_PROFILE
#undef PUBLISH
#undef PROFILE_LEAVE
#undef PROFILE_ENTER
#undef PROFILE_ADD
#undef L_NOT_ENT
#undef L_EQ_FNC
#undef L_NE_FNC
#undef L_STORE_ENT
#undef L_STORE_FLD
#undef L_STORE_S
#undef L_STORE_FNC
#undef L_STOREP_ENT
#undef L_STOREP_FLD
#undef L_STOREP_S
#undef L_STOREP_FNC
#undef L_LOAD_FLD
#undef L_LOAD_ENT
#undef L_LOAD_S
#undef L_LOAD_FNC
#undef L_DONE
}
