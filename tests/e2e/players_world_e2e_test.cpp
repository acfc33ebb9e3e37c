// What players see of each other on the demo level, with and without loss.
#include <cmath>
#include <gtest/gtest.h>

#include "support/play_fixture.h"

namespace
{

// The first two players of a fresh level spawn in the same room and see each other.
class PlayersSee : public PlayServer
{
  protected:
    void SetUp() override { StartServer(); }
    void TearDown() override { StopServer(); }
};

const cl_player_state_t *SeenPlayer(const PlayClient &viewer, int slot)
{
    const cl_frame_t *frame = CL_LatestFrame(&viewer.State());
    return frame && frame->players[slot].present ? &frame->players[slot] : nullptr;
}

double Distance(const vec3 &a, const vec3 &b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

TEST_F(PlayersSee, EachSeesTheOtherWhereTheServerHasIt)
{
    PlayClient kim("kim"), lee("lee");
    ASSERT_TRUE(Join(&kim));
    ASSERT_TRUE(Join(&lee, {&kim}));
    ASSERT_TRUE(Play({&kim, &lee}, 5, [&] {
        return SeenPlayer(kim, lee.Slot()) && SeenPlayer(lee, kim.Slot());
    })) << "the two players do not see each other";
    vec3 start;
    ASSERT_TRUE(EdictOrigin(kim.Slot() + 1, &start));
    // kim runs towards the middle of the room; lee watches.
    const float yaw = start[1] < 0 ? 90 : 270;
    Play({&kim, &lee}, 0.6, nullptr, [&](PlayClient *client) {
        return Move(client == &kim ? yaw : 0, client == &kim ? CL_FORWARD_SPEED : 0);
    });
    // kim's commands have stopped: the server's position of kim is final.
    vec3 server_has;
    ASSERT_TRUE(EdictOrigin(kim.Slot() + 1, &server_has));
    EXPECT_GT(Distance(server_has, start), 100) << "kim ran";
    lee.Receive();
    const cl_player_state_t *seen = SeenPlayer(lee, kim.Slot());
    ASSERT_NE(seen, nullptr);
    // One frame of running at the most.
    const double frame_movement = kim.State().server.move_vars[2] * 0.1;
    EXPECT_LE(Distance(seen->origin, server_has), frame_movement)
        << seen->origin[0] << " " << seen->origin[1] << " against " << server_has[0] << " "
        << server_has[1];
    // And kim sees lee standing where the server has lee.
    vec3 lee_at;
    ASSERT_TRUE(EdictOrigin(lee.Slot() + 1, &lee_at));
    kim.Receive();
    ASSERT_NE(SeenPlayer(kim, lee.Slot()), nullptr);
    EXPECT_LE(Distance(SeenPlayer(kim, lee.Slot())->origin, lee_at), 1);
}

// Everything both clients are shown, compared: the entity lists and the two players.
bool SameWorld(const PlayClient &a, const PlayClient &b, std::string *difference)
{
    const cl_frame_t *fa = CL_LatestFrame(&a.State()), *fb = CL_LatestFrame(&b.State());
    if (!fa || !fb) {
        *difference = "no complete frame yet";
        return false;
    }
    if (fa->entities.num_entities != fb->entities.num_entities) {
        *difference = "entity counts " + std::to_string(fa->entities.num_entities) + " and " +
                      std::to_string(fb->entities.num_entities);
        return false;
    }
    for (int i = 0; i < fa->entities.num_entities; i++) {
        const entity_snapshot_t &ea = fa->entities.entities[i], &eb = fb->entities.entities[i];
        if (ea.number != eb.number || Distance(ea.origin, eb.origin) > 0.2 ||
            ea.model_index != eb.model_index || ea.frame != eb.frame || ea.skin != eb.skin ||
            ea.effects != eb.effects) {
            *difference = "entity " + std::to_string(ea.number) + " differs";
            return false;
        }
    }
    for (int slot : {a.Slot(), b.Slot()}) {
        if (!fa->players[slot].present || !fb->players[slot].present) {
            *difference = "player " + std::to_string(slot) + " missing";
            return false;
        }
        if (Distance(fa->players[slot].origin, fb->players[slot].origin) > 0.2) {
            *difference = "player " + std::to_string(slot) + " elsewhere";
            return false;
        }
    }
    return true;
}

TEST_F(PlayersSee, AClientBehindLossConvergesOnTheSameWorld)
{
    LossyRelay relay(port_, 0.2, 20261222);
    PlayClient clear("clear"), lossy("lossy");
    ASSERT_TRUE(Join(&clear));
    ASSERT_TRUE(Join(&lossy, {&clear}, relay.Port())) << "signs on through the loss";
    vec3 start;
    ASSERT_TRUE(EdictOrigin(clear.Slot() + 1, &start));
    const float yaw = start[1] < 0 ? 90 : 270;
    // The clear client runs about, then both stand; the lossy one catches up.
    Play({&clear, &lossy}, 1, nullptr,
         [&](PlayClient *client) { return Move(yaw, client == &clear ? CL_FORWARD_SPEED : 0); });
    std::string difference;
    EXPECT_TRUE(Play({&clear, &lossy}, 5, [&] { return SameWorld(clear, lossy, &difference); }))
        << difference;
    EXPECT_GT(relay.Lost(), 20) << "the relay lost datagrams";
    EXPECT_TRUE(lossy.InGame());
}

} // namespace
