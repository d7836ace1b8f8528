// The TNDS codec when memory runs out, in SQLite's manner: a subtree with
// every property is encoded, and the encoding decoded, again and again with
// the k-th allocation failing (and, in the second pass, every one after it)
// until a run makes fewer than k. Each run must give the same bytes or tree
// as a run with memory to spare, or answer a no-memory status (the codec's
// 119, or the XML library's 1003 that it passes on; an encoding hands out
// nothing then), and free everything (the AddressSanitizer build's leak
// check).
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PDS_ITNDS.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PXML_Error.h"
#include "allocfail.h"
#include "syncml_dump.hpp"
#include "syncml_test_util.hpp"
#include "tnds_dump.hpp"

using syncml_test::u;
using syncml_test::utf8;

namespace {

class TndsAllocFail : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, PLang_Charset_initCharset());
        ASSERT_EQ(0u, PDS_IMENode_getTree(reinterpret_cast<const PLang_UChar *>(u"./Vendor/App"), &top_, &app_));
        props(app_, u"node", u"urn:x-app", nullptr);
        props(child(app_, u"Text"), u"chr", u"text/plain", "<&'\"> \xC3\xA9");
        props(child(app_, u"Empty"), u"chr", u"text/plain", "");
        PDS_IMENode *full = child(app_, u"Full");
        props(full, u"int", u"text/plain", "42");
        PDS_IMEProp_setNameProperty(full->props, reinterpret_cast<const PLang_UChar *>(u"Full name"));
        PDS_IMEProp_setACLProperty(full->props, reinterpret_cast<const PLang_UChar *>(u"Get=*"));
        PDS_IMEProp_setTitleProperty(full->props, reinterpret_cast<const PLang_UChar *>(u"T"));
        PDS_IMEProp_setTstampProperty(full->props, reinterpret_cast<const PLang_UChar *>(u"20260101T000000Z"));
        PDS_IMEProp_setVerNoProperty(full->props, reinterpret_cast<const PLang_UChar *>(u"3"));
        full->handledProperties |= PDS_ME_PROP_NAME | PDS_ME_PROP_ACL | PDS_ME_PROP_TITLE | PDS_ME_PROP_TSTAMP |
                                   PDS_ME_PROP_VERNO;
    }
    void TearDown() override
    {
        PDS_IMENode_destroyNode(top_);
        PLang_Charset_uninitCharset();
    }
    static PDS_IMENode *child(PDS_IMENode *parent, const char16_t *name)
    {
        PDS_IMENode *c = nullptr;
        EXPECT_EQ(0u, PDS_IMENode_addChildNode(parent, u(name), &c));
        return c;
    }
    static void props(PDS_IMENode *n, const char16_t *format, const char16_t *type, const char *value)
    {
        PDS_IMEProp_setFormatProperty(n->props, reinterpret_cast<const PLang_UChar *>(format));
        PDS_IMEProp_setTypeProperty(n->props, reinterpret_cast<const PLang_UChar *>(type));
        n->handledProperties = PDS_ME_PROP_FORMAT | PDS_ME_PROP_TYPE;
        if (value != nullptr) {
            size_t len = strlen(value);
            auto *b = static_cast<uint8_t *>(malloc(len + 1));
            memcpy(b, value, len + 1);
            PDS_IMENode_setNodeValue(n, b, static_cast<uint32_t>(len), 0);
            n->handledProperties |= PDS_ME_PROP_VALUE;
        }
    }

    PDS_IMENode *top_ = nullptr, *app_ = nullptr;
};

using tndstest::dump;

// Its own, or the XML library's passed on.
bool noMemory(DM_Status st) { return st == PLANG_E_NO_MEMORY || st == PXML_E_NO_MEMORY; }

struct Coded {
    DM_Status status = 0;
    std::string text; // the bytes encoded, or the tree decoded as dump() gives it
    bool handedOut = false;
};

Coded encodeOnce(PDS_IMENode *root, uint32_t encoding, long k, bool persistent, long *made)
{
    Coded c;
    uint8_t *b = nullptr;
    uint32_t n = 0;
    allocfail_arm(k > 0 ? k : LONG_MAX, persistent ? 1 : 0);
    c.status = PDS_ITNDS_encodeTNDSData(root, encoding, &b, &n);
    long count = allocfail_disarm();
    if (made != nullptr)
        *made = count;
    c.handedOut = b != nullptr;
    if (b != nullptr)
        c.text.assign(reinterpret_cast<char *>(b), n);
    free(b);
    return c;
}

Coded decodeOnce(const std::string &bytes, uint32_t encoding, long k, bool persistent, long *made)
{
    Coded c;
    PDS_IMENode *root = nullptr;
    allocfail_arm(k > 0 ? k : LONG_MAX, persistent ? 1 : 0);
    c.status = PDS_ITNDS_decodeTNDSData(reinterpret_cast<const uint8_t *>(bytes.data()),
                                        static_cast<uint32_t>(bytes.size()), encoding, &root);
    long count = allocfail_disarm();
    if (made != nullptr)
        *made = count;
    c.handedOut = root != nullptr;
    if (root != nullptr)
        c.text = dump(root);
    PDS_IMENode_destroyNode(root);
    return c;
}

// Every k of an encoding; then every k of decoding what it gave.
void runAll(PDS_IMENode *root, uint32_t encoding, bool encodeToo)
{
    long total = 0;
    Coded full = encodeOnce(root, encoding, 0, false, &total);
    ASSERT_EQ(0u, full.status) << encoding;
    ASSERT_GT(total, 10) << encoding;
    for (int persistent = 0; encodeToo && persistent < 2; ++persistent)
        for (long k = 1; k <= total; ++k) {
            Coded c = encodeOnce(root, encoding, k, persistent != 0, nullptr);
            const std::string at = "encoding " + std::to_string(encoding) + ", failing allocation " +
                                   std::to_string(k) + (persistent ? " and on" : "");
            if (c.status == 0) {
                EXPECT_EQ(full.text, c.text) << at;
            } else {
                EXPECT_TRUE(noMemory(c.status)) << at << ": " << c.status;
                EXPECT_FALSE(c.handedOut) << at;
            }
        }
    Coded tree = decodeOnce(full.text, encoding, 0, false, &total);
    ASSERT_EQ(0u, tree.status) << encoding;
    ASSERT_NE(std::string::npos, tree.text.find("Full name")) << tree.text;
    for (int persistent = 0; persistent < 2; ++persistent)
        for (long k = 1; k <= total; ++k) {
            Coded c = decodeOnce(full.text, encoding, k, persistent != 0, nullptr);
            const std::string at = "decoding " + std::to_string(encoding) + ", failing allocation " +
                                   std::to_string(k) + (persistent ? " and on" : "");
            // On a failure what was built is handed out, as for a broken
            // document; the tree's own no-memory status is 1.
            if (c.status == 0)
                EXPECT_EQ(tree.text, c.text) << at;
            else
                EXPECT_TRUE(noMemory(c.status) || c.status == 1) << at << ": " << c.status;
        }
}

TEST_F(TndsAllocFail, WbxmlEncodingAndDecodingGiveTheSameResultOrNoMemory)
{
    runAll(app_, PDS_TNDS_WBXML, true);
}

TEST_F(TndsAllocFail, XmlDecodingGivesTheSameTreeOrNoMemory)
{
    runAll(app_, PDS_TNDS_XML, false);
}

TEST_F(TndsAllocFail, XmlEncodingGivesTheSameBytesOrNoMemory)
{
    runAll(app_, PDS_TNDS_XML, true);
}

} // namespace
