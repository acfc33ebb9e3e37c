// A connected client's message stream. The server starts as it does for an
// operator (SV_Init, no socket traffic: datagrams go to a hook) on the demo
// level and program, compiled from their sources into a private base
// directory, with key material made from a fixed seed. Two players are
// admitted and signed on with the commands a client sends; every input is the
// payload of one accepted datagram of the first, after the channel header,
// handed to SV_ReadClientMessage. A player a datagram dropped is admitted and
// signed on again before the next input.
//
// The first input byte steers the datagram: bit 0 wraps the rest in a check
// mark and the end-check values and corrects a leading move's check byte (so
// that mutated moves still run), bits 1..3 are the datagrams the channel saw
// lost before it, bit 4 adds 20 to them (past the refill).
//
// Checks: the other player stays in the game; the datagram's player is in
// the game, signing on again or a zombie, never a free slot; the level stays
// up, redirection always ends and every datagram sent fits a datagram.
//
// KORVATH_FUZZ_WRITE_SEEDS=DIR writes the seed corpus into DIR.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clients/client_commands.h"
#include "clients/client_life.h"
#include "clients/client_messages.h"
#include "clients/client_record.h"
#include "clients/current_client.h"
#include "clients/redirect.h"
#include "clients/server_static.h"
#include "common/checksum.h"
#include "common/msgbuf.h"
#include "common/wire.h"
#include "fuzz_support.h"
#include "host/host.h"
#include "key_generator.h"
#include "level_compiler.h"
#include "net/channel.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"
#include "net/verification.h"
#include "program_assembler.h"
#include "progs/level_state.h"
#include "send/message_codes.h"
#include "sys/clock.h"
#include "sys/parameters.h"
#include "world/model.h"

namespace
{

constexpr int SEQUENCE = 5; // the channel's incoming sequence for every datagram
constexpr int MEMORY = 32 << 20;

namespace fs = std::filesystem;

struct Player {
    net_address_t address;
    const char *userinfo;
    client_record_t *client;
};

Player players[2] = {
    {{{10, 0, 0, 1}, 0x5969}, "\\name\\fuzz\\team\\red", nullptr},
    {{{10, 0, 0, 2}, 0x5969}, "\\name\\other\\team\\blue", nullptr},
};

void CheckSent(int length, const uint8_t *, net_address_t)
{
    FUZZ_CHECK(length > 0 && length <= CHANNEL_HEADER + MAX_DATAGRAM);
}

std::string ReadSource(const char *relative)
{
    std::ifstream in(std::string(KORVATH_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    FUZZ_CHECK(out.good());
}

// Key material from a fixed seed, so that the seeds' end checks hold in
// every run.
key_material_t FixedKeys()
{
    uint64_t state = 0x6b6f7276;
    auto next = [&state] {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return uint32_t(z ^ (z >> 31));
    };
    auto shuffle = [&next](uint8_t *values) {
        for (int i = 0; i < KEY_GENERATORS; i++)
            values[i] = uint8_t(i);
        for (int i = KEY_GENERATORS - 1; i > 0; i--)
            std::swap(values[i], values[next() % uint32_t(i + 1)]);
    };
    key_material_t m{};
    m.seed_a = next();
    m.seed_b = next();
    shuffle(m.order_a);
    shuffle(m.order_b);
    uint8_t positions[KEY_GENERATORS];
    shuffle(positions);
    for (int g = 0; g < KEY_GENERATORS; g++) {
        key_generator_t &generator = m.generators[g];
        generator.multiplier = next() | 1;
        generator.position = positions[g];
        generator.table_length = KEY_TABLE_MIN;
        for (int i = 0; i < KEY_TABLE_MIN; i++)
            generator.table[i] = uint8_t(next());
    }
    for (uint32_t &checksum : m.build_checksums)
        checksum = next();
    m.end_multiplier = next() | 1;
    m.end_modulus = 1 + next() % END_MODULUS_MAX;
    return m;
}

// The demo level and program and the fixed keys in a new base directory.
std::string MakeBaseDirectory()
{
    char pattern[] = "/tmp/korvath-fuzz-stream-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern));
    std::string base = pattern;
    fs::create_directories(base + "/mp/maps");

    LevelDescription level;
    std::string error;
    FUZZ_CHECK(ParseLevel(ReadSource("demo/maps/start.lvl"), "start.lvl", &level, &error));
    std::vector<uint8_t> map = CompileLevel(level, {}, &error);
    FUZZ_CHECK(!map.empty());
    WriteFile(base + "/mp/maps/start.bsp", map);

    std::vector<uint8_t> program;
    FUZZ_CHECK(
        AssembleProgram(ReadSource("demo/progs/mpprogs.kasm"), "mpprogs.kasm", &program, &error));
    WriteFile(base + "/mp/mpprogs.dat", program);

    std::string keys = Key_FormatText(FixedKeys());
    WriteFile(base + "/keys.txt", std::vector<uint8_t>(keys.begin(), keys.end()));
    fs::permissions(base + "/keys.txt", fs::perms::owner_read | fs::perms::owner_write);
    return base;
}

std::string base_directory;

void RemoveBaseDirectory()
{
    std::error_code ignored;
    fs::remove_all(base_directory, ignored);
}

void StartServer()
{
    Fuzz_SilenceStdout();
    base_directory = MakeBaseDirectory();
    std::atexit(RemoveBaseDirectory);
    static std::string key_path = base_directory + "/keys.txt";
    static const char *argv[] = {"korvath-fuzz", "-basedir", base_directory.c_str(), "-port",
                                 "-1",           "-keyfile", key_path.c_str()};
    static std::vector<unsigned char> memory(MEMORY);
    host_parameters_t parameters{};
    parameters.argc = int32_t(std::size(argv));
    parameters.argv = argv;
    parameters.memory_base = memory.data();
    parameters.memory_size = MEMORY;
    SV_Init(&parameters);
    FUZZ_CHECK(sv.state == ss_active);
    FUZZ_CHECK(Verify_HaveKeys());
    NET_AttachPacketStorage();
    net_send_hook = CheckSent;
    realtime = 100;
}

// Runs one text command as the client sent it.
void Say(client_record_t *client, const std::string &text)
{
    sv_client = client;
    sv_player = client->edict;
    SV_ExecuteClientCommand(text.c_str());
    SZ_Clear(&client->channel.message);
    client->back_buffer_count = 0;
}

// Admission and the sign-on a client goes through, one command at a time.
void SignOn(Player *player)
{
    if (player->client) player->client->state = CLIENT_FREE;
    player->client = nullptr;
    SV_AdmitClient(player->address, 1, player->userinfo, false);
    for (client_record_t &client : server_static.clients)
        if (client.state == CLIENT_CONNECTED &&
            NET_SameAddress(client.channel.remote, player->address))
            player->client = &client;
    FUZZ_CHECK(player->client);
    client_record_t *client = player->client;
    std::string count = std::to_string(server_static.spawn_count);
    Say(client, "new");
    Say(client, "soundlist " + count + " 0");
    Say(client, "modellist " + count + " 0");
    for (int buffer = 0; buffer < sv.num_signon_buffers; buffer++)
        Say(client, "prespawn " + count + " " + std::to_string(buffer) + " " +
                        std::to_string(int(sv.world_model->checksum2)));
    Say(client, "spawn " + count + " 0");
    Say(client, "begin " + count);
    FUZZ_CHECK(client->state == CLIENT_SPAWNED);
}

// What an earlier datagram may have left behind that would make this one
// test something else: queued reliable data, a pause, a changed channel.
void Reset()
{
    for (Player &player : players)
        if (!player.client || player.client->state != CLIENT_SPAWNED) SignOn(&player);
    for (Player &player : players) {
        client_record_t *client = player.client;
        SZ_Clear(&client->channel.message);
        SZ_Clear(&client->datagram);
        client->back_buffer_count = 0;
        client->channel.in_sequence = SEQUENCE;
        client->channel.out_sequence = SEQUENCE;
        client->channel.in_acknowledged = SEQUENCE - 1;
    }
    sv.paused = 0;
    realtime += 0.05;
}

// Where the move message starting at `at` in net_packet ends (its check byte,
// loss byte and three commands read), or -1 when the datagram cuts it.
int MoveEnd(int at)
{
    msg_read_count = at + 3;
    msg_bad_read = false;
    move_command_t zero{}, commands[3];
    MSG_ReadDeltaMove(&zero, &commands[0]);
    MSG_ReadDeltaMove(&commands[0], &commands[1]);
    MSG_ReadDeltaMove(&commands[1], &commands[2]);
    return msg_bad_read ? -1 : msg_read_count;
}

void Append(const void *bytes, size_t length)
{
    FUZZ_CHECK(net_packet.cursize + int(length) <= net_packet.max_size);
    memcpy(net_packet.data + net_packet.cursize, bytes, length);
    net_packet.cursize += int(length);
}

// The datagram into net_packet: header, then the payload, checked as a
// verified client does when asked.
void LoadDatagram(const uint8_t *payload, size_t length, bool checked)
{
    size_t room = size_t(net_packet.max_size - CHANNEL_CLIENT_HEADER - (checked ? 6 : 0));
    if (length > room) length = room;
    net_packet.cursize = 0;
    uint8_t header[CHANNEL_CLIENT_HEADER] = {};
    Append(header, sizeof(header));
    int mark = net_packet.cursize;
    if (checked) {
        uint8_t code = client_check_mark;
        Append(&code, 1);
        if (length) room--;
        if (length > room) length = room;
    }
    int payload_at = net_packet.cursize;
    Append(payload, length);
    if (checked) {
        if (length >= 3 && payload[0] == client_move) {
            int end = MoveEnd(payload_at);
            if (end > 0)
                net_packet.data[payload_at + 1] = COM_MoveCheckByte(
                    net_packet.data + payload_at + 2, end - payload_at - 2, SEQUENCE);
        }
        int count = net_packet.cursize - mark;
        uint32_t hash = Verify_DatagramHash(net_packet.data + mark, count);
        uint8_t values[5] = {client_check_values, uint8_t(count), uint8_t(count >> 8),
                             uint8_t(hash), uint8_t(hash >> 8)};
        Append(values, sizeof(values));
    }
    MSG_BeginReading();
    msg_read_count = CHANNEL_CLIENT_HEADER;
}

void WriteSeeds(const char *directory);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        StartServer();
        started = true;
        if (const char *seeds = std::getenv("KORVATH_FUZZ_WRITE_SEEDS")) WriteSeeds(seeds);
    }
    Reset();
    FuzzInput in(data, size);
    uint8_t flags = in.Byte();
    chan_packets_lost = ((flags >> 1) & 7) + (flags & 0x10 ? 20 : 0);
    size_t length = 0;
    const uint8_t *payload = in.Bytes(in.Remaining(), &length);
    LoadDatagram(payload, length, flags & 1);

    client_record_t *client = players[0].client;
    SV_ReadClientMessage(client);
    chan_packets_lost = 0;

    FUZZ_CHECK(redirect_mode == REDIRECT_NONE);
    FUZZ_CHECK(sv.state == ss_active);
    FUZZ_CHECK(msg_read_count <= net_packet.cursize + 1);
    FUZZ_CHECK(client->state == CLIENT_SPAWNED || client->state == CLIENT_CONNECTED ||
               client->state == CLIENT_ZOMBIE);
    FUZZ_CHECK(players[1].client->state == CLIENT_SPAWNED);
    return 0;
}

namespace
{

// A client payload written with the message writers.
class Payload
{
  public:
    Payload() { SZ_Init(&buffer_, store_, sizeof(store_), false); }
    Payload &Byte(int c)
    {
        MSG_WriteByte(&buffer_, c);
        return *this;
    }
    Payload &Short(int c)
    {
        MSG_WriteShort(&buffer_, c);
        return *this;
    }
    Payload &Command(const std::string &text)
    {
        Byte(client_command);
        MSG_WriteString(&buffer_, text.c_str());
        return *this;
    }
    Payload &Mark()
    {
        mark_ = buffer_.cursize;
        return Byte(client_check_mark);
    }
    Payload &Checked()
    {
        int count = buffer_.cursize - mark_;
        uint32_t hash = Verify_DatagramHash(store_ + mark_, count);
        return Byte(client_check_values).Short(count).Short(int(int16_t(hash & 0xffff)));
    }
    Payload &Move(int forward, int msec)
    {
        Byte(client_move);
        int check_at = buffer_.cursize;
        Byte(0).Byte(3);
        move_command_t zero{}, commands[3]{};
        for (move_command_t &c : commands) {
            c.msec = uint8_t(msec);
            c.forward_move = int16_t(forward);
            c.angles[1] = 45;
        }
        commands[2].buttons = 2;
        commands[2].impulse = 1;
        MSG_WriteDeltaMove(&buffer_, &zero, &commands[0]);
        MSG_WriteDeltaMove(&buffer_, &commands[0], &commands[1]);
        MSG_WriteDeltaMove(&buffer_, &commands[1], &commands[2]);
        store_[check_at] =
            COM_MoveCheckByte(store_ + check_at + 1, buffer_.cursize - check_at - 1, SEQUENCE);
        return *this;
    }
    // The input: the steering byte, then the payload (cut to `keep` bytes).
    void Save(const std::string &path, uint8_t flags = 0, size_t keep = SIZE_MAX) const
    {
        std::vector<uint8_t> bytes{flags};
        bytes.insert(bytes.end(), store_, store_ + std::min(size_t(buffer_.cursize), keep));
        WriteFile(path, bytes);
    }
    int Size() const { return buffer_.cursize; }

  private:
    int mark_ = -1;
    msgbuf_t buffer_;
    uint8_t store_[1400];
};

void WriteSeeds(const char *directory)
{
    std::string dir = directory;
    fs::create_directories(dir);
    std::string count = std::to_string(server_static.spawn_count);

    Payload move;
    move.Mark().Move(400, 30).Checked();
    move.Save(dir + "/move.bin");
    move.Save(dir + "/move-lost.bin", 3 << 1);
    move.Save(dir + "/cut-move.bin", 0, 9);
    move.Save(dir + "/cut-values.bin", 0, size_t(move.Size() - 2));

    Payload unchecked; // wrapped by the target
    unchecked.Move(-200, 50).Byte(client_delta).Byte(SEQUENCE - 1);
    unchecked.Save(dir + "/move-wrapped.bin", 1);

    Payload delta;
    delta.Mark().Byte(client_delta).Byte(SEQUENCE - 2).Move(0, 10).Checked();
    delta.Save(dir + "/delta.bin");

    Payload position;
    position.Byte(client_position).Short(128).Short(-64).Short(24).Byte(client_nop);
    position.Save(dir + "/position.bin");

    Payload upload;
    upload.Byte(client_upload).Short(4).Byte(50).Byte('a').Byte('b').Byte('c').Byte('d');
    upload.Save(dir + "/upload.bin");
    upload.Save(dir + "/cut-upload.bin", 0, 5);

    // Each command of the client command table, checked as a verified client sends it.
    const std::string commands[] = {
        "new",
        "modellist " + count + " 0",
        "soundlist " + count + " 0",
        "prespawn " + count + " 0 0",
        "spawn " + count + " 0",
        "begin " + count,
        "drop",
        "say hello all",
        "say_team \"to the team\"",
        "download maps/start.bsp",
        "nextdl",
        "pings",
        "kill",
        "pause",
        "ptrack 1",
        "rate 2500",
        "msg 2",
        "setinfo skin base",
        "serverinfo",
        "snap",
        "no_such_command",
    };
    for (const std::string &text : commands) {
        Payload command;
        command.Mark().Command(text).Move(100, 20).Checked();
        command.Save(dir + "/command-" + text.substr(0, text.find(' ')) + ".bin");
    }
    Payload cut;
    cut.Command("say no end");
    cut.Save(dir + "/cut-command.bin", 0, size_t(cut.Size() - 1));
}

} // namespace
