// The device information cache and the User-Agent line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "custom_doubles.hpp"
#include "PDS_DMIVLayerDevInfo.h"
#include "PLang_Status.h"

namespace {

using customtest::u16;


class DevInfoCache : public ::testing::Test {
protected:
    void SetUp() override { customtest::reset(); }
    // The cache outlives a test, and customtest::reset() touches only the doubles, so it is
    // cleared here to keep one test's strings out of the next.
    void TearDown() override { PDS_DMIVLayer_clearDevDetails(); }

    // Runs one of the User-Agent functions and returns its line. The caller owns the line, hence
    // the free after the copy; a null becomes a visible "<null>", since a std::string must not be
    // built from null.
    std::string agent(DM_Status (*fn)(char **))
    {
        char *line = nullptr;
        EXPECT_EQ(PLANG_OK, fn(&line));
        std::string out = line != nullptr ? line : "<null>";
        free(line);
        return out;
    }
};

TEST_F(DevInfoCache, HandsOutCopiesOfWhatJavaGave)
{
    // This call fetches Java's answers into the cache, so it has to come before the getters, and
    // again after a test changes an answer.
    ASSERT_EQ(PLANG_OK, PDS_DMIVLayer_storeDevDetails());
    PLang_UString info[5];
    ASSERT_EQ(PLANG_OK, PDS_DMIVLayer_GetDevInfo(info));
    EXPECT_EQ(u"IMEI:123456789012345", u16(info[0]));
    EXPECT_EQ(u"ACME", u16(info[1]));
    EXPECT_EQ(u"X1", u16(info[2]));
    // Java answers four strings but the record has five: the layer puts its own "1.2" in slot 3,
    // and the language moves from answer 3 to slot 4.
    EXPECT_EQ(u"1.2", u16(info[3]));
    EXPECT_EQ(u"en", u16(info[4]));
    PDS_DMIVLayer_DestroyDevInfo(info);
    // Destroying also nulls the slots, so the record holds no dangling pointers.
    EXPECT_EQ(nullptr, info[0]);

    PDS_DMDevDetailRecord d;
    ASSERT_EQ(PLANG_OK, PDS_DMIVLayer_GetDevDetail(&d));
    // The three limits and largeObjectSupport come from the layer itself; Java's five strings fill
    // only deviceType to hwVersion.
    EXPECT_EQ(u"16", u16(d.uriMaxDepth));
    EXPECT_EQ(u"255", u16(d.uriMaxTotalLength));
    EXPECT_EQ(u"31", u16(d.uriMaxSegmentLength));
    EXPECT_EQ(u"phone", u16(d.deviceType));
    EXPECT_EQ(u"ACME Corp", u16(d.oem));
    EXPECT_EQ(u"fw1", u16(d.fwVersion));
    EXPECT_EQ(u"sw2", u16(d.swVersion));
    EXPECT_EQ(u"hw3", u16(d.hwVersion));
    EXPECT_EQ(1u, d.largeObjectSupport);
    // A copy: the cache keeps its own.
    EXPECT_NE(d.swVersion, PDS_DMIVLayer_getCurrSWversion());
    EXPECT_EQ(u"sw2", u16(PDS_DMIVLayer_getCurrSWversion()));
    PDS_DMIVLayer_DestroyDevDetail(&d);
    EXPECT_EQ(nullptr, d.oem);
    EXPECT_EQ(0u, d.largeObjectSupport);
    PDS_DMIVLayer_DestroyDevDetail(nullptr);
    PDS_DMIVLayer_DestroyDevInfo(nullptr);
}

TEST_F(DevInfoCache, DeviceIdIsTheDevIdWithoutItsPrefix)
{
    struct Case {
        std::u16string devId;
        // The five characters of "IMEI:" are cut off. A text of just the prefix, or a shorter one
        // such as "IME", gives an empty string with PLANG_OK, not null.
        const char *id;
    } cases[] = {{u"IMEI:123456789012345", "123456789012345"}, {u"IMEI:", ""}, {u"IME", ""}};
    for (const Case &c : cases) {
        customtest::g_devInfoAnswer[0] = c.devId;
        ASSERT_EQ(PLANG_OK, PDS_DMIVLayer_storeDevDetails());
        char *id = nullptr;
        // Starts at 7 so that the 0 checked below must have been written by the call.
        uint8_t flag = 7;
        ASSERT_EQ(PLANG_OK, PDS_DMIVLayer_getDeviceId(&id, &flag));
        EXPECT_STREQ(c.id, id);
        EXPECT_EQ(0, flag);
        free(id);
    }
    // With an empty cache the call fails and leaves id null, so there is nothing to free.
    PDS_DMIVLayer_clearDevDetails();
    char *id = nullptr;
    uint8_t flag = 7;
    EXPECT_NE(PLANG_OK, PDS_DMIVLayer_getDeviceId(&id, &flag));
    EXPECT_EQ(nullptr, id);
    EXPECT_EQ(nullptr, PDS_DMIVLayer_getCurrSWversion());
}

TEST_F(DevInfoCache, UserAgentLines)
{
    customtest::g_devInfoAnswer = {u"IMEI:1", u"ACME", u"X1", u"en"};
    ASSERT_EQ(PLANG_OK, PDS_DMIVLayer_storeDevDetails());
    // The line is built as manufacturer/model, device id, then manufacturer/version, and ends in a
    // single line feed.
    EXPECT_EQ("User-Agent: ACME/X1 IMEI:1 ACME/1.2\n", agent(PDS_DMIVLayer_GetUserAgent));
    EXPECT_EQ("User-Agent: ACME/X1 IMEI:1 ACME/1.2\n", agent(PDS_DMAdaptor_GetUserAgent));
    // Hosts a download descriptor names do not learn the device id.
    EXPECT_EQ("User-Agent: ACME/X1 ACME/1.2\n", agent(PDS_DMAdaptor_GetDownloadUserAgent));

    // A line end inside a device string cannot add a header; longer strings
    // than the original 200-unit buffer stay whole; non-ASCII goes as UTF-8.
    std::u16string longModel(300, u'M');
    customtest::g_devInfoAnswer = {u"IMEI:2", u"AC\r\nX-Evil: 1", longModel, u"en"};
    ASSERT_EQ(PLANG_OK, PDS_DMIVLayer_storeDevDetails());
    // Only the CR and LF are dropped and the text around them closes up: "AC", CR, LF, "X-Evil: 1"
    // becomes "ACX-Evil: 1".
    EXPECT_EQ("User-Agent: ACX-Evil: 1/" + std::string(300, 'M') + " IMEI:2 ACX-Evil: 1/1.2\n",
              agent(PDS_DMIVLayer_GetUserAgent));
    customtest::g_devInfoAnswer = {u"IMEI:3", u"Ærø", u"X1", u"en"};
    ASSERT_EQ(PLANG_OK, PDS_DMIVLayer_storeDevDetails());
    // U+00C6 becomes the bytes C3 86 and U+00F8 the bytes C3 B8.
    EXPECT_EQ("User-Agent: \xC3\x86r\xC3\xB8/X1 IMEI:3 \xC3\x86r\xC3\xB8/1.2\n", agent(PDS_DMIVLayer_GetUserAgent));
}

TEST_F(DevInfoCache, LanguageChangeReplacesTheCachedLanguage)
{
    ASSERT_EQ(PLANG_OK, PDS_DMIVLayer_storeDevDetails());
    auto *fr = static_cast<PLang_UChar *>(malloc(3 * sizeof(PLang_UChar)));
    fr[0] = 'f';
    fr[1] = 'r';
    fr[2] = 0;
    EXPECT_EQ(PLANG_OK, PDS_DMIVLayer_UpdateLangChange(nullptr, fr));
    PLang_UString info[5];
    ASSERT_EQ(PLANG_OK, PDS_DMIVLayer_GetDevInfo(info));
    // Java's answer still says "en" and is not fetched again, so "fr" can only come from the
    // update.
    EXPECT_EQ(u"fr", u16(info[4]));
    PDS_DMIVLayer_DestroyDevInfo(info);
}

TEST_F(DevInfoCache, MissingJavaAnswersStayNull)
{
    // The double answers null for an empty text, so all four of Java's strings are missing here.
    customtest::g_devInfoAnswer = {u"", u"", u"", u""};
    ASSERT_EQ(PLANG_OK, PDS_DMIVLayer_storeDevDetails());
    PLang_UString info[5];
    ASSERT_EQ(PLANG_OK, PDS_DMIVLayer_GetDevInfo(info));
    EXPECT_EQ(nullptr, info[0]);
    EXPECT_EQ(u"1.2", u16(info[3]));
    PDS_DMIVLayer_DestroyDevInfo(info);
    // A null string is left out but its separators stay, which puts two spaces where the device id
    // would stand.
    EXPECT_EQ("User-Agent: /  /1.2\n", agent(PDS_DMIVLayer_GetUserAgent));
}

} // namespace
