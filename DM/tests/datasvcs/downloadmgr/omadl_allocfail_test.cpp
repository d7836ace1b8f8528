// The descriptor parser when memory runs out, in SQLite's manner: the parse
// of a full descriptor runs again and again with the k-th allocation
// failing (and, in the second pass, every one after it). Each run parses
// the whole descriptor or fails, and frees everything it took. The failure
// is 7 where the pull parser says it ran out of memory; a few of its
// allocations it reports as a document that is not well-formed, which
// reads as 5.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "PDS_OmaDL.h"
#include "allocfail.h"

namespace {

const char kDescriptor[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<media xmlns=\"http://www.openmobilealliance.org/xmlns/dd\">\n"
    "<type>application/octet-stream</type>\n<objectURI>http://h/pkg?a=1&amp;amp;b=2</objectURI>\n"
    "<size>4096</size>\n<installNotifyURI>http://h/n</installNotifyURI>\n<DDVersion>1.1</DDVersion>\n"
    "<name>Firmware \xC3\xA9</name>\n<vendor><name>Quenor</name></vendor>\n<description>Update</description>\n"
    "<installParam>estimatedDownloadTimeInSecs=120;estimatedInstallTimeInSecs=300</installParam>\n"
    "<progressiveDownloadFlag>TRUE</progressiveDownloadFlag>\n<unknown>x</unknown>\n</media>\n";

TEST(OmaDLAllocFail, EachAllocationFailingParsesAllOrFailsCleanly)
{
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "omadlafXXXXXX").string();
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);
    const std::string path = dir + "/dd.xml";
    std::ofstream(path, std::ios::binary) << kDescriptor;

    auto parseOnce = [&](long k, bool persistent, long *made, long *live) {
        OMADL_DDBuffer buffer = {};
        OMADL_DDSummary summary = {};
        allocfail_arm(k > 0 ? k : LONG_MAX, persistent ? 1 : 0);
        DM_Status st = OMADL_ParseDD(&buffer, path.c_str(), &summary);
        if (st == OMADL_OK) {
            EXPECT_STREQ("http://h/pkg?a=1&b=2", buffer.dd.entries[OMADL_DD_OBJECTURI].value);
            EXPECT_STREQ("Quenor", summary.vendor);
            EXPECT_EQ(4096u, summary.size);
            EXPECT_EQ(300u, summary.installTime);
        }
        DM_OMADL_DD_DestroyParser(&buffer.dd);
        *live = allocfail_live();
        long n = allocfail_disarm();
        if (made != nullptr)
            *made = n;
        return st;
    };
    long total = 0, live = 0;
    // A first parse sets up what the layers keep for the process (charset
    // converters); the counted runs start after it.
    {
        OMADL_DDBuffer warm = {};
        OMADL_DDSummary summary = {};
        ASSERT_EQ(OMADL_OK, OMADL_ParseDD(&warm, path.c_str(), &summary));
        DM_OMADL_DD_DestroyParser(&warm.dd);
    }
    ASSERT_EQ(OMADL_OK, parseOnce(0, false, &total, &live));
    EXPECT_EQ(0, live);
    ASSERT_GT(total, 10);
    for (int persistent = 0; persistent < 2; ++persistent)
        for (long k = 1; k <= total; ++k) {
            DM_Status st = parseOnce(k, persistent != 0, nullptr, &live);
            const std::string at = "failing allocation " + std::to_string(k) + (persistent ? " and on" : "");
            EXPECT_TRUE(st == OMADL_OK || st == OMADL_E_INTERNAL || st == OMADL_E_MALFORMED) << at << ": " << st;
            EXPECT_EQ(0, live) << at;
        }
    fs::remove_all(dir);
}

} // namespace
