/*
 * Prints the frame that CL_LatestFrame returns: a header line, then one PlayerLine per present
 * slot. Without a frame the result is a fixed notice.
 */
#include "world_summary.h"

#include <cstdio>

#include "send/entity_snapshot.h"

namespace
{

std::string PlayerLine(const cl_state_t *cl, int slot, const cl_player_state_t &player)
{
    char line[256];
    const char *name = CL_PlayerName(cl, slot);
    // An empty name shows as "?", and the slot equal to the server's player_slot is marked as the
    // client's own.
    std::snprintf(line, sizeof(line), "  player %2i %-15s at %8.1f %8.1f %8.1f%s%s\n", slot,
                  *name ? name : "?", double(player.origin[0]), double(player.origin[1]),
                  double(player.origin[2]), slot == cl->server.player_slot ? "  (you)" : "",
                  (player.bits & PI_DEAD) ? "  dead" : "");
    return line;
}

} // namespace

std::string CL_WorldSummary(const cl_state_t *cl)
{
    const cl_frame_t *frame = CL_LatestFrame(cl);
    if (!frame) return "no world update yet\n";
    char head[160];
    std::snprintf(head, sizeof(head), "frame %i: %i entities visible, %i nails, level \"%s\"\n",
                  frame->sequence, frame->entities.num_entities, frame->nail_count,
                  cl->server.level_name.c_str());
    std::string text = head;
    // Absent slots are skipped but numbers stay slot indexes, so players in slots 0 and 3 print as
    // 0 and 3.
    for (int slot = 0; slot < MAX_CLIENTS; slot++)
        if (frame->players[slot].present) text += PlayerLine(cl, slot, frame->players[slot]);
    return text;
}
