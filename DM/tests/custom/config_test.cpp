// The retry configuration read from "Config.xml" in the data directory.
#include <gtest/gtest.h>

#include <string>

#include "DMClientAdaptorExt.h"
#include "PLang_Status.h"
#include "Posal.h"
#include "custom_fixture.hpp"

namespace {

// The base class goes first in SetUp and last in TearDown, so the data directory and
// ANDROIDHOST_ROOT are there for as long as Posal is up.
class ConfigFile : public DataDirTest {
protected:
    void SetUp() override
    {
        DataDirTest::SetUp();
        Posal_initPosal();
    }
    void TearDown() override
    {
        Posal_uninitPosal();
        DataDirTest::TearDown();
    }
};

TEST_F(ConfigFile, ReadsTheFileOrGivesDefaultsWithoutOne)
{
    // Every row checks all four values, also where the read fails: the cut file must still hand
    // over the count 5 it had read.
    struct Case {
        const char *name;
        const char *file; // null: no file
        bool ok;
        // In the order retryCount, retryTime, sessionDefaultRetryTime, maxUpdatePostpone, the two
        // times in milliseconds. The defaults 2, 60000, 60000, 3 count only without a file; an
        // element that a file leaves out stays 0. 4294967 s give 4294967000, which still fits 32
        // bits, while 4294968 s would not and end at 4294967295.
        DMClientAdaptor_ConfigParams want;
    } cases[] = {
        {"no file: defaults", nullptr, true, {2, 60000, 60000, 3}},
        {"one element into a fresh layer", "<Config><RetryCount>5</RetryCount></Config>", true, {5, 0, 0, 0}},
        {"seconds to milliseconds", "<Config><RetryTime>30</RetryTime></Config>", true, {0, 30000, 0, 0}},
        {"every element, anywhere, AppDisplayTime ignored",
         "<?xml version=\"1.0\"?><a><b><RetryCount>4</RetryCount></b><AppDisplayTime>9</AppDisplayTime>"
         "<RetryTime> 7 </RetryTime><SessionDefaultRetryTime>8</SessionDefaultRetryTime>"
         "<MaxUpdatePostpone>6</MaxUpdatePostpone><Other>5</Other></a>",
         true,
         {4, 7000, 8000, 6}},
        {"namespaced names count by their local name",
         "<x:Config xmlns:x=\"urn:c\"><x:RetryCount>3</x:RetryCount></x:Config>", true, {3, 0, 0, 0}},
        {"text that is no number leaves the word", "<Config><RetryCount>many</RetryCount></Config>", true,
         {0, 0, 0, 0}},
        {"seconds too many for milliseconds saturate", "<Config><RetryTime>4294967</RetryTime></Config>", true,
         {0, 4294967000u, 0, 0}},
        {"beyond saturate", "<Config><RetryTime>4294968</RetryTime></Config>", true, {0, 4294967295u, 0, 0}},
        {"file cut part-way keeps what was read", "<Config><RetryCount>5</RetryCount><RetryTi", false,
         {5, 0, 0, 0}},
        {"empty file is no document", "", false, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file of the row before must go, or the null row would not test a missing file. An
        // empty text still writes a file, of no bytes.
        std::filesystem::remove(data("Config.xml"));
        if (c.file != nullptr)
            iotest::writeFile(data("Config.xml"), c.file);
        DMClientAdaptor_ConfigParams got{};
        DM_Status st = DMClientAdaptor_getConfigParams(&got);
        EXPECT_EQ(c.ok, st == PLANG_OK) << st;
        EXPECT_EQ(c.want.retryCount, got.retryCount);
        EXPECT_EQ(c.want.retryTime, got.retryTime);
        EXPECT_EQ(c.want.sessionDefaultRetryTime, got.sessionDefaultRetryTime);
        EXPECT_EQ(c.want.maxUpdatePostpone, got.maxUpdatePostpone);
    }
    DMClientAdaptor_ConfigParams c{};
    std::u16string text = u"5000000";
    // Index 2 is RetryTime, as in ElementIndexes below. The handler stores the number unscaled:
    // times 1000 it would not fit 32 bits and 5000000 could not come back.
    DMClientAdaptor_HandleParamValue(2, reinterpret_cast<const PLang_UChar *>(text.c_str()), &c);
    EXPECT_EQ(5000000u, c.retryTime);
}

TEST_F(ConfigFile, ElementIndexes)
{
    // Names match by exact case, and 0 means no known element, which is also the answer for an
    // empty or null name.
    const std::pair<std::u16string, uint32_t> names[] = {
        {u"RetryCount", 1}, {u"RetryTime", 2}, {u"SessionDefaultRetryTime", 3}, {u"AppDisplayTime", 4},
        {u"MaxUpdatePostpone", 5}, {u"retrycount", 0}, {u"", 0}};
    for (const auto &n : names)
        EXPECT_EQ(n.second, DMClientAdaptor_getElementIndex(reinterpret_cast<const PLang_UChar *>(n.first.c_str())));
    EXPECT_EQ(0u, DMClientAdaptor_getElementIndex(nullptr));
    EXPECT_EQ(nullptr, DMClientAdaptor_initParser(nullptr));
}

} // namespace
