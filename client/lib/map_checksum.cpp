/*
 * Finds the client's own copy of the level's map, computes the checksum named at sign-on, and
 * stores a downloaded map. Both entry points vet the name the server gave and take the directory
 * from the same helper, so a saved map lies where the next checksum lookup searches first.
 * Failures return false with the reason in *note.
 */
#include "map_checksum.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "world/model.h"

namespace
{

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A name the server gives must stay inside the game directory.
bool SafeName(const std::string &name)
{
    // A leading '/' is refused because joining an absolute name onto base_dir with fs::path would
    // discard base_dir.
    return !name.empty() && name[0] != '/' && name.find("..") == std::string::npos &&
           name.find('\\') == std::string::npos && name.find(':') == std::string::npos;
}

std::string GameDirectory(const cl_state_t &cl)
{
    const std::string &dir = cl.server.game_dir;
    return dir.empty() || !SafeName(dir) || dir.find('/') != std::string::npos ? "mp" : dir;
}

} // namespace

bool CL_LocalMapChecksum(const std::string &base_dir, const cl_state_t &cl, int32_t *checksum,
                         std::string *note)
{
    if (cl.model_list.size() < 2 || !SafeName(cl.model_list[1])) {
        *note = "the server named no usable map";
        return false;
    }
    const std::string &name = cl.model_list[1];
    for (const std::string &dir : {GameDirectory(cl), std::string("base1")}) {
        std::vector<uint8_t> file;
        const std::string path = base_dir + "/" + dir + "/" + name;
        if (!ReadWholeFile(path, &file)) continue;
        uint32_t whole = 0, without_vis = 0;
        // A copy that can be read but not parsed ends the search; "base1" is tried when the first
        // copy cannot be read.
        if (!Mod_MapChecksums(file.data(), file.size(), &whole, &without_vis)) {
            *note = path + " is not a map file";
            return false;
        }
        *checksum = int32_t(without_vis);
        return true;
    }
    *note = "no copy of " + name + " under " + base_dir;
    return false;
}

bool CL_SaveMap(const std::string &base_dir, const cl_state_t &cl, const std::string &name,
                const std::vector<uint8_t> &file, std::string *note)
{
    namespace fs = std::filesystem;
    if (!SafeName(name)) {
        *note = "the server named no usable map";
        return false;
    }
    const fs::path path = fs::path(base_dir) / GameDirectory(cl) / name;
    std::error_code error;
    // The name may carry a subdirectory, as in "maps/start.bsp". The error code is not examined
    // here: if the directory is still missing, the open below fails and is reported.
    fs::create_directories(path.parent_path(), error);
    std::ofstream outfile(path, std::ios::binary);
    outfile.write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    if (!outfile) {
        *note = "cannot write " + path.string();
        return false;
    }
    return true;
}
