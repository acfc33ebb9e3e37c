#include "console/snap_request.h"

#include <cstdio>
#include <cstring>

#include "clients/back_buffers.h"
#include "clients/client_string_commands.h"
#include "clients/redirect.h"
#include "clients/server_static.h"
#include "common/file_system.h"
#include "console/player_commands.h"
#include "net/net_packet.h"
#include "send/message_codes.h"
#include "sys/print.h"
#include "sys/sys.h"

namespace
{

constexpr int MAX_SNAPS_PER_USER = 100;
constexpr char SNAP_COMMAND[] = "cmd snap";

bool Fits(int written, int size)
{
    return written >= 0 && written < size;
}

// The game directory and its "snap" folder; existing directories are fine.
void SV_MakeSnapDirectory()
{
    char path[MAX_OSPATH * 2 + 8];
    std::snprintf(path, sizeof(path), "%s/%s", com_base_path, gamedir_name);
    // The game directory comes first because the snap folder goes inside it.
    Sys_MakeDirectory(path);
    std::snprintf(path, sizeof(path), "%s/%s/snap", com_base_path, gamedir_name);
    Sys_MakeDirectory(path);
}

// The first "<gamedir>/snap/<userid>-NN.pcx" that does not exist yet.
bool SV_FreeSnapName(int userid, char *name, int size)
{
    for (int n = 0; n < MAX_SNAPS_PER_USER; n++) {
        // A name that does not fit the upload field is as good as no name.
        if (!Fits(std::snprintf(name, size_t(size), "%s/snap/%d-%02d.pcx", gamedir_name, userid, n),
                  size))
            return false;
        char path[MAX_OSPATH * 2 + 8];
        if (!SV_UploadPath(path, sizeof(path), name)) return false;
        if (!COM_PathTaken(path)) return true; // a dangling link takes its name too
    }
    return false;
}

} // namespace

bool SV_UploadPath(char *path, int size, const char *upload_name)
{
    return Fits(std::snprintf(path, size_t(size), "%s/%s", com_base_path, upload_name), size);
}

void SV_RequestSnap(int userid)
{
    client_record_t *client = SV_ClientByUserid(userid);
    if (!client) {
        Con_Print("userid not found\n");
        return;
    }
    SV_MakeSnapDirectory();
    char name[MAX_UPLOAD_NAME];
    if (!SV_FreeSnapName(userid, name, sizeof(name))) {
        Con_Print("Snap: Couldn't create a file, clean some out.\n");
        return;
    }
    SV_CloseUpload(client); // a new request starts a new file
    std::memcpy(client->upload_name, name, sizeof(name));
    client->snap_requester = net_packet_from;
    client->snap_to_requester = redirect_mode != REDIRECT_NONE;

    SV_ReliableBegin(client, server_command_text, int(sizeof(SNAP_COMMAND)) + 1);
    SV_ReliableWriteString(client, SNAP_COMMAND);
    Con_Print("Requesting snap from user %d...\n", userid);
}
