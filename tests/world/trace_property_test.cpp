// Traces of many random segments through compiled levels, with the point box
// and the player box, agree with a direct computation against the boxes of
// the level's description: the same hit or miss, the same plane, and the end
// point within the 1/32-unit epsilon and one back-up step of the exact contact.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "progs/level_state.h"
#include "world_fixture.h"

namespace
{

struct exact_box_t {
    double lo[3], hi[3]; // a point p is inside when lo <= p < hi
};

// What blocks a box of extent mins..maxs, seen as what blocks its origin: the
// solid boxes (and sky boxes for a box with size, since the clip hulls hold
// them as solid) grown by the box, and everything outside the level's bounds
// shrunk by it.
struct exact_world_t {
    exact_box_t open; // the inside of the bounds
    std::vector<exact_box_t> blockers;

    exact_world_t(const LevelDescription &desc, const vec3 &mins, const vec3 &maxs)
    {
        bool point = mins[0] == 0 && maxs[0] == 0;
        for (int k = 0; k < 3; k++) {
            open.lo[k] = 1e9;
            open.hi[k] = -1e9;
        }
        for (const LevelBox &b : desc.world_boxes) {
            for (int k = 0; k < 3; k++) {
                open.lo[k] = std::min(open.lo[k], double(b.mins[k]));
                open.hi[k] = std::max(open.hi[k], double(b.maxs[k]));
            }
            if (b.contents != CONTENTS_SOLID && (point || b.contents != CONTENTS_SKY)) continue;
            exact_box_t grown;
            for (int k = 0; k < 3; k++) {
                grown.lo[k] = b.mins[k] - double(maxs[k]);
                grown.hi[k] = b.maxs[k] - double(mins[k]);
            }
            blockers.push_back(grown);
        }
        for (int k = 0; k < 3; k++) {
            open.lo[k] -= mins[k];
            open.hi[k] -= maxs[k];
        }
    }

    static bool Inside(const exact_box_t &b, const double p[3])
    {
        for (int k = 0; k < 3; k++)
            if (p[k] < b.lo[k] || p[k] >= b.hi[k]) return false;
        return true;
    }
    bool Solid(const double p[3]) const
    {
        if (!Inside(open, p)) return true;
        for (const exact_box_t &b : blockers)
            if (Inside(b, p)) return true;
        return false;
    }
};

// The first contact of a + t (b - a), t in 0..1, with what blocks: its time, the
// normal of the face met (facing the mover) and how clear-cut it is (in units:
// the distance to the next candidate contact or to a corner).
struct contact_t {
    double t = 2;
    int axis = 0;
    double sign = 0;
    double margin = 1e9;
};

void Consider(contact_t &best, double t, int axis, double sign, double grazing, double length)
{
    if (t < best.t) {
        best.margin = std::min({best.margin, (best.t - t) * length, grazing});
        best.t = t;
        best.axis = axis;
        best.sign = sign;
    } else {
        best.margin = std::min(best.margin, (t - best.t) * length);
    }
}

contact_t FirstContact(const exact_world_t &w, const double a[3], const double b[3])
{
    double d[3], length = 0;
    for (int k = 0; k < 3; k++) {
        d[k] = b[k] - a[k];
        length += d[k] * d[k];
    }
    length = std::sqrt(length);
    contact_t best;
    // Leaving the bounds.
    for (int k = 0; k < 3; k++) {
        if (d[k] == 0) continue;
        double t = d[k] > 0 ? (w.open.hi[k] - a[k]) / d[k] : (w.open.lo[k] - a[k]) / d[k];
        Consider(best, t, k, d[k] > 0 ? -1 : 1, 1e9, length);
    }
    // Entering a blocker.
    for (const exact_box_t &box : w.blockers) {
        double enter = -1e9, exit = 1e9;
        int axis = -1;
        bool never = false;
        for (int k = 0; k < 3; k++) {
            if (d[k] == 0) {
                if (a[k] < box.lo[k] || a[k] >= box.hi[k]) never = true;
                continue;
            }
            double t0 = (box.lo[k] - a[k]) / d[k], t1 = (box.hi[k] - a[k]) / d[k];
            if (t0 > t1) std::swap(t0, t1);
            if (t0 > enter) {
                enter = t0;
                axis = k;
            }
            exit = std::min(exit, t1);
        }
        if (never || axis < 0 || exit <= 0) continue;
        double grazing = (exit - enter) * length; // how far the segment runs inside
        if (enter >= exit) {
            // A near miss still makes a nearby contact ambiguous.
            if (enter >= 0 && enter <= 1.01) best.margin = std::min(best.margin, -grazing);
            continue;
        }
        Consider(best, enter, axis, d[axis] > 0 ? -1 : 1, grazing, length);
    }
    return best;
}

struct trace_stats_t {
    int hits = 0, misses = 0, start_solid = 0, skipped = 0, failures = 0;
    int epsilon_in_front = 0;
};

class TracePropertyTest : public LevelTest
{
  protected:
    void Check(const LevelDescription &desc, uint32_t seed, int samples)
    {
        StartLevel(CompileOrFail(desc));
        const vec3 boxes[2][2] = {{V(0, 0, 0), V(0, 0, 0)}, {V(-16, -16, -24), V(16, 16, 32)}};
        for (const auto &box : boxes) {
            exact_world_t exact(desc, box[0], box[1]);
            trace_stats_t stats;
            std::mt19937 rng(seed);
            for (int i = 0; i < samples; i++)
                Sample(exact, box[0], box[1], rng, &stats);
            SCOPED_TRACE(::testing::Message() << "box width " << box[1][0] - box[0][0]);
            EXPECT_EQ(0, stats.failures);
            EXPECT_GT(stats.epsilon_in_front, stats.hits * 9 / 10);
            // Enough of every outcome to mean something.
            EXPECT_GT(stats.hits, samples / 10);
            EXPECT_GT(stats.misses, samples / 20);
            EXPECT_GT(stats.start_solid, 0);
            EXPECT_LT(stats.skipped, samples / 10);
        }
    }

  private:
    void Sample(const exact_world_t &w, const vec3 &mins, const vec3 &maxs, std::mt19937 &rng,
                trace_stats_t *stats)
    {
        std::uniform_real_distribution<double> unit(0, 1);
        double a[3], b[3];
        bool short_move = unit(rng) < 0.5;
        for (int k = 0; k < 3; k++) {
            double lo = w.open.lo[k] - 24, hi = w.open.hi[k] + 24;
            a[k] = lo + (hi - lo) * unit(rng);
            b[k] = short_move ? a[k] + (unit(rng) - 0.5) * 128 : lo + (hi - lo) * unit(rng);
            // Keep the coordinates exact in float, so both sides trace the same segment.
            a[k] = double(float(a[k]));
            b[k] = double(float(b[k]));
        }
        vec3 start = V(float(a[0]), float(a[1]), float(a[2]));
        vec3 end = V(float(b[0]), float(b[1]), float(b[2]));
        trace_result_t t = SV_TraceBox(start, mins, maxs, end, MOVE_NORMAL, nullptr);
        std::ostringstream where;
        where << "segment (" << a[0] << " " << a[1] << " " << a[2] << ") -> (" << b[0] << " "
              << b[1] << " " << b[2] << ") width " << maxs[0] - mins[0];

        if (w.Solid(a)) {
            stats->start_solid++;
            Expect(t.start_solid, where.str() + ": should start in solid", stats);
            return;
        }
        contact_t c = FirstContact(w, a, b);
        double length = std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) +
                                  (b[2] - a[2]) * (b[2] - a[2]));
        if (c.margin < 0.05 || std::fabs(c.t - 1) * length < 0.05) {
            stats->skipped++;
            return;
        }
        Expect(!t.start_solid && !t.all_solid, where.str() + ": starts in open space", stats);
        if (c.t > 1) {
            stats->misses++;
            Expect(t.fraction == 1, where.str() + ": should miss", stats);
            return;
        }
        stats->hits++;
        if (!Expect(t.fraction < 1, where.str() + ": should hit", stats)) return;
        vec3 n{};
        n[c.axis] = float(c.sign);
        Expect(t.plane_normal[0] == n[0] && t.plane_normal[1] == n[1] && t.plane_normal[2] == n[2],
               where.str() + ": plane normal", stats);
        // In front of the contact plane by the epsilon, or more after backing up.
        double contact = a[c.axis] + c.t * (b[c.axis] - a[c.axis]);
        double ahead = (t.end_pos[c.axis] - contact) * c.sign;
        double step = 0.1 * std::fabs(b[c.axis] - a[c.axis]);
        std::ostringstream detail;
        detail << where.str() << ": end " << ahead << " in front of the contact";
        Expect(ahead > -1e-3 && ahead <= DIST_EPSILON + step + 1e-3, detail.str(), stats);
        // Most moves stop exactly the epsilon in front; nearer only when the
        // piece of the move that crosses the plane starts nearer than that.
        if (std::fabs(ahead - DIST_EPSILON) < 1e-3) stats->epsilon_in_front++;
        double e[3] = {t.end_pos[0], t.end_pos[1], t.end_pos[2]};
        Expect(!w.Solid(e), where.str() + ": end in solid", stats);
        for (int k = 0; k < 3; k++)
            Expect(std::fabs(e[k] - (a[k] + t.fraction * (b[k] - a[k]))) < 0.01,
                   where.str() + ": end off the segment", stats);
    }

    bool Expect(bool ok, const std::string &what, trace_stats_t *stats)
    {
        if (ok) return true;
        if (stats->failures++ < 5) ADD_FAILURE() << what;
        return false;
    }
};

LevelDescription GeneratedLevel(uint32_t seed)
{
    std::mt19937 rng(seed);
    auto coord = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    LevelBuilder b;
    b.Room({-512, -512, 0}, {512, 512, 256}, 16);
    for (int i = 0; i < 14; i++) {
        int x = coord(-500, 400), y = coord(-500, 400), z = coord(0, 200);
        int32_t contents = i < 10 ? CONTENTS_SOLID : i < 13 ? CONTENTS_WATER : CONTENTS_SKY;
        b.Box(contents, {x, y, z}, {x + coord(8, 200), y + coord(8, 200), z + coord(8, 120)});
    }
    return b.Build();
}

TEST_F(TracePropertyTest, DemoLevel)
{
    std::ifstream in(KORVATH_SOURCE_DIR "/demo/maps/start.lvl");
    std::stringstream text;
    text << in.rdbuf();
    LevelDescription desc;
    std::string error;
    ASSERT_TRUE(ParseLevel(text.str(), "start.lvl", &desc, &error)) << error;
    Check(desc, 1, 3000);
}

TEST_F(TracePropertyTest, GeneratedLevels)
{
    for (uint32_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(::testing::Message() << "level seed " << seed);
        Check(GeneratedLevel(seed), seed, 2000);
        TearDown();
        SetUp();
    }
}

} // namespace
