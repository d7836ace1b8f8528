// Built against the transform compiled without its noise: the outputs must
// then be the noise-free reference, within one unit of truncation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CoordTrans.h"
#include "RefTable.h"

using namespace zmengine;

TEST(WgsToChinaQuiet, MatchesNoiseFreeReference) {
    const std::vector<zmtest::RefRow> rows = zmtest::LoadRefRows("transform_reference.txt", "wgs");
    ASSERT_GE(rows.size(), 100u);
    for (const zmtest::RefRow& r : rows) {
        const unsigned lon = unsigned(r.i(1)), lat = unsigned(r.i(2)), time = unsigned(r.i(4));
        const int height = int(r.i(3));
        unsigned ox = 0, oy = 0;
        ASSERT_EQ(wgtochina_lb(0, lon, lat, height, 0, time, &ox, &oy), 0);
        ASSERT_EQ(wgtochina_lb(1, lon, lat, height, 0, time, &ox, &oy), 0);
        EXPECT_LE(std::fabs(double(ox) - double(r.i(5))), 1.0) << r.t[1] << " " << r.t[2];
        EXPECT_LE(std::fabs(double(oy) - double(r.i(6))), 1.0) << r.t[1] << " " << r.t[2];
        EXPECT_EQ(random_yj(), 0.0);
    }
}
