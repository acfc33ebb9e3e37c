// One message prepared in sv.multicast, copied to every spawned client that
// can see or hear its origin.
#include "send/multicast.h"

#include "clients/back_buffers.h"
#include "clients/server_static.h"
#include "common/msgbuf.h"
#include "progs/edict.h"
#include "progs/level_state.h"
#include "sys/error.h"
#include "sys/print.h"
#include "world/model.h"

namespace
{

constexpr float PHS_DISTANCE = 1024;
constexpr int MULTICAST_KINDS = 6;

bool ReachesEveryone(int to)
{
    return to == MULTICAST_ALL || to == MULTICAST_ALL_R;
}
bool ByAudibility(int to)
{
    return to == MULTICAST_PHS || to == MULTICAST_PHS_R;
}
bool IsReliable(int to)
{
    return to >= MULTICAST_ALL_R;
}

// The row of leaf_index in table, or null when the leaf has no row.
const uint8_t *TableRow(const uint8_t *table, int leaf_index)
{
    if (!table || leaf_index < 0 || leaf_index >= sv.vis_rows) return nullptr;
    return table + size_t(leaf_index) * size_t(sv.vis_row_bytes);
}

float DistanceBetween(const vec3 &a, const vec3 &b)
{
    vec3 delta;
    Vec_Subtract(a, b, delta);
    return Vec_Length(delta);
}

// A client in leaf l is in the row when bit l - 1 is set. A client outside
// the map (leaf 0) or in a leaf without a bit is in no row.
bool LeafInRow(const uint8_t *row, int leaf_index)
{
    int bit = leaf_index - 1;
    if (!row || bit < 0 || bit >= sv.world_model->vis_leaf_count) return false;
    return (row[bit >> 3] >> (bit & 7)) & 1;
}

bool ClientReceives(const client_record_t &client, const vec3 &origin, int to, const uint8_t *row)
{
    // Kinds for everyone take no row test, so a client outside the map gets them too.
    if (ReachesEveryone(to)) return true;
    const vec3 &position = *reinterpret_cast<const vec3 *>(ED_Vector(client.edict, FIELD_ORIGIN));
    if (ByAudibility(to) && DistanceBetween(origin, position) <= PHS_DISTANCE) return true;
    bsp_leaf_t *leaf = Mod_PointInLeaf(position, sv.world_model);
    return LeafInRow(row, int(leaf - sv.world_model->leafs));
}

} // namespace

void SV_Multicast(const vec3 &origin, int to)
{
    bsp_leaf_t *leaf = Mod_PointInLeaf(origin, sv.world_model);
    int leaf_index = int(leaf - sv.world_model->leafs);
    if (to < 0 || to >= MULTICAST_KINDS) SV_Error("SV_Multicast: bad to:%i", to);

    const uint8_t *row = nullptr;
    if (ByAudibility(to))
        row = TableRow(sv.phs, leaf_index);
    else if (!ReachesEveryone(to))
        row = TableRow(sv.pvs, leaf_index);

    const msgbuf_t &message = sv.multicast;
    if (IsReliable(to) && message.cursize > MAX_RELIABLE_MESSAGE) {
        // No reliable stream could drain it: it is not sent rather than cost
        // every receiver its connection.
        Con_Print("SV_Multicast: %d bytes are too many for a reliable message\n", message.cursize);
        SZ_Clear(&sv.multicast);
        return;
    }
    for (client_record_t &client : server_static.clients) {
        if (client.state != CLIENT_SPAWNED || !client.edict) continue;
        if (!ClientReceives(client, origin, to, row)) continue;
        if (IsReliable(to)) {
            SV_ReliableReserve(&client, message.cursize);
            SV_ReliableWriteBytes(&client, message.data, message.cursize);
        } else {
            SZ_Write(&client.datagram, message.data, message.cursize);
        }
    }
    SZ_Clear(&sv.multicast);
}
