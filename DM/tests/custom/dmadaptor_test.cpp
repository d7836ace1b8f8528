// The DM porting adaptor: free space and time against Python's view of the
// same file system and clock, the access point and the core events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

#include "custom_fixture.hpp"
#include "PDS_PortingAdaptor.h"

namespace {

class DMAdaptor : public DataDirTest {
protected:
    // Python's free bytes (f_bavail * f_frsize) of the data directory and
    // its time in seconds.
    void python(uint64_t *freeBytes, int64_t *now)
    {
        std::string out = iotest::capture("python3 -c 'import os, sys, time; s = os.statvfs(sys.argv[1]); "
                                          "print(s.f_bavail * s.f_frsize, int(time.time()))' '" +
                                          dataDir() + "'");
        std::istringstream in(out);
        in >> *freeBytes >> *now;
        ASSERT_FALSE(in.fail()) << out;
    }
};

TEST_F(DMAdaptor, FreeSpaceAndTimeAgreeWithPython)
{
    uint64_t pyFree = 0;
    int64_t pyNow = 0;
    int64_t before = PDS_DMAdaptor_GetCurrentSystemTime();
    uint64_t first = PDS_FOTAAdaptor_getAvailableSize();
    python(&pyFree, &pyNow);
    uint64_t second = PDS_FOTAAdaptor_getAvailableSize();
    int64_t after = PDS_DMAdaptor_GetCurrentSystemTime();
    EXPECT_LE(before, pyNow);
    EXPECT_GE(after, pyNow);
    // Builds and tests beside this one write and delete meanwhile: Python's
    // figure must lie between our two readings, give or take a little.
    uint64_t lo = std::min(first, second), hi = std::max(first, second);
    uint64_t slack = 64u << 20;
    EXPECT_LE(pyFree, hi + slack) << first << " " << second;
    EXPECT_GE(pyFree + slack, lo) << first << " " << second;
    EXPECT_GT(lo, 0u);

    EXPECT_EQ(1u, PDS_DMAdaptor_isFreeSpaceAvailable(0));
    EXPECT_EQ(1u, PDS_DMAdaptor_isFreeSpaceAvailable(lo / 2));
    EXPECT_EQ(0u, PDS_DMAdaptor_isFreeSpaceAvailable(hi + hi / 2 + (1ull << 30)));
    EXPECT_EQ(0u, PDS_DMAdaptor_isFreeSpaceAvailable(UINT64_MAX));
}

TEST_F(DMAdaptor, NoDataDirectoryMeansNoSpace)
{
    std::filesystem::remove_all(dataDir());
    EXPECT_EQ(0u, PDS_DMAdaptor_isFreeSpaceAvailable(0));
    EXPECT_EQ(0u, PDS_FOTAAdaptor_getAvailableSize());
}

TEST_F(DMAdaptor, AccessPointAndConnectionEvents)
{
    for (const char *profile : {"1", "2", ""}) {
        std::u16string p(profile, profile + strlen(profile));
        uint16_t nap = 0;
        EXPECT_EQ(0u, PDS_DMAdaptor_getNAPID(reinterpret_cast<const PLang_UChar *>(p.c_str()), &nap));
        EXPECT_EQ(1u, nap);
    }
    EXPECT_NE(0u, PDS_DMAdaptor_getNAPName());

    PDS_DMAdaptor_SessionStartIntimation(3);
    PDS_DMAdaptor_canStartDataSession();
    PDS_DMAdaptor_SessionStopIntimation();
    const std::pair<uint32_t, uintptr_t> want[] = {{1021, 3}, {1014, 4}, {1022, 0}};
    ASSERT_EQ(3u, customtest::g_coreEvents.size());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(want[i].first, customtest::g_coreEvents[i].id);
        EXPECT_EQ(want[i].second, customtest::g_coreEvents[i].data);
        EXPECT_EQ(nullptr, customtest::g_coreEvents[i].env);
    }
}

} // namespace
