#include "client_state.h"

#include <cstring>

#include "common/info.h"

void CL_ClearLevel(cl_state_t *cl)
{
    cl->server = cl_server_data_t{};
    cl->music_track = 0;
    cl->sound_list.assign(1, "");
    cl->model_list.assign(1, "");
    cl->sound_list_next = -1;
    cl->model_list_next = -1;
    for (std::string &style : cl->light_styles)
        style.clear();
    std::memset(cl->stats, 0, sizeof(cl->stats));
    std::memset(cl->baselines, 0, sizeof(cl->baselines));
    cl->static_entities.clear();
    cl->static_sounds.clear();
    cl->sounds.clear();
    std::memset(cl->frames, 0, sizeof(cl->frames));
    cl->valid_sequence = -1;
    cl->frames_received = 0;
    cl->view_angles_forced = false;
}

void CL_ClearState(cl_state_t *cl)
{
    CL_ClearLevel(cl);
    std::memset(cl->server_info, 0, sizeof(cl->server_info));
    std::memset(cl->players, 0, sizeof(cl->players));
    cl->paused = false;
    cl->max_speed = 0;
    cl->entity_gravity = 1.0f;
    cl->choke_count = 0;
    cl->damage = cl_damage_t{};
    cl->damage_count = 0;
    cl->view_angles[0] = cl->view_angles[1] = cl->view_angles[2] = 0;
    cl->team_status = cl_team_status_t{};
    cl->printed.clear();
    cl->stuffed_text.clear();
    cl->download = cl_download_t{};
    cl->disconnected = false;
    cl->error.clear();
}

const cl_frame_t *CL_LatestFrame(const cl_state_t *cl)
{
    if (cl->valid_sequence < 0) return nullptr;
    const cl_frame_t *frame = &cl->frames[cl->valid_sequence & UPDATE_MASK];
    return frame->valid && frame->sequence == cl->valid_sequence ? frame : nullptr;
}

const char *CL_PlayerName(const cl_state_t *cl, int slot)
{
    if (slot < 0 || slot >= MAX_CLIENTS) return "";
    return Info_ValueForKey(cl->players[slot].userinfo, "name");
}
