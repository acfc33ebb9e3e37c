// The server's map loader over any bytes, as an operator's map file. A bad
// map must be refused through SV_Error or Sys_Error with a message, never read
// out of bounds; a map that loads is probed with a few point look-ups and
// visibility rows. The fatal paths would end the process, so they are wrapped
// (the link passes --wrap with their mangled names) to jump back here
// (fuzz_support.h).
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/hunk.h"
#include "fuzz_support.h"
#include "world/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        Fuzz_SilenceStdout();
        started = true;
    }
    // The loader keeps nothing outside the hunk and the model table: both start over.
    Fuzz_StartCore();
    Mod_Reset();
    Mod_Init();
    // The loader may read only the bytes of the file: copy them into a block of that size.
    static std::vector<uint8_t> file;
    file.assign(data, data + size);
    model_t *model = &mod_records[0];
    std::snprintf(model->name, sizeof(model->name), "maps/fuzz.bsp");
    mod_numknown = 1;
    if (setjmp(fuzz_refused)) return 0;
    Mod_LoadBrushModel(model, file.data(), int32_t(file.size()));
    // The loader promises that every walk from node 0 ends at a leaf, so a
    // map it accepts has a node 0.
    FUZZ_CHECK(model->nodes && model->num_nodes > 0);

    const float probes[][3] = {{0, 0, 0}, {16, 16, 16}, {-100, 50, 24}, {4000, -4000, 0}};
    for (const auto &p : probes) {
        vec3 point = {{p[0], p[1], p[2]}};
        bsp_leaf_t *leaf = Mod_PointInLeaf(point, model);
        if (leaf) Mod_LeafVisRow(leaf, model);
    }
    return 0;
}
