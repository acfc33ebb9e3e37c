// File transfers with clients: downloads of game files in blocks the client
// paces with "nextdl", and uploads of the screenshots the operator asked for.
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "clients/back_buffers.h"
#include "clients/client_string_commands.h"
#include "clients/current_client.h"
#include "clients/server_static.h"
#include "common/file_system.h"
#include "common/wire.h"
#include "console/command_table.h"
#include "console/server_variables.h"
#include "console/snap_request.h"
#include "net/udp_transport.h"
#include "send/message_codes.h"
#include "send/multicast.h"
#include "sys/clock.h"
#include "sys/outside_text.h"
#include "sys/print.h"

namespace
{

constexpr int DOWNLOAD_NAME_SIZE = MAX_OSPATH;
constexpr char STOP_UPLOAD[] = "stopul";
constexpr char NEXT_UPLOAD[] = "nextul\n";

bool StartsWith(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The refusal rules on the requested name, before any file is looked up.
bool SV_DownloadNameAllowed(const char *name)
{
    if (std::strstr(name, "..") || allow_download.value == 0) return false;
    if (name[0] == '.' || name[0] == '/') return false;
    if (StartsWith(name, "skins/") && allow_download_skins.value == 0) return false;
    if (StartsWith(name, "progs/") && allow_download_models.value == 0) return false;
    if (StartsWith(name, "sound/") && allow_download_sounds.value == 0) return false;
    if (StartsWith(name, "maps/") && allow_download_maps.value == 0) return false;
    return std::strchr(name, '/') != nullptr;
}

// A file found in a directory of the search path is sent only when its real
// path (symbolic links followed) lies inside one of the search path's game
// directories, so that a link cannot hand out a file from outside the tree.
bool SV_InsideGameTree(FILE *file)
{
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fileno(file));
    char resolved[PATH_MAX];
    ssize_t length = readlink(link, resolved, sizeof(resolved) - 1);
    if (length <= 0) return false;
    resolved[length] = 0;

    for (const search_path_t *entry = com_search_list; entry; entry = entry->next) {
        if (entry->pack) continue;
        char directory[PATH_MAX];
        if (!realpath(entry->filename, directory)) continue;
        size_t n = std::strlen(directory);
        if (std::strncmp(resolved, directory, n) == 0 && resolved[n] == '/') return true;
    }
    return false;
}

void SV_CloseDownload(client_record_t *client)
{
    if (client->download_file) std::fclose(client->download_file);
    client->download_file = nullptr;
}

void SV_RefuseDownload(client_record_t *client)
{
    SV_ReliableBegin(client, server_download, 4);
    SV_ReliableWriteShort(client, -1);
    SV_ReliableWriteByte(client, 0);
}

void SV_SendCommandText(client_record_t *client, const char *text)
{
    SV_ReliableBegin(client, server_command_text, int(std::strlen(text)) + 2);
    SV_ReliableWriteString(client, text);
}

// Opens the upload file on the first block; false (and the client told to
// stop) when it cannot be created.
bool SV_OpenUpload(client_record_t *client)
{
    // The file is always new: a name that anything has taken meanwhile, a
    // planted link included, is refused rather than written through.
    char path[MAX_OSPATH * 2];
    if (SV_UploadPath(path, sizeof(path), client->upload_name))
        client->upload_file = COM_CreateNewFile(path);
    client->upload_count = 0;
    if (!client->upload_file) {
        Sys_Printf("Can't create %s\n", client->upload_name);
        SV_SendCommandText(client, STOP_UPLOAD);
        client->upload_name[0] = 0;
        return false;
    }
    Sys_Printf("Receiving %s from %d...\n", client->upload_name, client->userid);
    if (client->snap_to_requester)
        SV_PrintToAddress(client->snap_requester, "Server receiving %s from %d...\n",
                          client->upload_name, client->userid);
    return true;
}

// One screenshot request allows one upload: the name is used up, so the
// client can neither go on sending nor write the file again.
void SV_FinishUpload(client_record_t *client)
{
    SV_CloseUpload(client);
    Sys_Printf("%s upload completed.\n", client->upload_name);
    if (client->snap_to_requester) {
        const char *slash = std::strchr(client->upload_name, '/');
        SV_PrintToAddress(client->snap_requester,
                          "%s upload completed.\nTo download, enter:\ndownload %s\n",
                          client->upload_name, slash ? slash + 1 : client->upload_name);
    }
    client->upload_name[0] = 0;
}

// An upload that would pass "sv_upload_limit" is stopped: the part received
// is removed and the client told to stop.
bool SV_UploadWithinLimit(client_record_t *client, int size)
{
    if (int64_t(client->upload_count) + size <= int64_t(sv_upload_limit.value)) return true;
    Sys_Printf("%s: upload from %s stopped at the limit of %d bytes\n", client->upload_name,
               client->name, int(sv_upload_limit.value));
    SV_CloseUpload(client);
    char path[MAX_OSPATH * 2];
    if (SV_UploadPath(path, sizeof(path), client->upload_name)) unlink(path);
    client->upload_name[0] = 0;
    SV_SendCommandText(client, STOP_UPLOAD);
    return false;
}

} // namespace

void SV_Download_f()
{
    client_record_t *client = sv_client;
    const char *requested = Cmd_Argv(1);
    // The rules judge the name as it will be looked up, so that "MAPS/..."
    // cannot pass for something other than a map.
    char name[DOWNLOAD_NAME_SIZE];
    size_t length = std::strlen(requested);
    bool fits = length < sizeof(name);
    for (size_t i = 0; fits && i <= length; i++)
        name[i] = char(std::tolower(static_cast<unsigned char>(requested[i])));
    if (!fits || !SV_DownloadNameAllowed(name)) {
        SV_RefuseDownload(client);
        return;
    }
    SV_CloseDownload(client);

    FILE *file;
    client->download_size = COM_FindFile(name, &file);
    client->download_count = 0;
    bool map_in_pack = com_found_in_pack && StartsWith(name, "maps/");
    if (!file || map_in_pack || (!com_found_in_pack && !SV_InsideGameTree(file))) {
        if (file) std::fclose(file);
        Sys_Printf("Couldn't download %s to %s\n", COM_OutsideText(name),
                   COM_OutsideText(client->name));
        SV_RefuseDownload(client);
        return;
    }
    client->download_file = file;
    client->signon_progress_time = realtime; // a client may fetch the level before it signs on
    SV_NextDownload_f();
    Sys_Printf("Downloading %s to %s\n", COM_OutsideText(name), COM_OutsideText(client->name));
}

void SV_NextDownload_f()
{
    client_record_t *client = sv_client;
    if (!client->download_file) return;
    client->signon_progress_time = realtime;
    uint8_t block[DOWNLOAD_BLOCK];
    int wanted = client->download_size - client->download_count;
    if (wanted > DOWNLOAD_BLOCK) wanted = DOWNLOAD_BLOCK;
    int got = int(std::fread(block, 1, size_t(wanted), client->download_file));
    // A file that shrank since it was opened ends where its data ends.
    if (got < wanted) client->download_size = client->download_count + got;
    client->download_count += got;

    // The last block always says 100, an empty file's included, so that the
    // client knows the transfer is complete.
    bool complete = client->download_count >= client->download_size;
    int size = client->download_size ? client->download_size : 1;
    int percent = complete ? 100 : int(int64_t(client->download_count) * 100 / size);

    SV_ReliableBegin(client, server_download, 4 + got);
    SV_ReliableWriteShort(client, got);
    SV_ReliableWriteByte(client, percent);
    SV_ReliableWriteBytes(client, block, got);
    if (complete) SV_CloseDownload(client);
}

void SV_ReceiveUpload()
{
    client_record_t *client = sv_client;
    int size = MSG_ReadShort();
    int percent = MSG_ReadByte();
    // A size the datagram does not hold is a bad message: the reader drops the client.
    if (msg_bad_read || size < 0 || size > net_packet.cursize - msg_read_count) {
        msg_bad_read = true;
        return;
    }
    const uint8_t *data = net_packet.data + msg_read_count;
    msg_read_count += size;

    if (!client->upload_name[0]) {
        SV_CloseUpload(client); // a refused screenshot may have left its upload open
        SV_ClientPrint(client, PRINT_HIGH, "Upload denied\n");
        SV_SendCommandText(client, STOP_UPLOAD);
        return;
    }
    if (!client->upload_file && !SV_OpenUpload(client)) return;
    if (!SV_UploadWithinLimit(client, size)) return;
    std::fwrite(data, 1, size_t(size), client->upload_file);
    client->upload_count += size;
    Con_DevPrint("UPLOAD: %d received\n", size);
    if (percent != 100)
        SV_SendCommandText(client, NEXT_UPLOAD);
    else
        SV_FinishUpload(client);
}

void SV_CloseUpload(client_record_t *client)
{
    if (client->upload_file) std::fclose(client->upload_file);
    client->upload_file = nullptr;
}

void SV_PrintToAddress(net_address_t address, const char *format, ...)
{
    char packet[1024];
    std::memcpy(packet, "\xff\xff\xff\xffn", 5);
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(packet + 5, sizeof(packet) - 5, format, args);
    va_end(args);
    if (length < 0) return;
    if (length > int(sizeof(packet)) - 6) length = int(sizeof(packet)) - 6;
    NET_SendPacket(5 + length + 1, packet, address);
}
