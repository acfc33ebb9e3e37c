// The start-up script found through the game file system.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/pack_format.h"
#include "support/server_process.h"

namespace
{

// An archive holding one file.
void WritePack(const std::string &path, const std::string &name, const std::string &data)
{
    // Room for the header comes first and is filled in last, because the header holds the
    // directory's offset, known only once the data is in. The order in the file is header, data,
    // directory.
    std::vector<uint8_t> bytes(PACK_HEADER_SIZE);
    bytes.insert(bytes.end(), data.begin(), data.end());
    int32_t directory = int32_t(bytes.size());
    bytes.resize(bytes.size() + PACK_ENTRY_SIZE);
    // The address is taken after the resize, which may move the buffer. The data starts right
    // behind the header, so its offset is the header's size.
    PackFormat_WriteEntry(&bytes[size_t(directory)], name.c_str(), PACK_HEADER_SIZE,
                          int32_t(data.size()));
    PackFormat_WriteHeader(bytes.data(), directory, PACK_ENTRY_SIZE);
    // The stream is a temporary, closed at the end of this statement, so the archive is complete
    // on disk when the function returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(ServerCfg, AScriptInsideAnArchiveRunsAtStartUp)
{
    std::string base = MakeTempDirectory();
    std::filesystem::create_directories(base + "/mp");
    WritePack(base + "/mp/pak0.pak", "server.cfg", "echo from-pak\nquit\n");
    // The archive's copy wins over a loose file in the same directory.
    std::ofstream(base + "/mp/server.cfg") << "echo from-loose\nquit\n";

    ServerRun run = RunServer({"-basedir", base, "-port", std::to_string(FreeLoopbackPort())});
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("from-pak"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("from-loose"), std::string::npos) << run.output;
    std::filesystem::remove_all(base);
}

} // namespace
