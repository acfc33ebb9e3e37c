/*
 * Gets fresh key material from the generator and writes it, or other text, with a chosen mode.
 */
#include "support/key_files.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "key_generator.h"

key_material_t Test_FreshKeys()
{
    key_material_t material;
    EXPECT_TRUE(Key_Generate(&material));
    return material;
}

void Test_WriteTextFile(const std::string &path, const std::string &text, int mode)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // The stream has been closed by here, and chmod, unlike a creation mode, ignores the umask.
    chmod(path.c_str(), mode_t(mode));
}

void Test_WriteKeyFile(const std::string &path, const key_material_t &material, int mode)
{
    Test_WriteTextFile(path, Key_FormatText(material), mode);
}
