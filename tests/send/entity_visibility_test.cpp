// The fat visibility row against a reference made from the level's visibility
// table: the rows of every open leaf that holds a point within 8 units.
#include "progs/level_state.h"
#include "send/entity_visibility.h"
#include "world/model.h"
#include "world_update_fixture.h"

namespace
{

class FatVisibilityTest : public WorldUpdateTest
{
  protected:
    void SetUp() override
    {
        WorldUpdateTest::SetUp();
        StartLevel(DemoLevel());
        leafs = sv.world_model->vis_leaf_count;
    }

    static bool Bit(const uint8_t *row, int k) { return (row[k >> 3] >> (k & 7)) & 1; }

    // The level's rows of the open leafs that hold a point of the grid of
    // whole-unit steps within 8 units of p on each axis, OR-ed.
    std::vector<bool> Reference(const vec3 &p) const
    {
        std::vector<bool> bits(size_t(leafs), false);
        for (int dx = -8; dx <= 8; dx++)
            for (int dy = -8; dy <= 8; dy++)
                for (int dz = -8; dz <= 8; dz++) {
                    vec3 q{{p[0] + float(dx), p[1] + float(dy), p[2] + float(dz)}};
                    bsp_leaf_t *leaf = Mod_PointInLeaf(q, sv.world_model);
                    if (leaf->contents == CONTENTS_SOLID) continue;
                    const uint8_t *row =
                        sv.pvs + size_t(leaf - sv.world_model->leafs) * size_t(sv.vis_row_bytes);
                    for (int k = 0; k < leafs; k++)
                        if (Bit(row, k)) bits[size_t(k)] = true;
                }
        return bits;
    }

    std::vector<bool> Fat(const vec3 &p) const
    {
        const uint8_t *row = SV_FatPVS(p);
        std::vector<bool> bits(static_cast<size_t>(leafs));
        for (int k = 0; k < leafs; k++)
            bits[size_t(k)] = Bit(row, k);
        return bits;
    }

    std::vector<bool> OwnLeafRow(const vec3 &p) const
    {
        bsp_leaf_t *leaf = Mod_PointInLeaf(p, sv.world_model);
        const uint8_t *row =
            sv.pvs + size_t(leaf - sv.world_model->leafs) * size_t(sv.vis_row_bytes);
        std::vector<bool> bits(static_cast<size_t>(leafs));
        for (int k = 0; k < leafs; k++)
            bits[size_t(k)] = Bit(row, k);
        return bits;
    }

    int leafs = 0;
};

TEST_F(FatVisibilityTest, MatchesTheRowsOfTheLeafsWithinEightUnits)
{
    // Half units keep every grid point off the level's whole-unit planes.
    const vec3 points[] = {
        {{-640.5f, 0.5f, 24.5f}},   // room A, far from every wall
        {{-260.5f, 300.5f, 40.5f}}, // room A at the corridor's mouth
        {{-250.5f, 300.5f, 40.5f}}, // just inside the corridor
        {{-60.5f, 380.5f, 40.5f}},  // the corridor's first bend
        {{640.5f, 0.5f, 24.5f}},    // room B
        {{600.5f, 0.5f, 4.5f}},     // room B above the pool's pit
    };
    for (const vec3 &p : points)
        EXPECT_EQ(Fat(p), Reference(p)) << p[0] << " " << p[1] << " " << p[2];
    EXPECT_EQ(SV_FatPVSBytes(), (leafs + 31) / 8);
}

TEST_F(FatVisibilityTest, ANearbyLeafAcrossAPlaneWidensTheRow)
{
    const vec3 mouth{{-260.5f, 300.5f, 40.5f}};
    const vec3 centre{{-640.5f, 0.5f, 24.5f}};
    EXPECT_NE(Fat(mouth), OwnLeafRow(mouth));
    EXPECT_EQ(Fat(centre), OwnLeafRow(centre));
}

} // namespace
