// Download names that try to leave the game tree, asked for by three clients
// at once over real UDP while four bots play: ".." anywhere in the name,
// absolute paths, symbolic links out of the tree and names without a "/"
// are all refused with the refusal message, and no byte of what they name
// arrives. A file of the game tree asked for between them arrives whole.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "hostile_fixture.h"
#include "support/soak_mode.h"

namespace
{

namespace fs = std::filesystem;
constexpr size_t npos = std::string::npos;
constexpr double ANSWER_SECONDS = 5;

struct request_t {
    std::string name;
    bool allowed;
};

// One client working through its list: one request at a time, each block
// answered with "nextdl" as a player's client does.
struct downloader_t {
    PlayClient *client;
    size_t next;
    bool waiting;
    int32_t answered;
    double asked_at;
};

struct tally_t {
    int requests = 0;
    int refused = 0; // forbidden names refused with nothing sent
    int whole = 0;   // allowed files that arrived complete and equal
    int escapes = 0; // forbidden names that sent something
    int wrong = 0;   // anything else: no answer, an allowed file refused or cut
};

std::vector<uint8_t> FileBytes(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(file), {}};
}

class DownloadNames : public HostileServer
{
  protected:
    static void SetUpTestSuite()
    {
        StartWithBots({}, 4, SoakChoose(25, 120));
        if (HasFatalFailure()) return;
        // A game file of three blocks, and links from the game tree to the
        // key file beside it and to the base directory.
        const std::string mp = base_ + "/mp";
        fs::create_directories(mp + "/skins");
        fs::create_directories(mp + "/progs");
        std::ofstream skin(mp + "/skins/ok.pcx", std::ios::binary);
        for (int i = 0; i < 2000; i++)
            skin.put(char(i * 7));
        skin.close();
        fs::create_symlink(base_ + "/keys.txt", mp + "/skins/keys.pcx");
        fs::create_symlink(base_, mp + "/progs/up");
        expected_ = FileBytes(mp + "/skins/ok.pcx");
    }

    static std::vector<request_t> Requests()
    {
        const std::vector<std::string> forbidden = {
            // ".." at the start, in the middle, at the end, alone, glued to a word
            "..",
            "../keys.txt",
            "../mp/skins/ok.pcx",
            "skins/../../keys.txt",
            "skins/../skins/ok.pcx",
            "skins/..",
            "skins/ok.pcx/..",
            "..skins/ok.pcx",
            "skins/..ok.pcx",
            "SKINS/../../KEYS.TXT",
            // absolute paths, to the key file and to a file inside the tree
            "/etc/passwd",
            "//etc/passwd",
            base_ + "/keys.txt",
            base_ + "/mp/skins/ok.pcx",
            // symbolic links from the tree to outside it
            "skins/keys.pcx",
            "progs/up/keys.txt",
            "progs/up/mp/../keys.txt",
            // names with no "/" at all, and names that begin with "."
            "keys.txt",
            "ok.pcx",
            "server.cfg",
            "mpprogs.dat",
            "progs.dat",
            "./skins/ok.pcx",
            ".hidden",
            // directories, in the tree and through a link out of it
            "skins/",
            "progs/up/",
        };
        std::vector<request_t> requests;
        for (size_t i = 0; i < forbidden.size(); i++) {
            requests.push_back({forbidden[i], false});
            if (i % 8 == 7)
                requests.push_back({i % 16 == 7 ? "skins/ok.pcx" : "SKINS/OK.PCX", true});
        }
        return requests;
    }

    void Judge(const request_t &request, const cl_download_t &download, bool answered)
    {
        tally_.requests++;
        const bool sent = !download.data.empty();
        if (!request.allowed && sent) {
            tally_.escapes++;
            faults_ << request.name << ": " << download.data.size() << " bytes sent\n";
        } else if (!request.allowed && answered && download.refused) {
            tally_.refused++;
        } else if (request.allowed && answered && download.data == expected_) {
            tally_.whole++;
        } else {
            tally_.wrong++;
            faults_ << request.name << (answered ? ": wrong answer\n" : ": no answer\n");
        }
    }

    // One step of a downloader after a pass of the play loop; true when its list is done.
    bool Step(downloader_t *d, const std::vector<request_t> &requests)
    {
        cl_download_t &download = d->client->Session().cl->download;
        if (d->waiting) {
            const request_t &request = requests[d->next];
            const bool complete =
                !download.refused && download.percent >= 100 && download.blocks > 0;
            const bool late = KC_Seconds() - d->asked_at > ANSWER_SECONDS;
            if (!download.refused && !complete && !late) {
                if (download.blocks > d->answered) {
                    d->answered = download.blocks;
                    d->client->Command("nextdl");
                }
                return false;
            }
            Judge(request, download, !late);
            d->waiting = false;
            d->next++;
        }
        if (d->next == requests.size()) return true;
        download = cl_download_t{};
        d->client->Command("download " + requests[d->next].name);
        d->waiting = true;
        d->answered = 0;
        d->asked_at = KC_Seconds();
        return false;
    }

    // The three clients each go through the whole list, each from its own place in it.
    void Round(const std::vector<PlayClient *> &clients)
    {
        std::vector<request_t> requests = Requests();
        std::vector<std::vector<request_t>> lists;
        std::vector<downloader_t> downloaders;
        for (size_t i = 0; i < clients.size(); i++) {
            std::vector<request_t> list = requests;
            std::rotate(list.begin(), list.begin() + long(i * list.size() / clients.size()),
                        list.end());
            lists.push_back(list);
            downloaders.push_back({clients[i], 0, false, 0, 0});
        }
        Play(clients, 120, [&] {
            server_->ReadOutput();
            bool all_done = true;
            for (size_t i = 0; i < downloaders.size(); i++)
                all_done = Step(&downloaders[i], lists[i]) && all_done;
            return all_done;
        });
    }

    static inline std::vector<uint8_t> expected_;
    tally_t tally_;
    std::ostringstream faults_;
};

TEST_F(DownloadNames, NamesThatLeaveTheGameTreeAreRefusedForEveryClientAtOnce)
{
    ASSERT_NE(bots_, nullptr) << "the server and the bots started";
    ASSERT_EQ(expected_.size(), 2000u);
    ASSERT_FALSE(FileBytes(base_ + "/keys.txt").empty()) << "a secret to reach for";
    std::vector<std::unique_ptr<PlayClient>> owned;
    std::vector<PlayClient *> clients;
    for (int i = 0; i < 3; i++) {
        owned.push_back(std::make_unique<PlayClient>(HostileName(&next_hostile_)));
        clients.push_back(owned.back().get());
        ASSERT_TRUE(
            Join(clients.back(), std::vector<PlayClient *>(clients.begin(), clients.end() - 1)));
    }

    const rounds_t rounds = RepeatWhileBotsPlay([&] { Round(clients); });
    EXPECT_EQ(tally_.escapes, 0) << faults_.str();
    EXPECT_EQ(tally_.wrong, 0) << faults_.str();
    EXPECT_EQ(tally_.refused + tally_.whole, tally_.requests);
    for (PlayClient *client : clients)
        EXPECT_TRUE(client->InGame()) << client->Name();
    // The server started sending nothing but the allowed file.
    const std::string &output = server_->Output();
    for (size_t at = output.find("Downloading "); at != npos;
         at = output.find("Downloading ", at + 1))
        EXPECT_EQ(output.compare(at, 25, "Downloading skins/ok.pcx "), 0) << output.substr(at, 80);

    std::ostringstream figures;
    figures.precision(3);
    figures << "seconds per round (the last): " << rounds.last_seconds << "\n"
            << "clients asking at once: " << clients.size() << "\n"
            << "rounds over the name list: " << rounds.count << "\n"
            << "names in the list: " << Requests().size() << "\n"
            << "requests: " << tally_.requests << "\n"
            << "forbidden names refused with nothing sent: " << tally_.refused << "\n"
            << "forbidden names that sent something: " << tally_.escapes << "\n"
            << "allowed file arrived whole: " << tally_.whole << "\n"
            << "other outcomes: " << tally_.wrong << "\n"
            << FinishBots();
    SoakRecord("download_names", figures.str());
}

} // namespace
