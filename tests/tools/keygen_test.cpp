// korvath-keygen: fresh key material in a private file.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

#include "net/key_material.h"
#include "support/server_process.h"

namespace
{

TEST(Keygen, WritesAPrivateFileThatReadsBack)
{
    std::string dir = MakeTempDirectory();
    std::string path = dir + "/keys.txt";
    std::string command =
        std::string(KORVATH_BINARY_DIR) + "/tools/korvath-keygen -o " + path + " > /dev/null";
    // Fatal on failure, since the checks below need the file to exist.
    ASSERT_EQ(std::system(command.c_str()), 0);
    struct stat info {
    };
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the nine permission bits, which must be read and
    // write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    key_material_t material;
    key_file_error_t error;
    EXPECT_EQ(Key_ReadFile(path.c_str(), &material, &error), KEY_FILE_OK) << error.message;
    // Only the file itself is left: the temporary was renamed into place.
    int entries = 0;
    // The iterator skips "." and "..", so a temporary left beside keys.txt would make the count 2.
    for (auto it = std::filesystem::directory_iterator(dir);
         it != std::filesystem::directory_iterator(); ++it)
        entries++;
    EXPECT_EQ(entries, 1);

    // The parent directory does not exist, so the tool must report failure through its exit
    // status.
    EXPECT_NE(std::system((std::string(KORVATH_BINARY_DIR) +
                           "/tools/korvath-keygen -o /nonexistent-dir/keys.txt 2>/dev/null")
                              .c_str()),
              0);
    std::filesystem::remove_all(dir);
}

} // namespace
