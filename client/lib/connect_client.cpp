#include "connect_client.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <random>

#include "challenge_client.h"
#include "map_checksum.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"

namespace
{

constexpr int CLIENT_RATE = 10000; // bytes per second the server may send: its most

// The names a server reads from the userinfo may not carry the info string's
// own separators or the request's quotes.
std::string CleanName(const std::string &name)
{
    std::string clean;
    for (char c : name)
        if (c != '\\' && c != '"' && c != ';' && static_cast<unsigned char>(c) >= 32) clean += c;
    return clean.empty() ? "player" : clean.substr(0, 31);
}

// Waits for the answer to the connect: 'j', or the printed refusal.
cl_connect_status_t AwaitAcceptance(const kc_socket_t &socket, net_address_t server, double timeout,
                                    std::string *text)
{
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                                          std::chrono::duration<double>(timeout));
    std::string reply;
    while (clock::now() < deadline) {
        double left = std::chrono::duration<double>(deadline - clock::now()).count();
        if (!KC_Receive(socket, server, left, &reply)) break;
        switch (CL_ConnectReply(reply, text)) {
        case CL_REPLY_ACCEPTED:
            return CL_CONNECT_ACCEPTED;
        case CL_REPLY_REFUSED:
            return CL_CONNECT_REFUSED;
        case CL_REPLY_OTHER:
            break;
        }
    }
    return CL_CONNECT_NO_ANSWER;
}

void SetUpSignon(cl_session_t *session, const cl_connect_options_t &options)
{
    const std::string base = options.base_dir;
    FILE *out = options.play.out;
    session->signon.local_map = [base, out](const cl_state_t &cl, int32_t *checksum) {
        std::string note;
        if (CL_LocalMapChecksum(base, cl, checksum, &note)) return true;
        std::fprintf(out, "Map: %s.\n", note.c_str());
        return false;
    };
    session->signon.download_maps = options.download_maps;
    session->signon.save_map = [base, out, session](const std::string &name,
                                                    const std::vector<uint8_t> &file) {
        std::string note;
        if (CL_SaveMap(base, *session->cl, name, file, &note))
            std::fprintf(out, "Fetched %s (%zu bytes).\n", name.c_str(), file.size());
        else
            std::fprintf(out, "Fetched %s but did not keep it: %s.\n", name.c_str(), note.c_str());
    };
}

int RandomKport()
{
    std::random_device random;
    return int(random() & 0xffff);
}

} // namespace

cl_connect_reply_t CL_ConnectReply(const std::string &reply, std::string *text)
{
    if (reply.size() >= 5 && reply.compare(0, 5,
                                           "\xff\xff\xff\xff"
                                           "j") == 0)
        return CL_REPLY_ACCEPTED;
    return KC_PrintedText(reply, text) ? CL_REPLY_REFUSED : CL_REPLY_OTHER;
}

void CL_StartSession(cl_session_t *session, net_address_t server, const key_material_t &keys,
                     const cl_connect_options_t &options, int kport)
{
    SetUpSignon(session, options);
    const key_material_t *material = &keys;
    CL_SessionStart(session, server, kport, [material](const uint8_t *bytes, int count) {
        return Key_DatagramHash(material, bytes, count);
    });
}

std::string CL_ConnectUserinfo(const cl_connect_options_t &options)
{
    return "\\name\\" + CleanName(options.name) + "\\rate\\" + std::to_string(CLIENT_RATE);
}

cl_connect_status_t CL_Connect(const kc_socket_t &socket, net_address_t server,
                               const key_material_t &keys, const cl_connect_options_t &options,
                               int kport, cl_session_t *session, std::string *text)
{
    kc_challenge_t challenge;
    switch (KC_Challenge(socket, server, keys, options.timeout, &challenge, text)) {
    case KC_CHALLENGE_OK:
        break;
    case KC_CHALLENGE_NO_ANSWER:
        return CL_CONNECT_NO_ANSWER;
    case KC_CHALLENGE_REFUSED:
        return CL_CONNECT_REFUSED;
    case KC_CHALLENGE_BAD_REPLY:
    case KC_CHALLENGE_NO_CIPHER:
        *text = "the challenge exchange failed\n";
        return CL_CONNECT_FAILED;
    }
    const std::string request =
        KC_ConnectText(kport, keys.build_checksums[0], CL_ConnectUserinfo(options), challenge);
    std::memset(&challenge, 0, sizeof(challenge));
    if (!KC_SendOutOfBand(socket, server, request)) {
        *text = "the connect request could not be sent\n";
        return CL_CONNECT_FAILED;
    }
    cl_connect_status_t status = AwaitAcceptance(socket, server, options.timeout, text);
    if (status != CL_CONNECT_ACCEPTED) return status;
    CL_StartSession(session, server, keys, options, kport);
    return CL_CONNECT_ACCEPTED;
}

int CL_ConnectAndPlay(net_address_t server, const key_material_t &keys,
                      const cl_connect_options_t &options)
{
    FILE *out = options.play.out;
    kc_socket_t socket;
    if (!KC_Open(&socket)) {
        std::fprintf(out, "Cannot open a UDP socket.\n");
        return 1;
    }
    cl_session_t session;
    std::string text;
    cl_connect_status_t status =
        CL_Connect(socket, server, keys, options, RandomKport(), &session, &text);
    int result = 1;
    if (status == CL_CONNECT_NO_ANSWER) {
        std::fprintf(out, "No answer from %s within %g seconds.\n", NET_AddressToString(server),
                     options.timeout);
    } else if (status != CL_CONNECT_ACCEPTED) {
        std::fprintf(out, "The server refused the connection:%s", text.c_str());
    } else {
        std::fprintf(out, "Connected to %s.\n", NET_AddressToString(server));
        // The channel runs on the shared transport over this client's socket.
        fcntl(socket.fd, F_SETFL, fcntl(socket.fd, F_GETFL) | O_NONBLOCK);
        NET_AttachPacketStorage();
        result = CL_Play(&session, socket.fd, options.play) == CL_PLAY_LEFT ? 0 : 1;
    }
    KC_Close(&socket);
    return result;
}
