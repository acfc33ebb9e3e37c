#include "map_checksum.h"

#include <fstream>
#include <iterator>
#include <vector>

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

// The map's name must stay inside the game directory.
bool SafeName(const std::string &name)
{
    return !name.empty() && name[0] != '/' && name.find("..") == std::string::npos &&
           name.find('\\') == std::string::npos;
}

} // namespace

int32_t CL_LocalMapChecksum(const std::string &base_dir, const cl_state_t &cl, std::string *note)
{
    if (cl.model_list.size() < 2 || !SafeName(cl.model_list[1])) {
        *note = "the server named no usable map";
        return 0;
    }
    const std::string &name = cl.model_list[1];
    std::string game_dir = cl.server.game_dir.empty() ? "mp" : cl.server.game_dir;
    if (!SafeName(game_dir)) game_dir = "mp";
    for (const std::string &dir : {game_dir, std::string("base1")}) {
        std::vector<uint8_t> file;
        const std::string path = base_dir + "/" + dir + "/" + name;
        if (!ReadWholeFile(path, &file)) continue;
        uint32_t checksum = 0, checksum2 = 0;
        if (!Mod_MapChecksums(file.data(), file.size(), &checksum, &checksum2)) {
            *note = path + " is not a map file";
            return 0;
        }
        return int32_t(checksum2);
    }
    *note = "no copy of " + name + " under " + base_dir;
    return 0;
}
