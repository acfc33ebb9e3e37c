// The browser's side of "korvath-client list": the status of several
// servers asked at once, the order by ping, and both printed forms.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "server_browser.h"
#include "support/server_process.h"

namespace
{

net_address_t Loopback(uint16_t port)
{
    return net_address_t{{127, 0, 0, 1}, htons(port)};
}

// Port and ping are the two keys of the sort, so each caller chooses them; the map and player
// counts are the same for all.
kc_browsed_server_t Answered(uint16_t port, int ping, const std::string &name)
{
    kc_browsed_server_t server;
    server.address = Loopback(port);
    server.answered = true;
    server.ping_ms = ping;
    server.name = name;
    server.map = "start";
    server.players = 1;
    server.max_players = 8;
    return server;
}

// Answers one status request like a server with two players, in two pieces.
void AnswerOneStatus(int fd)
{
    // The wait ends after 5 s, so that join() in the test returns even if no request comes.
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) return;
    char request[64];
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ssize_t got =
        recvfrom(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr *>(&from), &length);
    // Four mark bytes and the six of "status"; anything else gets no answer.
    if (got != 10 || std::string(request + 4, 6) != "status") return;
    // Only the first piece has the serverinfo line. The second holds just a player line, so a
    // reader that stops after one datagram counts one player, not two.
    const std::string pieces[] = {
        "\xff\xff\xff\xffn\\maxclients\\16\\map\\dm2\\hostname\\Far away\n"
        "1 3 10 40 \"alpha\" \"base\" 4 5\n",
        "\xff\xff\xff\xffn2 0 1 80 \"beta\" \"base\" 1 1\n"};
    for (const std::string &piece : pieces)
        sendto(fd, piece.data(), piece.size(), 0, reinterpret_cast<sockaddr *>(&from), length);
}

TEST(ServerBrowser, AsksEveryServerAndMarksThoseThatDoNotAnswer)
{
    uint16_t live_port = 0;
    int live = BindAnyLoopbackPort(&live_port);
    uint16_t silent_port = 0;
    int silent = BindAnyLoopbackPort(&silent_port); // bound, never answers
    std::thread server(AnswerOneStatus, live);
    std::vector<kc_browsed_server_t> found =
        KC_QueryServers({Loopback(silent_port), Loopback(live_port)}, 0.5, 1);
    // The thread uses the live socket, so it must end before the socket is closed.
    server.join();
    close(live);
    close(silent);

    ASSERT_EQ(found.size(), 2u);
    EXPECT_FALSE(found[0].answered);
    // A reference into the vector: read it before the sort below, which moves the silent server
    // into this place.
    const kc_browsed_server_t &s = found[1];
    ASSERT_TRUE(s.answered);
    EXPECT_EQ(s.name, "Far away");
    EXPECT_EQ(s.map, "dm2");
    EXPECT_EQ(s.players, 2); // the second piece's player counts too
    EXPECT_EQ(s.max_players, 16);
    EXPECT_GE(s.ping_ms, 0);

    KC_SortByPing(&found);
    EXPECT_TRUE(found[0].answered);
    std::string table = KC_FormatServerTable(found);
    // The space ends the port, so that port 4321 is not found inside 43210.
    EXPECT_NE(table.find("127.0.0.1:" + std::to_string(silent_port) + " "), std::string::npos);
    EXPECT_NE(table.find("(no answer)\n"), std::string::npos) << table;
    EXPECT_NE(table.find("2/16"), std::string::npos) << table;
    EXPECT_NE(table.find("2 servers, 1 answered\n"), std::string::npos) << table;
}

TEST(ServerBrowser, SortsByPingThenAddressWithTheSilentLast)
{
    // Only the address is set. Port 9 is the lowest of the four, so it comes last only because it
    // did not answer.
    kc_browsed_server_t silent;
    silent.address = Loopback(9);
    std::vector<kc_browsed_server_t> servers = {silent, Answered(30, 50, "c"), Answered(10, 7, "a"),
                                                Answered(20, 50, "b")};
    // Ports 30 and 20 share a ping of 50 and are given in the wrong order, so a sort that merely
    // keeps the given order on a tie fails here.
    KC_SortByPing(&servers);
    std::vector<int> ports;
    for (const kc_browsed_server_t &s : servers)
        ports.push_back(ntohs(s.address.port));
    EXPECT_EQ(ports, (std::vector<int>{10, 20, 30, 9}));
}

TEST(ServerBrowser, OutsideTextCannotBreakEitherForm)
{
    std::vector<kc_browsed_server_t> servers = {Answered(1, 3, "a\x1b[2Jb\xff\"q")};
    std::string table = KC_FormatServerTable(servers);
    EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
    EXPECT_NE(table.find("a?[2Jb"), std::string::npos) << table;
    std::string json = KC_FormatServerJson(servers);
    EXPECT_NE(json.find("\"name\": \"a\\u001b[2Jb\xef\xbf\xbd\\\"q\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"ping_ms\": 3"), std::string::npos) << json;
}

} // namespace
