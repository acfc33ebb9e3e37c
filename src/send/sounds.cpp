// Sounds started by entities: one sound message multicast to those who can
// hear it, or to everybody.
#include <cstring>

#include "common/wire.h"
#include "console/server_variables.h"
#include "progs/edict.h"
#include "progs/level_state.h"
#include "send/message_codes.h"
#include "send/multicast.h"
#include "sys/error.h"
#include "sys/print.h"

namespace
{

// Turns an entity's sound request into one message in sv.multicast and hands it to SV_Multicast,
// which delivers and clears it. The arguments and the precache lookup are checked before the first
// byte is written, so an unknown sample leaves nothing behind in that shared buffer.
constexpr int SOUND_RELIABLE_CHANNEL_BIT = 8;
constexpr int SOUND_CHANNEL_MASK = 7;
constexpr float MAX_SOUND_ATTENUATION = 4;

// The sound's index in the precache list, or 0 when it is not there.
int SV_SoundIndex(const char *sample)
{
    // Starts at 1 because 0 is the answer for "not found"; the first empty entry ends the list.
    for (int i = 1; i < MAX_SOUNDS && sv.sound_precache[i] && sv.sound_precache[i][0]; i++)
        if (std::strcmp(sv.sound_precache[i], sample) == 0) return i;
    return 0;
}

// A brush entity sounds from the centre of its box, anything else from its origin.
vec3 SV_SoundOrigin(edict_t *entity)
{
    vec3 origin;
    const float *at = ED_Vector(entity, FIELD_ORIGIN);
    const float *mins = ED_Vector(entity, FIELD_MINS);
    const float *maxs = ED_Vector(entity, FIELD_MAXS);
    bool brush = ED_Float(entity, FIELD_SOLID) == SOLID_BSP;
    // With at 10, mins 100 and maxs 200 on an axis, a brush sounds from 160.
    for (int k = 0; k < 3; k++)
        origin[k] = brush ? at[k] + (mins[k] + maxs[k]) * 0.5f : at[k];
    return origin;
}

} // namespace

void SV_StartSound(edict_t *entity, int channel, const char *sample, int volume, float attenuation)
{
    if (volume < 0 || volume > 255) SV_Error("SV_StartSound: volume = %i", volume);
    // Written as a negated range so that a NaN, which fails both comparisons, is rejected too.
    if (!(attenuation >= 0 && attenuation <= MAX_SOUND_ATTENUATION))
        SV_Error("SV_StartSound: attenuation = %f", double(attenuation));
    if (channel < 0 || channel > 15) SV_Error("SV_StartSound: channel = %i", channel);

    if (!sample) sample = "";
    int sound_index = SV_SoundIndex(sample);
    if (!sound_index) {
        Con_Print("SV_StartSound: %s not precacheed\n", sample);
        return;
    }

    bool reliable = channel & SOUND_RELIABLE_CHANNEL_BIT;
    bool everybody = reliable || sv_phs.value == 0;
    // Bit 3 must be cleared because the entity number starts there in the word. Channel 10 is
    // reliable and goes out as channel 2.
    if (everybody) channel &= SOUND_CHANNEL_MASK;

    // Entity 5 on channel 2 gives 40 | 2 = 42; the flags in bits 14 and 15 announce the optional
    // bytes below.
    int word = channel | (NUM_FOR_EDICT(entity) << 3);
    if (volume != DEFAULT_SOUND_VOLUME) word |= SOUND_HAS_VOLUME;
    if (attenuation != DEFAULT_SOUND_ATTENUATION) word |= SOUND_HAS_ATTENUATION;

    vec3 origin = SV_SoundOrigin(entity);
    MSG_WriteByte(&sv.multicast, server_sound);
    MSG_WriteShort(&sv.multicast, word);
    if (word & SOUND_HAS_VOLUME) MSG_WriteByte(&sv.multicast, volume);
    if (word & SOUND_HAS_ATTENUATION) MSG_WriteByte(&sv.multicast, int(attenuation * 64));
    MSG_WriteByte(&sv.multicast, sound_index);
    for (int k = 0; k < 3; k++)
        MSG_WriteCoord(&sv.multicast, origin[k]);

    // With sv_phs at 0 an ordinary sound reaches everybody but stays unreliable; only the channel
    // bit makes it reliable.
    int to = !everybody ? MULTICAST_PHS : reliable ? MULTICAST_ALL_R : MULTICAST_ALL;
    SV_Multicast(origin, to);
}
