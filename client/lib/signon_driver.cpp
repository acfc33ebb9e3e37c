#include "signon_driver.h"

#include <cstdio>

#include "common/info.h"
#include "common/parse.h"
#include "world/model.h"

namespace
{

// Command text waiting for its line end is held up to a console buffer's worth.
constexpr size_t MAX_UNFINISHED_TEXT = 8192;
// A fetched map larger than this is given up (the demo's maps are a few kilobytes).
constexpr size_t MAX_MAP_DOWNLOAD = 64u << 20;

std::string Format(const char *format, int a, int b)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, a, b);
    return text;
}

// Where the line's first word ends and its arguments begin, blanks skipped.
std::string RestOfLine(const std::string &line)
{
    const char *after = COM_ParseToken(line.c_str());
    if (!after) return "";
    while (*after == ' ' || *after == '\t')
        after++;
    return after;
}

// The list answers: continue where the server says, or go on to the next step.
void AnswerLists(cl_state_t *cl, cl_signon_t *signon, std::vector<std::string> *out)
{
    const int count = cl->server.spawn_count;
    if (cl->sound_list_next >= 0) {
        int next = cl->sound_list_next;
        cl->sound_list_next = -1;
        out->push_back(next ? Format("soundlist %i %i", count, next)
                            : Format("modellist %i %i", count, 0));
    }
    if (cl->model_list_next >= 0) {
        int next = cl->model_list_next;
        cl->model_list_next = -1;
        if (next) {
            out->push_back(Format("modellist %i %i", count, next));
            return;
        }
        int32_t checksum = 0;
        if (signon->local_map && signon->local_map(*cl, &checksum)) {
            out->push_back(Format("prespawn %i 0 %i", count, checksum));
        } else if (signon->download_maps && cl->model_list.size() > 1) {
            cl->download = cl_download_t{};
            signon->downloading = true;
            signon->blocks_answered = 0;
            out->push_back("download " + cl->model_list[1]);
        } else {
            out->push_back(Format("prespawn %i 0 %i", count, 0));
        }
    }
}

// One answer per block: the next block, or the sign-on goes on with the
// checksum of the map that came (0 when it was refused or is no map).
void AnswerDownload(cl_state_t *cl, cl_signon_t *signon, std::vector<std::string> *out)
{
    cl_download_t &download = cl->download;
    if (!signon->downloading) return;
    if (!download.refused && download.blocks == signon->blocks_answered) return;
    signon->blocks_answered = download.blocks;
    const bool complete = download.percent >= 100 || download.last_block_size == 0;
    if (download.data.size() > MAX_MAP_DOWNLOAD) download.refused = true;
    if (!download.refused && !complete) {
        out->push_back("nextdl");
        return;
    }
    if (download.refused) {
        out->push_back(CL_SignonAbandonDownload(cl, signon));
        return;
    }
    signon->downloading = false;
    uint32_t checksum = 0, checksum2 = 0;
    if (Mod_MapChecksums(download.data.data(), download.data.size(), &checksum, &checksum2) &&
        signon->save_map)
        signon->save_map(cl->model_list[1], download.data);
    out->push_back(Format("prespawn %i 0 %i", cl->server.spawn_count, int32_t(checksum2)));
}

void RunCommandText(cl_state_t *cl, cl_signon_t *signon, const std::string &line,
                    std::vector<std::string> *out)
{
    if (!COM_ParseToken(line.c_str())) return; // a blank line
    const std::string word = parsed_token;
    if (word == "cmd") {
        std::string rest = RestOfLine(line);
        if (!rest.empty()) out->push_back(rest);
    } else if (word == "skins") {
        // The last answer of "spawn": the client is ready to enter.
        out->push_back(Format("begin %i", cl->server.spawn_count, 0));
        signon->begun = true;
    } else if (word == "fullserverinfo") {
        COM_ParseToken(RestOfLine(line).c_str());
        std::snprintf(cl->server_info, sizeof(cl->server_info), "%s", parsed_token);
    } else if (word == "changing") {
        signon->changing = true;
    } else if (word == "reconnect") {
        signon->begun = false;
        out->push_back(CL_SIGNON_FIRST_COMMAND);
    } else if (word == "disconnect") {
        cl->disconnected = true;
    } else {
        signon->ignored.push_back(line);
    }
}

} // namespace

std::string CL_SignonAbandonDownload(cl_state_t *cl, cl_signon_t *signon)
{
    signon->downloading = false;
    return Format("prespawn %i 0 %i", cl->server.spawn_count, 0);
}

std::vector<std::string> CL_TakeCommandLines(std::string *text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    bool quoted = false;
    for (size_t i = 0; i < text->size(); i++) {
        char c = (*text)[i];
        if (c == '"') quoted = !quoted;
        if (c == '\n' || (c == ';' && !quoted)) {
            lines.push_back(text->substr(start, i - start));
            start = i + 1;
            if (c == '\n') quoted = false;
        }
    }
    text->erase(0, start);
    return lines;
}

std::vector<std::string> CL_SignonCommands(cl_state_t *cl, cl_signon_t *signon)
{
    std::vector<std::string> out;
    if (cl->server.answer_due) {
        cl->server.answer_due = false;
        signon->begun = false;
        signon->changing = false;
        out.push_back(Format("soundlist %i %i", cl->server.spawn_count, 0));
    }
    AnswerLists(cl, signon, &out);
    AnswerDownload(cl, signon, &out);
    for (const std::string &line : CL_TakeCommandLines(&cl->stuffed_text))
        RunCommandText(cl, signon, line, &out);
    if (cl->stuffed_text.size() > MAX_UNFINISHED_TEXT) {
        signon->ignored.push_back(cl->stuffed_text.substr(0, 64) + "...");
        cl->stuffed_text.clear();
    }
    return out;
}
