// A level's entity text made of any bytes, spawned through a small game
// program: ED_LoadFromFile parses the blocks into entities, stores values of
// every field type and runs the spawn functions the class names pick. Bad text
// (and any program fault a value leads to) must stop the level through
// SV_Error or Sys_Error with a message, never read outside the text or the
// entity table. Both fatal paths are wrapped at link time to jump back here.
// Every entity the text leaves in use has a class whose spawn function exists.
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/hunk.h"
#include "fuzz_support.h"
#include "clients/server_static.h"
#include "program_assembler.h"
#include "progs/builtins.h"
#include "progs/edict.h"
#include "progs/level_state.h"
#include "progs/progs.h"

namespace
{

// Fields of every type, and spawn functions that read them, write them,
// remove the entity or spawn a twin, call a function value and fail on purpose.
const char *const PROGRAM = R"(
field float light_lev
field string target
field function use
field field aim
field pointer spot
field vector dest
builtin spawn 14
builtin remove 15 (entity)
builtin object_error 11 (string)

function worldspawn()
    DONE
end
function light()
    local float level
    local pointer at
    LOAD_F self, light_lev, level
    ADDRESS self, health, at
    STOREP_F level, at
    DONE
end
function func_remove()
    call remove, self
    DONE
end
function twin()
    local entity made
    call spawn -> made
    DONE
end
function trigger_use()
    local function f
    LOAD_FNC self, use, f
    IF f, go
    DONE
go:
    CALL0 f
    DONE
end
function misc_broken()
    call object_error, "broken"
    DONE
end
)";

const std::vector<uint8_t> &ProgramBytes()
{
    static std::vector<uint8_t> bytes;
    if (bytes.empty()) {
        std::string error;
        if (!AssembleProgram(PROGRAM, "entities.kasm", &bytes, &error))
            Fuzz_Fail(__FILE__, __LINE__, error.c_str());
    }
    return bytes;
}

// The program and an empty level on fresh memory, as level spawning leaves
// them just before the entity text.
void StartLevel()
{
    Fuzz_StartCore();
    sv = level_state_t{};
    server_static.info[0] = '\0';
    pr_edict_size = 0;
    pr_strings = nullptr;
    PR_ResetStrings();
    PR_InitBuiltins();
    const std::vector<uint8_t> &bytes = ProgramBytes();
    auto *file = static_cast<uint8_t *>(Hunk_Alloc(int32_t(bytes.size()) + 1, "progs"));
    std::memcpy(file, bytes.data(), bytes.size());
    PR_LoadProgsFromMemory("progs.dat", file, int32_t(bytes.size()));
    ED_AllocTable();
    sv.num_edicts = FIRST_FREE_EDICT;
    sv.time = 1.0;
    sv.state = ss_loading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        Fuzz_SilenceStdout();
        started = true;
    }
    StartLevel();
    // The map loader hands over the entity lump with a zero after it; the text
    // ends at the first zero byte.
    static std::vector<char> text;
    text.assign(data, data + size);
    text.push_back('\0');
    if (setjmp(fuzz_refused)) {
        PR_ResetInterpreter();
        return 0;
    }
    ED_LoadFromFile(text.data());

    FUZZ_CHECK(sv.num_edicts >= FIRST_FREE_EDICT && sv.num_edicts <= MAX_EDICTS);
    for (int n = FIRST_FREE_EDICT; n < sv.num_edicts; n++) {
        edict_t *e = EDICT_NUM(n);
        if (e->free) continue;
        int32_t classname = ED_Int(e, FIELD_CLASSNAME);
        // A spawn function may leave a new entity without a class (twin does).
        if (classname == 0) continue;
        FUZZ_CHECK(ED_FindFunction(PR_StringAt(classname)));
    }
    return 0;
}
