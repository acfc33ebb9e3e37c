/*
 * Runs the game's file search on a real directory tree, created under /tmp for each test and
 * filled with loose files and archives. A test first writes its files, then calls Start, which
 * builds the search path from the -basedir argument, and finally compares the loaded text and the
 * printed messages. Archives are listed when their directory joins the search path, so they have
 * to be written before that. Each lookup leaves its result in globals such as com_found_size and
 * com_found_in_pack, which must be checked before the next one. Damaged archives are made by
 * patching single header or directory fields of a good one.
 */
#include "common/file_system.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/args.h"
#include "common/cache.h"
#include "common/hunk.h"
#include "common/pack_format.h"
#include "common/zone.h"
#include "console/command_table.h"
#include "support/core_fixture.h"
#include "support/fatal.h"
#include "support/pack_builder.h"

namespace
{

namespace fs = std::filesystem;

// Byte position of a field of directory entry i in an archive made by BuildPack.
size_t EntryField(const std::vector<uint8_t> &pack, int i, int field)
{
    return size_t(ReadI32(&pack[4])) + size_t(i) * PACK_ENTRY_SIZE + size_t(field);
}

// Each test owns a base directory with empty base1 and mp directories, the two that the server
// searches by default. Nothing is loaded until the test calls Start.
class FileSystemTest : public CoreTest
{
  protected:
    fs::path base;
    // A member and not a local, because args and the argument table keep a pointer to its
    // characters.
    std::string base_text;
    std::vector<const char *> args;

    void SetUp() override
    {
        CoreTest::SetUp();
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/korvath-fs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        base_text = base.string();
        fs::create_directories(base / "base1");
        fs::create_directories(base / "mp");
        args = {"korvath-server", "-basedir", base_text.c_str()};
        COM_InitArgs(int(args.size()), args.data());
    }

    void TearDown() override
    {
        // The file system is shut down while the files it knows still exist.
        COM_ShutdownFileSystem();
        COM_InitArgs(0, nullptr); // the table points into this fixture
        fs::remove_all(base);
    }

    void Write(const std::string &relative, const std::string &data)
    {
        // Creates missing parent directories, so tests can name files in directories such as
        // "custom" without further preparation.
        fs::create_directories((base / relative).parent_path());
        // Binary mode keeps archive bytes unchanged, and the temporary stream is closed at the end
        // of the statement, before anything reads the file.
        std::ofstream(base / relative, std::ios::binary) << data;
    }

    void WritePack(const std::string &relative, const std::vector<uint8_t> &bytes)
    {
        Write(relative, std::string(bytes.begin(), bytes.end()));
    }

    std::string Start()
    {
        return CaptureOutput([] { COM_InitFileSystem(); });
    }

    // The loaded text, or "<null>" when the load failed.
    std::string Load(const char *name)
    {
        uint8_t *data = nullptr;
        CaptureOutput([&] { data = COM_LoadFileToHunk(name); });
        if (!data) return "<null>";
        // The size does not count the extra zero, so the index lies just past the file's data and
        // within the allocation.
        EXPECT_EQ(data[com_found_size], 0) << "terminating zero after " << name;
        return std::string(reinterpret_cast<char *>(data), size_t(com_found_size));
    }
};

TEST_F(FileSystemTest, SearchOrderOfArchivesDirectoriesAndGameDirectories)
{
    // Every name that exists twice has a different text in each place, so the text tells which
    // copy won. The order is the higher archive, the lower archive and the loose files of mp, and
    // after that the same for base1.
    Write("mp/both.txt", "mp loose");
    WritePack("mp/pak0.pak", BuildPack({{"both.txt", "mp pak0"}, {"pak.txt", "mp pak0"}}));
    WritePack("mp/pak1.pak", BuildPack({{"pak.txt", "mp pak1"}}));
    WritePack("base1/pak0.pak", BuildPack({{"mp-wins.txt", "base1 pak0"}}));
    Write("mp/mp-wins.txt", "mp loose");
    Write("base1/only-base.txt", "base1 loose");
    std::string start = Start();
    EXPECT_NE(start.find("Added packfile " + base_text + "/mp/pak1.pak (1 files)\n"),
              std::string::npos);

    EXPECT_EQ(Load("both.txt"), "mp pak0");
    EXPECT_TRUE(com_found_in_pack);
    EXPECT_EQ(Load("pak.txt"), "mp pak1");
    EXPECT_EQ(Load("mp-wins.txt"), "mp loose");
    EXPECT_FALSE(com_found_in_pack);
    EXPECT_EQ(Load("only-base.txt"), "base1 loose");
    EXPECT_EQ(com_found_size, 11);
    EXPECT_STREQ(com_game_path, (base_text + "/mp").c_str());
    EXPECT_STREQ(gamedir_name, "mp");
    EXPECT_STREQ(com_base_path, base_text.c_str());
}

TEST_F(FileSystemTest, FindFileMessagesAndAMissingFile)
{
    Write("mp/loose.txt", "x");
    WritePack("mp/pak0.pak", BuildPack({{"packed.txt", "y"}}));
    Start();
    FILE *file = nullptr;
    std::string out = CaptureOutput([&] { COM_FindFile("packed.txt", &file); });
    EXPECT_EQ(out, "PackFile: " + base_text + "/mp/pak0.pak : packed.txt\n");
    ASSERT_NE(file, nullptr);
    // For a packed file the stream is the archive itself, already positioned at the file's data.
    // The caller has to close it, as for a loose file.
    EXPECT_EQ(fgetc(file), 'y');
    fclose(file);

    out = CaptureOutput([&] { COM_FindFile("loose.txt", &file); });
    EXPECT_EQ(out, "FindFile: " + base_text + "/mp/loose.txt\n");
    fclose(file);

    int32_t length = 0;
    out = CaptureOutput([&] { length = COM_FindFile("nothing.txt", &file); });
    EXPECT_EQ(out, "FindFile: can't find nothing.txt\n");
    // Failure shows in three places: the returned length, the file pointer, which is set to null,
    // and the global size.
    EXPECT_EQ(length, -1);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(com_found_size, -1);
    EXPECT_EQ(Load("nothing.txt"), "<null>");
}

TEST_F(FileSystemTest, NamesThatLeaveTheGameTreeAreMissingForEveryCaller)
{
    // A real file just outside the game directories, so a refusal cannot be explained by the file
    // being absent.
    Write("server.cfg", "rcon_password secret\n");
    Write("mp/maps/start.bsp", "map");
    Start();
    struct Case {
        const char *name;
        bool leaves;
    };
    // Two dots count when they form a whole part of the path. As the start or end of a longer name
    // they are ordinary characters. A leading slash is refused as well.
    const Case cases[] = {
        {"../server.cfg", true},
        {"maps/../../server.cfg", true},
        {"..", true},
        {"maps/..", true},
        {"/etc/hostname", true},
        {"maps/start.bsp", false},
        {"maps/..start.bsp", false},
        {"..maps/x", false},
        {"maps/x..", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(COM_NameLeavesTree(c.name), c.leaves);
    }
    // The same file that loads by its relative name at the end of the test. It is refused because
    // of the absolute form, with the message of an ordinary missing file.
    const std::string absolute = base_text + "/mp/maps/start.bsp";
    for (const std::string &name : {std::string("../server.cfg"), absolute}) {
        FILE *file = nullptr;
        std::string out = CaptureOutput([&] { COM_FindFile(name.c_str(), &file); });
        EXPECT_EQ(out, "FindFile: can't find " + name + "\n");
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(Load(name.c_str()), "<null>");
    }
    EXPECT_EQ(Load("maps/start.bsp"), "map");
}

TEST_F(FileSystemTest, DirectoriesAreNotFiles)
{
    // Opening a directory for reading can succeed on Linux, so the search has to look at the kind
    // of file and not just at whether it opens.
    fs::create_directories(base / "mp/maps");
    Start();
    EXPECT_EQ(Load("maps"), "<null>");
}

// A named pipe with no writer, a device or a directory where a game file or an
// archive is looked for counts as missing, and nothing waits on it.
TEST_F(FileSystemTest, PipesDevicesAndDirectoriesAreSkippedLikeMissingFiles)
{
    // Opening a pipe for reading normally blocks until a writer appears. If the search did that,
    // this test would hang instead of failing.
    ASSERT_EQ(mkfifo((base / "mp/pak0.pak").c_str(), 0600), 0);
    fs::create_directories(base / "base1/pak0.pak");
    ASSERT_EQ(mkfifo((base / "mp/waiting.cfg").c_str(), 0600), 0);
    // The link leads to a device without an end. What counts is the file behind the link, so it is
    // treated as missing too.
    fs::create_symlink("/dev/zero", base / "mp/zero.cfg");
    Write("base1/waiting.cfg", "from base1");
    Start();
    // The search does not stop at the pipe in mp but goes on to the regular file in base1.
    EXPECT_EQ(Load("waiting.cfg"), "from base1");
    EXPECT_EQ(Load("zero.cfg"), "<null>");
    std::string out = CaptureOutput([] { Cmd_ExecuteLine("path"); });
    EXPECT_EQ(out,
              "Current search path:\n----------\n" + base_text + "/mp\n" + base_text + "/base1\n");
}

TEST_F(FileSystemTest, AGapInTheArchiveNumberingEndsTheArchives)
{
    WritePack("mp/pak0.pak", BuildPack({{"zero.txt", "0"}}));
    // Archives are tried in order from pak0, and the first number that is missing ends the series.
    // pak2 is therefore not opened, and its absence from the printed path confirms it.
    WritePack("mp/pak2.pak", BuildPack({{"two.txt", "2"}}));
    Start();
    EXPECT_EQ(Load("zero.txt"), "0");
    EXPECT_EQ(Load("two.txt"), "<null>");

    std::string out = CaptureOutput([] { Cmd_ExecuteLine("path"); });
    EXPECT_EQ(out, "Current search path:\n----------\n" + base_text + "/mp/pak0.pak (1 files)\n" +
                       base_text + "/mp\n" + base_text + "/base1\n");
}

TEST_F(FileSystemTest, NamesInArchivesAreCaseSensitive)
{
    WritePack("mp/pak0.pak", BuildPack({{"maps/Start.bsp", "map"}}));
    Start();
    // The stored spelling has to match exactly. The archive's directory is compared by the game
    // itself, so this holds whatever the disk's file system does.
    EXPECT_EQ(Load("maps/start.bsp"), "<null>");
    EXPECT_EQ(Load("maps/Start.bsp"), "map");
}

TEST_F(FileSystemTest, ZeroLengthFilesLoadAsOneZeroByte)
{
    Write("mp/empty.txt", "");
    WritePack("mp/pak0.pak", BuildPack({{"empty.pak.txt", ""}}));
    Start();
    for (const char *name : {"empty.txt", "empty.pak.txt"}) {
        uint8_t *data = nullptr;
        CaptureOutput([&] { data = COM_LoadFileToHunk(name); });
        // Null is the sign of a failed load, so an empty file must still give an address with the
        // terminating zero behind it.
        ASSERT_NE(data, nullptr) << name;
        EXPECT_EQ(com_found_size, 0);
        EXPECT_EQ(data[0], 0);
    }
}

TEST_F(FileSystemTest, LoadToBufferUsesTheBufferOnlyWhenTheZeroFits)
{
    Write("mp/four.txt", "abcd");
    Start();
    // Four characters and the terminating zero fit exactly. With a stated size of 4 the zero does
    // not fit, and the file is loaded into other memory.
    uint8_t buffer[5];
    memset(buffer, 'x', sizeof(buffer));
    uint8_t *data = nullptr;
    CaptureOutput([&] { data = COM_LoadFileToBuffer("four.txt", buffer, 5); });
    EXPECT_EQ(data, buffer);
    EXPECT_STREQ(reinterpret_cast<char *>(buffer), "abcd");

    // Filled again so that the last check shows whether the second load wrote to the buffer that
    // it was told is too small.
    memset(buffer, 'x', sizeof(buffer));
    CaptureOutput([&] { data = COM_LoadFileToBuffer("four.txt", buffer, 4); });
    ASSERT_NE(data, nullptr);
    EXPECT_NE(data, buffer);
    EXPECT_STREQ(reinterpret_cast<char *>(data), "abcd");
    EXPECT_EQ(buffer[0], 'x');
}

TEST_F(FileSystemTest, OnlyWholeDirectoryEntriesCount)
{
    std::vector<uint8_t> pack = BuildPack({{"a.txt", "A"}, {"b.txt", "B"}});
    pack.resize(pack.size() + 10); // ten stray bytes after the two entries
    // Bytes 8 to 11 hold the length of the directory. Here it is 2 * 64 + 10 = 138, and 138 / 64
    // gives 2 whole entries with the ten bytes left over.
    WriteU32(&pack[8], 2 * PACK_ENTRY_SIZE + 10);
    WritePack("mp/pak0.pak", pack);
    std::string out = Start();
    EXPECT_NE(out.find("pak0.pak (2 files)\n"), std::string::npos) << out;
    EXPECT_EQ(Load("b.txt"), "B");
}

TEST_F(FileSystemTest, AnEntryOutsideItsArchiveFailsItsLoad)
{
    // An entry longer than the archive, a negative start, a negative length, and a pair whose sum
    // overflows: 0x7FFFFFF0 + 0x20 is 0x80000010, negative as a 32-bit integer, so a plain
    // comparison of the sum with the archive size would let it pass.
    struct {
        int32_t offset, length;
    } cases[] = {{0, 1000}, {-4, 1}, {12, -1}, {0x7FFFFFF0, 0x20}};
    for (const auto &c : cases) {
        // Each round starts the core again, so that nothing loaded in one round is left for the
        // next.
        Test_StartCore();
        std::vector<uint8_t> pack = BuildPack({{"bad.txt", "data"}, {"good.txt", "fine"}});
        // An entry holds the name in its first 56 bytes, then the offset at 56 and the length at
        // 60.
        WriteU32(&pack[EntryField(pack, 0, 56)], uint32_t(c.offset));
        WriteU32(&pack[EntryField(pack, 0, 60)], uint32_t(c.length));
        WritePack("mp/pak0.pak", pack);
        // A sound copy further down the search path. The damaged entry is the first match and
        // fails the load, so this copy must not be used in its place.
        Write("base1/bad.txt", "a different copy");
        Start();

        uint8_t *data = nullptr;
        std::string out = CaptureOutput([&] { data = COM_LoadFileToHunk("bad.txt"); });
        EXPECT_EQ(data, nullptr) << c.offset << " " << c.length;
        EXPECT_EQ(com_found_size, -1);
        EXPECT_NE(out.find(base_text + "/mp/pak0.pak : bad.txt lies outside the archive"),
                  std::string::npos)
            << out;
        // The damage is confined to its entry; the rest of the archive stays usable.
        EXPECT_EQ(Load("good.txt"), "fine");
        COM_ShutdownFileSystem();
    }
}

TEST_F(FileSystemTest, AnEntryEndingAtTheArchiveEndIsWhole)
{
    // The data of the last file runs up to the end of the archive.
    std::vector<uint8_t> bytes(PACK_HEADER_SIZE + PACK_ENTRY_SIZE);
    PackFormat_WriteHeader(bytes.data(), PACK_HEADER_SIZE, PACK_ENTRY_SIZE);
    PackFormat_WriteEntry(&bytes[PACK_HEADER_SIZE], "tail", int32_t(bytes.size()), 5);
    for (char c : std::string("tail!"))
        bytes.push_back(uint8_t(c));
    WritePack("mp/pak0.pak", bytes);
    Start();
    EXPECT_EQ(Load("tail"), "tail!");
}

TEST_F(FileSystemTest, LongNamesAreCutToTheDirectoryField)
{
    std::string long_name(70, 'n');
    WritePack("mp/pak0.pak", BuildPack({{long_name, "long"}}));
    Start();
    // The stored name has lost its end and the requested one is not cut to match, so such a file
    // can be loaded by the shortened name alone.
    EXPECT_EQ(Load(long_name.c_str()), "<null>");
    EXPECT_EQ(Load(long_name.substr(0, PACK_NAME_SIZE - 1).c_str()), "long");
}

using FileSystemDeathTest = FileSystemTest;

TEST_F(FileSystemDeathTest, BadArchivesStopTheServer)
{
    std::string path = base_text + "/mp/pak0.pak";
    // Every case below changes one thing in a copy of this archive, 77 bytes long: a 12-byte
    // header, one byte of data and one 64-byte entry.
    std::vector<uint8_t> good = BuildPack({{"a", "b"}});

    std::vector<uint8_t> magic = good;
    magic[3] = 'X';
    WritePack("mp/pak0.pak", magic);
    EXPECT_SYS_ERROR(COM_InitFileSystem(), path + " is not a packfile");

    // The right first four bytes, but too short for a whole header.
    WritePack("mp/pak0.pak", {'P', 'A', 'C', 'K', 0});
    EXPECT_SYS_ERROR(COM_InitFileSystem(), path + " is not a packfile");

    std::vector<uint8_t> many = good;
    // The number of files is checked before the position of the directory. This directory would
    // also run past the end of the small archive, yet the message names the count.
    WriteU32(&many[8], 2049 * PACK_ENTRY_SIZE);
    WritePack("mp/pak0.pak", many);
    EXPECT_SYS_ERROR(COM_InitFileSystem(), path + " has 2049 files");

    std::vector<uint8_t> beyond = good;
    // The directory starts inside the archive, at 67, but its 64 bytes would end at 131, past the
    // 77 there are.
    WriteU32(&beyond[4], uint32_t(good.size()) - 10);
    WritePack("mp/pak0.pak", beyond);
    EXPECT_SYS_ERROR(COM_InitFileSystem(), path + " has a bad directory (offset " +
                                               std::to_string(good.size() - 10) + ", length 64)");

    std::vector<uint8_t> negative = good;
    // A negative length gives a count of -1, which a check against the upper limit alone does not
    // catch.
    WriteU32(&negative[8], uint32_t(-64));
    WritePack("mp/pak0.pak", negative);
    EXPECT_SYS_ERROR(COM_InitFileSystem(), path + " has a bad directory (offset 13, length -64)");
}

TEST_F(FileSystemDeathTest, AnArchiveThatCannotBeReopenedIsFatal)
{
    WritePack("mp/pak0.pak", BuildPack({{"a", "b"}}));
    Start();
    // The list of names stays in memory after Start, but the archive is opened anew for each file.
    // A name that is listed while its archive is gone stops the server instead of counting as
    // missing.
    fs::remove(base / "mp/pak0.pak");
    FILE *file;
    EXPECT_SYS_ERROR(COM_FindFile("a", &file), "Couldn't reopen " + base_text + "/mp/pak0.pak");
}

TEST_F(FileSystemDeathTest, ABaseDirectoryTooLongForThePathFields)
{
    // The directory does not exist and does not need to: its length alone stops the start.
    std::string long_base(125, 'b');
    args = {"korvath-server", "-basedir", long_base.c_str()};
    COM_InitArgs(int(args.size()), args.data());
    EXPECT_SYS_ERROR(COM_InitFileSystem(), "Base directory path too long: " + long_base);
}

TEST_F(FileSystemDeathTest, AFileLargerThanTheFreeHunkIsFatal)
{
    // 1 MiB of memory against a file of 2 MiB. The 16-byte buffer is too small as well, so the
    // load turns to the hunk, which cannot hold the file either.
    Test_StartCore(1 << 20);
    Write("mp/big.dat", std::string(2 << 20, 'x'));
    Start();
    uint8_t buffer[16];
    EXPECT_SYS_ERROR(COM_LoadFileToBuffer("big.dat", buffer, sizeof(buffer)),
                     "COM_LoadFile: not enough space for big.dat");
}

TEST_F(FileSystemDeathTest, AnArchiveEntryTooLongForItsTerminatingZeroIsFatal)
{
    // A sparse archive of 2 GiB whose one entry is INT32_MAX bytes long: the length
    // plus the terminating zero does not fit a 32-bit size.
    std::vector<uint8_t> bytes(PACK_HEADER_SIZE + PACK_ENTRY_SIZE);
    PackFormat_WriteHeader(bytes.data(), PACK_HEADER_SIZE, PACK_ENTRY_SIZE);
    PackFormat_WriteEntry(&bytes[PACK_HEADER_SIZE], "huge", int32_t(bytes.size()), INT32_MAX);
    WritePack("mp/pak0.pak", bytes);
    // Extends the file with a hole, which takes hardly any disk space where sparse files are
    // supported. The archive has to be this long, or the entry would be rejected as lying outside
    // it before its size is looked at.
    fs::resize_file(base / "mp/pak0.pak", bytes.size() + uint64_t(INT32_MAX));
    Start();
    EXPECT_SYS_ERROR(COM_LoadFileToHunk("huge"), "COM_LoadFile: not enough space for huge");
}

TEST_F(FileSystemTest, PathsLongerThanTheFixedFieldsAreRefused)
{
    Start();
    search_path_t *head = com_search_list;
    // This many characters leave no room for the terminating zero in a field of MAX_OSPATH bytes.
    std::string too_long(MAX_OSPATH, 'd');
    std::string out = CaptureOutput([&] { COM_AddSearchDirectory(too_long.c_str()); });
    EXPECT_EQ(out, "Path too long, search directory not added: " + too_long + "\n");
    EXPECT_EQ(com_search_list, head);

    // The directory fits, its archive names do not: the directory alone is added.
    std::string fits(MAX_OSPATH - 5, 'd');
    out = CaptureOutput([&] { COM_AddSearchDirectory(fits.c_str()); });
    EXPECT_EQ(out, "Path too long, archive not added: " + fits + "/pak0.pak\n");
    ASSERT_NE(com_search_list, head);
    EXPECT_STREQ(com_search_list->filename, fits.c_str());
    EXPECT_EQ(com_search_list->next, head);
}

TEST_F(FileSystemTest, BaseDirectoryAsTheLastArgumentIsIgnored)
{
    // There is no argument after the option. Its value must not be read past the end of the table,
    // and the base directory falls back to the current one.
    args = {"korvath-server", "-basedir"};
    COM_InitArgs(int(args.size()), args.data());
    Start();
    EXPECT_STREQ(com_base_path, ".");
    EXPECT_STREQ(com_game_path, "./mp");
}

TEST_F(FileSystemTest, SwitchingTheGameDirectoryAndBack)
{
    Write("mp/shared.txt", "mp");
    Write("custom/shared.txt", "custom loose");
    WritePack("custom/pak0.pak", BuildPack({{"custom.txt", "custom pak"}}));
    Write("other/other.txt", "other");
    Start();

    // The new directory goes in front of the base search paths, which stay in place behind it. In
    // the printed path the dashed line marks where they begin.
    COM_SetGameDirectory("custom");
    EXPECT_STREQ(gamedir_name, "custom");
    EXPECT_STREQ(com_game_path, (base_text + "/custom").c_str());
    EXPECT_EQ(Load("shared.txt"), "custom loose");
    EXPECT_EQ(Load("custom.txt"), "custom pak");
    std::string out = CaptureOutput([] { COM_Path_f(); });
    EXPECT_EQ(out, "Current search path:\n" + base_text + "/custom/pak0.pak (1 files)\n" +
                       base_text + "/custom\n----------\n" + base_text + "/mp\n" + base_text +
                       "/base1\n");

    // A second custom directory replaces the first.
    CaptureOutput([] { COM_SetGameDirectory("other"); });
    EXPECT_EQ(Load("custom.txt"), "<null>");
    EXPECT_EQ(Load("other.txt"), "other");

    // Back to mp: the base search paths alone, the write directory unchanged.
    COM_SetGameDirectory("mp");
    EXPECT_STREQ(gamedir_name, "mp");
    EXPECT_STREQ(com_game_path, (base_text + "/other").c_str());
    EXPECT_EQ(Load("other.txt"), "<null>");
    EXPECT_EQ(Load("shared.txt"), "mp");
    // The list starts directly at the base paths again, so nothing of "custom" or "other" is left
    // in front of them.
    EXPECT_EQ(com_search_list, com_base_search);
    Z_CheckHeap();
}

TEST_F(FileSystemTest, TheSameGameDirectoryKeepsTheCache)
{
    Start();
    cache_owner_t owner{};
    Cache_Alloc(&owner, 64, "kept");
    // Naming the current directory again changes nothing, so cached data stays valid. A real
    // change empties the cache, since the same names may now lead to other files.
    COM_SetGameDirectory("mp");
    EXPECT_NE(Cache_Lookup(&owner), nullptr);
    COM_SetGameDirectory("base1");
    EXPECT_EQ(Cache_Lookup(&owner), nullptr);
}

TEST_F(FileSystemTest, GameDirectoryNamesThatArePathsAreRefused)
{
    Start();
    // "" and "." would be the base directory itself.
    for (const char *name : {"..", "a/b", "a\\b", "c:", "x..y", "", "."}) {
        std::string out = CaptureOutput([&] { COM_SetGameDirectory(name); });
        EXPECT_EQ(out, "Gamedir should be a single filename, not a path\n") << name;
        EXPECT_STREQ(gamedir_name, "mp");
    }
    // Together with the base directory and a slash this makes 131 characters. The name itself is a
    // valid single file name, so the length is the reason it is refused.
    std::string long_name(130 - base_text.size(), 'g');
    std::string out = CaptureOutput([&] { COM_SetGameDirectory(long_name.c_str()); });
    EXPECT_NE(out.find("Path too long, gamedir not changed"), std::string::npos) << out;
    EXPECT_STREQ(gamedir_name, "mp");
    // A refused name leaves the search path as it was, not just the directory name.
    EXPECT_EQ(com_search_list, com_base_search);
}

TEST_F(FileSystemTest, GameDirectoryArchivesLiveInTheZone)
{
    // An archive of a game directory chosen later is freed with it; the zone stays whole.
    std::vector<pack_file_t> files;
    // A hundred entries make each archive's directory large enough for a leak to add up: two
    // archives in each of twenty rounds would leave forty directories behind.
    for (int i = 0; i < 100; i++)
        files.push_back({"f" + std::to_string(i), "x"});
    WritePack("custom/pak0.pak", BuildPack(files));
    WritePack("custom/pak1.pak", BuildPack(files));
    Start();
    for (int round = 0; round < 20; round++) {
        CaptureOutput([] { COM_SetGameDirectory("custom"); });
        // The last entry of the archive, so a directory that was cut short or overwritten in the
        // zone would show here.
        EXPECT_EQ(Load("f99"), "x");
        COM_SetGameDirectory("mp");
    }
    Z_CheckHeap();
}

} // namespace
