// Builtins that print, play sounds and write network messages: the Write
// family with its five destinations, multicast and the centre print.
#include "clients/back_buffers.h"
#include "common/wire.h"
#include "progs/builtins_internal.h"
#include "progs/level_state.h"
#include "send/message_codes.h"
#include "send/multicast.h"
#include "sys/print.h"

namespace
{

constexpr int MSG_BROADCAST = 0;
constexpr int MSG_ONE = 1;
constexpr int MSG_ALL = 2;
constexpr int MSG_INIT = 3;
constexpr int MSG_MULTICAST = 4;

// The client of an entity parameter, or null after the console line for a
// target that is not a client.
client_record_t *PrintTarget(int n)
{
    client_record_t *client = PF_ClientOfNumber(PF_EntityNumber(n));
    if (!client) Con_Print("tried to sprint to a non-client\n");
    return client;
}

// The client whose entity is in msg_entity, for MSG_ONE.
client_record_t *MessageClient()
{
    client_record_t *client =
        PF_ClientOfNumber(PF_EntityNumberOfRef(pr_globals[GLOBAL_MSG_ENTITY].i));
    if (!client) PR_RunError("WriteDest: not a client");
    return client;
}

// The level buffer of a destination other than MSG_ONE.
msgbuf_t *LevelBuffer(int dest)
{
    switch (dest) {
    case MSG_BROADCAST:
        return &sv.datagram;
    case MSG_ALL:
        return &sv.reliable_datagram;
    case MSG_INIT:
        if (sv.state != ss_loading)
            PR_RunError("PF_Write_*: MSG_INIT can only be written in spawn functions");
        return &sv.signon;
    case MSG_MULTICAST:
        return &sv.multicast;
    default:
        PR_RunError("WriteDest: bad destination");
    }
}

// One value to the destination in parameter 0: a level buffer, or room
// reserved in the reliable stream of the msg_entity client.
template <class T>
void WriteTo(T value, int size, void (*to_buffer)(msgbuf_t *, T),
             void (*to_client)(client_record_t *, T))
{
    int dest = PF_Int(0);
    if (dest != MSG_ONE) {
        to_buffer(LevelBuffer(dest), value);
        return;
    }
    client_record_t *client = MessageClient();
    SV_ReliableReserve(client, size);
    to_client(client, value);
}

} // namespace

void PF_sound()
{
    edict_t *e = PF_Entity(0);
    int channel = PF_Int(1);
    const char *sample = PF_String(2);
    int volume = PR_FloatToInt(PF_Float(3) * 255);
    SV_StartSound(e, channel, sample, volume, PF_Float(4));
}

void PF_broadcast_print()
{
    SV_BroadcastPrint(PF_Int(0), "%s", PF_VarString(1));
}

void PF_client_print()
{
    client_record_t *client = PrintTarget(0);
    if (client) SV_ClientPrint(client, PF_Int(1), "%s", PF_VarString(2));
}

void PF_center_print()
{
    client_record_t *client = PrintTarget(0);
    if (!client) return;
    const char *text = PF_VarString(1);
    SV_ReliableBegin(client, server_center_print, int(std::strlen(text)) + 2);
    SV_ReliableWriteString(client, text);
}

void PF_debug_print()
{
    Con_Print("%s", PF_VarString(0));
}

void PF_Write_Byte()
{
    WriteTo<int>(PF_Int(1), 1, MSG_WriteByte, SV_ReliableWriteByte);
}

void PF_Write_Char()
{
    WriteTo<int>(PF_Int(1), 1, MSG_WriteChar, SV_ReliableWriteChar);
}

void PF_Write_Short()
{
    WriteTo<int>(PF_Int(1), 2, MSG_WriteShort, SV_ReliableWriteShort);
}

void PF_Write_Long()
{
    WriteTo<int>(PF_Int(1), 4, MSG_WriteLong, SV_ReliableWriteLong);
}

void PF_Write_Coord()
{
    WriteTo<float>(PF_Float(1), 2, MSG_WriteCoord, SV_ReliableWriteCoord);
}

void PF_Write_Angle()
{
    WriteTo<float>(PF_Float(1), 1, MSG_WriteAngle, SV_ReliableWriteAngle);
}

void PF_Write_String()
{
    const char *text = PF_String(1);
    WriteTo<const char *>(text, int(std::strlen(text)) + 1, MSG_WriteString,
                          SV_ReliableWriteString);
}

void PF_Write_Entity()
{
    WriteTo<int>(PF_EntityNumber(1), 2, MSG_WriteShort, SV_ReliableWriteShort);
}

void PF_multicast()
{
    SV_Multicast(PF_Vector(0), PF_Int(1));
}
