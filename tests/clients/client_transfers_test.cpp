// Downloads in blocks paced by "nextdl", the refusals that keep them inside
// the game tree, and the screenshot uploads the operator asks for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "clients/client_string_commands.h"
#include "clients/redirect.h"
#include "command_fixture.h"
#include "common/file_system.h"
#include "common/wire.h"
#include "console/cvar.h"
#include "console/snap_request.h"
#include "net/net_address.h"
#include "net/net_packet.h"
#include "send/message_codes.h"
#include "send/multicast.h"
#include "support/core_fixture.h"
#include "support/pack_builder.h"

namespace
{

namespace fs = std::filesystem;

// The download code 0x29, a size of -1 as a short (ff ff) and a percentage of 0. The length is
// given because the last byte is zero.
const std::string REFUSAL("\x29\xff\xff\x00", 4);

// Plays the client's side of a transfer: it puts files under base_dir, issues download requests,
// and hands upload blocks to the server through net_packet as if they had arrived in a datagram.
class ClientTransfers : public CommandTest
{
  protected:
    // Paths are relative to base_dir and so begin with the game directory, such as mp/. Missing
    // directories are created and an existing file is overwritten.
    void WriteText(const std::string &relative, const std::string &text)
    {
        fs::create_directories(fs::path(base_dir + "/" + relative).parent_path());
        std::ofstream(base_dir + "/" + relative, std::ios::binary) << text;
    }
    std::string ReadText(const std::string &relative)
    {
        std::ifstream in(base_dir + "/" + relative, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Clearing first leaves just the answer to this request in the stream, so tests can compare
    // the whole stream.
    std::string Download(client_record_t *client, const std::string &name)
    {
        ClearReliable();
        return Run(client, SV_Download_f, "download " + name);
    }
    // A client_upload payload followed by a marker byte that must still be read.
    void Upload(client_record_t *client, const std::string &data, int percent)
    {
        // A block is the data size as a short, the percentage done, then the data. The handler
        // reads from net_packet and takes no arguments, hence the empty command line.
        SZ_Clear(&net_packet);
        MSG_WriteShort(&net_packet, int(data.size()));
        MSG_WriteByte(&net_packet, percent);
        SZ_Write(&net_packet, data.data(), int(data.size()));
        MSG_WriteByte(&net_packet, 0x77);
        // Reading starts over at the front of the packet, so this must follow the writes and come
        // before the handler.
        MSG_BeginReading();
        upload_output = Run(client, SV_ReceiveUpload, "");
        EXPECT_FALSE(msg_bad_read);
        EXPECT_EQ(MSG_ReadByte(), 0x77) << "the rest of the datagram is read";
    }
    // What the server printed during the latest Upload; each call replaces it.
    std::string upload_output;
};

TEST_F(ClientTransfers, TwoThousandBytesGoInThreeBlocksPacedByNextdl)
{
    std::string data;
    // The alphabet repeats every 26 bytes, which does not divide 768, so the blocks start with a,
    // o and c. A block sent twice or out of order would not match.
    for (int i = 0; i < 2000; i++)
        data += char('a' + i % 26);
    WriteText("mp/sound/big.wav", data);
    client_record_t *alice = Spawned("alice");

    // The request is in mixed case while the file is in lower case: the server lowers the name
    // before it opens and reports the file.
    std::string out = Download(alice, "sound/BIG.wav");
    EXPECT_NE(out.find("Downloading sound/big.wav to alice\n"), std::string::npos) << out;
    const int sizes[] = {768, 768, 464};
    // The percentage counts the block being sent and is rounded down: 768 of 2000 is 38.4, 1536 of
    // 2000 is 76.8, and the last block gives 100.
    const int percents[] = {38, 76, 100};
    size_t at = 0;
    for (int block = 0; block < 3; block++) {
        // The download command sends the first block itself; each later block has to be asked for.
        if (block > 0) {
            ClearReliable();
            Run(alice, SV_NextDownload_f, "nextdl");
        }
        // The size goes low byte first: 768 is 0x0300 and is sent as 00 03, 464 is 0x01d0 and is
        // sent as d0 01.
        std::string expected = std::string("\x29") + char(sizes[block] & 0xff) +
                               char(sizes[block] >> 8) + char(percents[block]) +
                               data.substr(at, size_t(sizes[block]));
        EXPECT_EQ(Reliable(alice), expected) << "block " << block;
        at += size_t(sizes[block]);
    }
    EXPECT_EQ(alice->download_file, nullptr) << "closed after the last block";
    ClearReliable();
    // A request arriving after the file is closed gets no answer, neither data nor a refusal.
    Run(alice, SV_NextDownload_f, "nextdl");
    EXPECT_EQ(Reliable(alice), "");
}

TEST_F(ClientTransfers, AnEmptyFileArrivesComplete)
{
    WriteText("mp/skins/empty.pcx", "");
    client_record_t *alice = Spawned("alice");
    Download(alice, "skins/empty.pcx");
    // Size 0 and 0x64, which is 100 percent: the client learns at once that the file is complete,
    // and no percentage is computed by dividing by a zero size.
    EXPECT_EQ(Reliable(alice), std::string("\x29\x00\x00\x64", 4));
    EXPECT_EQ(alice->download_file, nullptr);
}

TEST_F(ClientTransfers, NamesOutsideTheRulesOrTheTreeAreRefused)
{
    WriteText("mp/maps/start.txt", "map notes");
    WriteText("mp/skins/base.pcx", "skin");
    WriteText("mp/progs/player.mdl", "model");
    WriteText("mp/.hidden/file", "dot");
    WriteText("outside/secret.txt", "secret");
    fs::create_symlink(base_dir + "/outside/secret.txt", base_dir + "/mp/progs/link.mdl");
    // Here the directory itself is the link, so the last part of sound/secret.txt is an ordinary
    // file. Looking at that last part alone would not reveal that the path leaves the game
    // directory.
    fs::create_symlink(base_dir + "/outside", base_dir + "/mp/sound");
    // A relative link is resolved from its own directory, mp/progs, so this one leads to
    // mp/skins/base.pcx.
    fs::create_symlink("../skins/base.pcx", base_dir + "/mp/progs/inside.mdl");
    client_record_t *alice = Spawned("alice");

    struct Case {
        const char *name;
        const char *variable; // switched to 0 for the case, or null
        bool sent;
    };
    // The mixed-case names at the end show that the folder switches and the file lookup both work
    // on the lowered name: MAPS/ falls under the maps switch, and Skins/Base.pcx finds
    // skins/base.pcx.
    const Case cases[] = {
        {"skins/base.pcx", nullptr, true},
        {"progs/inside.mdl", nullptr, true}, // a link that stays in the game directory
        {"../outside/secret.txt", nullptr, false},
        {"skins/../../outside/secret.txt", nullptr, false},
        {"/etc/passwd", nullptr, false},
        {".hidden/file", nullptr, false},
        {"noslash", nullptr, false},
        {"progs/link.mdl", nullptr, false},   // a link to a file outside the tree
        {"sound/secret.txt", nullptr, false}, // through a linked directory
        {"progs/missing.mdl", nullptr, false},
        {"skins/base.pcx", "allow_download", false},
        {"skins/base.pcx", "allow_download_skins", false},
        {"progs/player.mdl", "allow_download_models", false},
        {"maps/start.txt", "allow_download_maps", false},
        {"MAPS/start.txt", "allow_download_maps", false},
        {"Skins/Base.pcx", nullptr, true},
    };
    for (const Case &c : cases) {
        // The variable is set back to 1 after its case, so each refusal is caused by one switch
        // alone.
        if (c.variable) Cvar_Set(c.variable, "0");
        std::string out = Download(alice, c.name);
        if (c.sent)
            EXPECT_NE(Reliable(alice), REFUSAL) << c.name;
        else
            EXPECT_EQ(Reliable(alice), REFUSAL) << c.name << "\n" << out;
        if (c.variable) Cvar_Set(c.variable, "1");
    }
    // The switch must compare the folder name with its slash. A bare prefix "sound" would also
    // match sounds/ and refuse this file.
    Cvar_Set("allow_download_sounds", "0");
    WriteText("mp/sounds/ok.wav", "not the sound folder");
    Download(alice, "sounds/ok.wav");
    EXPECT_NE(Reliable(alice), REFUSAL) << "only sound/ is switched off";
}

TEST_F(ClientTransfers, AMapInsideAPackIsNeverSent)
{
    fs::create_directories(base_dir + "/packed");
    std::vector<uint8_t> pack =
        BuildPack({{"maps/packed.bsp", "packed map"}, {"skins/packed.pcx", "packed skin"}});
    // The stream is a temporary that closes at the end of the statement, so the pack is complete
    // on disk before the game directory is set and its packs are opened.
    std::ofstream(base_dir + "/packed/pak0.pak", std::ios::binary)
        .write(reinterpret_cast<const char *>(pack.data()), std::streamsize(pack.size()));
    CaptureOutput([] { COM_SetGameDirectory("packed"); });
    client_record_t *alice = Spawned("alice");

    std::string out = Download(alice, "maps/packed.bsp");
    EXPECT_EQ(Reliable(alice), REFUSAL);
    EXPECT_NE(out.find("Couldn't download maps/packed.bsp to alice\n"), std::string::npos) << out;
    // A skin from the same pack is sent, so the refusal above depends on the file being a map and
    // not on packs as such. 0x0b is 11, the length of "packed skin".
    Download(alice, "skins/packed.pcx");
    EXPECT_EQ(Reliable(alice), std::string("\x29\x0b\x00\x64", 4) + "packed skin");
}

TEST_F(ClientTransfers, UploadWithoutARequestIsDenied)
{
    client_record_t *alice = Spawned("alice");
    // The helper also checks that the refused data is skipped. Left unread, those bytes would be
    // taken for the next client messages in the datagram.
    Upload(alice, "unasked", 100);
    EXPECT_EQ(Reliable(alice),
              PrintMessage(PRINT_HIGH, "Upload denied\n") + CommandMessage("stopul"));
    EXPECT_EQ(alice->upload_file, nullptr);
}

TEST_F(ClientTransfers, AnUploadLongerThanItsDatagramIsABadMessage)
{
    client_record_t *alice = Spawned("alice");
    SZ_Clear(&net_packet);
    // 500 bytes are announced and 4 follow. The Upload helper does not fit here, since it writes
    // as many bytes as it announces and expects a clean read.
    MSG_WriteShort(&net_packet, 500);
    MSG_WriteByte(&net_packet, 100);
    MSG_WriteLong(&net_packet, 0);
    MSG_BeginReading();
    Run(alice, SV_ReceiveUpload, "");
    EXPECT_TRUE(msg_bad_read);
    // The bad message is noticed before the question of permission, so not even a denial is sent.
    EXPECT_EQ(Reliable(alice), "");
}

TEST_F(ClientTransfers, RequestedScreenshotIsWrittenToItsNumberedName)
{
    client_record_t *alice = Spawned("alice");
    const std::string snap = "mp/snap/" + std::to_string(alice->userid) + "-";
    // Numbers 00 and 01 are taken, so the request has to settle on 02.
    WriteText(snap + "00.pcx", "older");
    WriteText(snap + "01.pcx", "older");

    EXPECT_EQ(Console("snap " + std::to_string(alice->userid)),
              "Requesting snap from user " + std::to_string(alice->userid) + "...\n");
    EXPECT_EQ(std::string(alice->upload_name), snap + "02.pcx");
    EXPECT_EQ(Reliable(alice), CommandMessage("cmd snap"));
    // The request came from the local console, so there is no remote address to report to.
    EXPECT_FALSE(alice->snap_to_requester);

    ClearReliable();
    Upload(alice, "first half ", 50);
    EXPECT_EQ(upload_output,
              "Receiving " + snap + "02.pcx from " + std::to_string(alice->userid) + "...\n");
    // A block below 100 percent is answered with a request for the next one; the block marked 100
    // closes the file and asks for nothing.
    EXPECT_EQ(Reliable(alice), CommandMessage("nextul\n"));
    ClearReliable();
    Upload(alice, "second half", 100);
    EXPECT_EQ(upload_output, snap + "02.pcx upload completed.\n");
    EXPECT_EQ(Reliable(alice), "");
    EXPECT_EQ(alice->upload_file, nullptr);
    EXPECT_EQ(ReadText(snap + "02.pcx"), "first half second half");
    EXPECT_EQ(ReadText(snap + "00.pcx"), "older");

    // One request, one upload: more data is denied and the file stays.
    ClearReliable();
    Upload(alice, "again", 100);
    EXPECT_EQ(Reliable(alice),
              PrintMessage(PRINT_HIGH, "Upload denied\n") + CommandMessage("stopul"));
    EXPECT_EQ(ReadText(snap + "02.pcx"), "first half second half");
}

// A link planted where the upload goes is neither followed nor replaced, and
// a dangling one takes its number like a file.
TEST_F(ClientTransfers, UploadsNeverGoThroughALink)
{
    client_record_t *alice = Spawned("alice");
    const std::string snap = base_dir + "/mp/snap/" + std::to_string(alice->userid) + "-";
    fs::create_directories(base_dir + "/mp/snap");
    // This target does not exist, so the link to it dangles. A check that follows links would
    // report number 00 as free.
    const std::string outside = base_dir + "/outside.txt";
    fs::create_symlink(outside, snap + "00.pcx");
    Console("snap " + std::to_string(alice->userid));
    EXPECT_EQ(std::string(alice->upload_name),
              "mp/snap/" + std::to_string(alice->userid) + "-01.pcx");

    fs::create_symlink(outside, snap + "01.pcx"); // planted after the request
    ClearReliable();
    // The file is created when the first block arrives, not at the request, so a link planted in
    // between has to be caught here.
    Upload(alice, "payload", 100);
    EXPECT_EQ(upload_output, "Can't create mp/snap/" + std::to_string(alice->userid) + "-01.pcx\n");
    EXPECT_EQ(Reliable(alice), CommandMessage("stopul"));
    EXPECT_EQ(alice->upload_file, nullptr);
    // Writing through either link would have created this file.
    EXPECT_FALSE(fs::exists(outside));
}

TEST_F(ClientTransfers, AnUploadStopsAtTheSizeLimit)
{
    Cvar_Set("sv_upload_limit", "10");
    client_record_t *alice = Spawned("alice");
    Console("snap " + std::to_string(alice->userid));
    // Kept as a copy because the client's upload_name is emptied when the upload is stopped.
    const std::string name = alice->upload_name;
    Upload(alice, "123456", 50);
    ClearReliable();
    // 6 and 4 bytes make exactly 10, which is still accepted; the next single byte would make 11.
    // The percentage stays at 50 so that the upload remains open.
    Upload(alice, "7890", 50);
    // The file is still open for the upload, so this also requires each block to reach the disk as
    // it arrives.
    EXPECT_EQ(ReadText(name), "1234567890") << "up to the limit itself";
    ClearReliable();
    Upload(alice, "x", 100);
    EXPECT_EQ(upload_output, name + ": upload from alice stopped at the limit of 10 bytes\n");
    EXPECT_EQ(Reliable(alice), CommandMessage("stopul"));
    EXPECT_EQ(alice->upload_file, nullptr);
    EXPECT_EQ(alice->upload_name[0], 0);
    EXPECT_FALSE(fs::exists(base_dir + "/" + name)) << "the part received is removed";
    Cvar_Set("sv_upload_limit", "4194304");
}

// A screenshot refused half way closes the file it had begun.
TEST_F(ClientTransfers, ARefusedUploadClosesItsFile)
{
    client_record_t *alice = Spawned("alice");
    Console("snap " + std::to_string(alice->userid));
    Upload(alice, "half", 50);
    // Without an open file at this point the check after the refusal would pass without testing
    // anything.
    ASSERT_NE(alice->upload_file, nullptr);
    // Coming from a client, "snap" means that it declines the request. The request is gone
    // afterwards, so the remaining data is denied like any unasked upload.
    Run(alice, SV_Snap_f, "snap");
    EXPECT_EQ(alice->upload_file, nullptr);
    ClearReliable();
    Upload(alice, "rest", 100);
    EXPECT_EQ(Reliable(alice),
              PrintMessage(PRINT_HIGH, "Upload denied\n") + CommandMessage("stopul"));
}

TEST_F(ClientTransfers, ARemoteRequesterHearsHowTheUploadGoes)
{
    client_record_t *alice = Spawned("alice");
    const net_address_t requester = Address(200, 28000);
    // The redirect sends its text to the sender of the current packet, so this has to be set
    // before the redirect begins.
    net_packet_from = requester;
    sent.clear(); // the admission's reply
    SV_RedirectBegin(REDIRECT_PACKET);
    Console("snap 1");
    SV_RedirectEnd();
    EXPECT_TRUE(alice->snap_to_requester);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Text(), std::string("nRequesting snap from user 1...\n") + '\0');

    sent.clear();
    Upload(alice, "whole", 100);
    // The single block both starts and finishes the upload, giving one packet for each event. No
    // redirect is active by now: these are sent because the request was marked for a remote
    // requester.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(NET_SameAddress(sent[0].to, requester));
    EXPECT_EQ(sent[0].Text(), std::string("nServer receiving mp/snap/1-00.pcx from 1...\n") + '\0');
    // The suggested name drops the mp/ prefix, since download names are relative to the game
    // directory.
    EXPECT_EQ(sent[1].Text(), std::string("nmp/snap/1-00.pcx upload completed.\nTo download, "
                                          "enter:\ndownload snap/1-00.pcx\n") +
                                  '\0');
    EXPECT_EQ(ReadText("mp/snap/1-00.pcx"), "whole");
}

TEST_F(ClientTransfers, ScreenshotRequestsNeedAKnownUserAndAFreeNumber)
{
    client_record_t *alice = Spawned("alice");
    EXPECT_EQ(Console("snap"), "Usage:  snap <userid>\n");
    EXPECT_EQ(Console("snap 99"), "userid not found\n");
    const std::string snap = "mp/snap/" + std::to_string(alice->userid) + "-";
    // This takes every two-digit number from 00 to 99; n = 7 becomes "07".
    for (int n = 0; n < 100; n++)
        WriteText(snap + (n < 10 ? "0" : "") + std::to_string(n) + ".pcx", "");
    EXPECT_EQ(Console("snap " + std::to_string(alice->userid)),
              "Snap: Couldn't create a file, clean some out.\n");
    // With no number free no request is recorded, and the client is not asked for a picture it
    // could not deliver.
    EXPECT_EQ(alice->upload_name[0], 0);
    EXPECT_EQ(Reliable(alice), "");
}

TEST_F(ClientTransfers, SnapallAsksEveryPlayerAndARefusalIsAnnounced)
{
    client_record_t *alice = Spawned("alice");
    client_record_t *watcher = Spawned("watcher", true);
    client_record_t *bob = Spawned("bob");
    // Bob has not entered the level yet but is asked all the same; the spectator is the one left
    // out.
    bob->state = CLIENT_CONNECTED;
    std::string out = Console("snapall");
    EXPECT_NE(out.find("Requesting snap from user " + std::to_string(alice->userid)),
              std::string::npos);
    EXPECT_NE(out.find("Requesting snap from user " + std::to_string(bob->userid)),
              std::string::npos);
    EXPECT_EQ(watcher->upload_name[0], 0);

    ClearReliable();
    EXPECT_EQ(Run(alice, SV_Snap_f, "snap"), "alice refused remote screenshot\n");
    EXPECT_EQ(alice->upload_name[0], 0);
    EXPECT_TRUE(Hears(bob, "alice refused remote screenshot\n", PRINT_HIGH));
    ClearReliable();
    // The first refusal used up the request. A second one has nothing to refuse, so it is neither
    // printed nor announced.
    EXPECT_EQ(Run(alice, SV_Snap_f, "snap"), "");
    EXPECT_EQ(Reliable(bob), "");
}

} // namespace
