// From reply bytes to a tree: the pre-pass that keeps double-byte
// characters whole, where stock cJSON's strings differ from the engine's
// own scanner, and hostile replies.
#include <cstring>
#include <memory>

#include "JsonAllOps.h"
#include "JsonTestUtil.h"

using namespace zmengine;
using zmtest::Gbk;
using zmtest::Iconv;
using zmtest::Narrow;
using zmtest::ParseReply;
using zmtest::Reply;
using zmtest::Tree;

namespace {

class JsonReply : public zmtest::JsonTest {};

// Double-byte characters whose second byte is a backslash, as UTF-8.
std::vector<std::string> BackslashCharacters() {
    const unsigned char leads[] = {0xD5, 0xCC, 0xC5, 0x81, 0xAA, 0xFE};
    std::vector<std::string> out;
    for (unsigned char lead : leads) {
        const std::string gbk = {static_cast<char>(lead), '\\'};
        const std::string utf8 = Iconv(gbk, "GBK", "UTF-8");
        if (!utf8.empty() && utf8[0] != '<' && Gbk(utf8) == gbk) out.push_back(utf8);
    }
    return out;
}

std::string Escaped(const std::string& in) {
    unsigned n = 0;
    int unchanged = 0;
    char* out = JsonEscapeGbkTrailBytes(in.data(), static_cast<unsigned>(in.size()), n, &unchanged);
    if (unchanged) return in;
    std::string s = out ? std::string(out, n) : std::string("<null>");
    CVMem::Deallocate(out);
    return s;
}

TEST_F(JsonReply, PrePassEscapesOnlyTrailBytesInsideStrings) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"{\"a\":\"\xD5\\\"}", "{\"a\":\"\xD5\\\\\"}"},
        {"{\"a\":\"\\\\\"}", "{\"a\":\"\\\\\"}"},            // an escape stays as it is
        {"{\"a\":\"\\\"\xD5\\\"}", "{\"a\":\"\\\"\xD5\\\\\"}"},  // after an escaped quote, still inside
        {"{\"a\":\"\xB0\"", "{\"a\":\"\xB0\\\""},            // a quote as second byte is escaped too
        {"\xD5\\", "\xD5\\"},                                  // outside strings nothing changes
        {"\"\xD5", "\"\xD5"},                                  // a lead byte at the end
        {"\"\\", "\"\\"},
        {std::string("\"\xD5\\\0\xD5\\\"", 6), "\"\xD5\\\\"},  // a zero byte ends the text
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Escaped(c.in), c.out) << c.in;
}

TEST_F(JsonReply, PrePassReadsNoFurtherThanTheLength) {
    // Exact-size buffers, no terminator: the sanitizer sees any read past.
    const char* texts[] = {"\"\xD5", "\"\\", "\"a\xD5\\", "{\"k\":\"\xD5"};
    for (const char* t : texts) {
        const size_t n = std::strlen(t);
        std::unique_ptr<char[]> buf(new char[n]);
        std::memcpy(buf.get(), t, n);
        Escaped(std::string(buf.get(), n));
        unsigned out = 0;
        CVMem::Deallocate(JsonEscapeGbkTrailBytes(buf.get(), static_cast<unsigned>(n), out, nullptr));
        EXPECT_EQ(JsonParseGbk(buf.get(), static_cast<unsigned>(n)), nullptr) << t;
        EXPECT_EQ(ParseReply(std::string(buf.get(), n)), nullptr) << t;
    }
}

TEST_F(JsonReply, BackslashSecondBytesReadUnchangedInEveryStringKind) {
    const std::vector<std::string> chars = BackslashCharacters();
    ASSERT_GE(chars.size(), 4u);
    for (const std::string& c : chars) {
        const std::string x = "a" + c + "b" + c;  // one inside, one right before the closing quote
        const std::string reply = "{\"result\":{\"wd\":\"" + x + "\"},\"psrs\":{\"SENum\":1,\"SEResult\":[\"" + x +
                                  "\"]},\"content\":[{\"name\":\"" + x + "\",\"addr\":\"" + x + ";" + x + "\",\"uid\":\"" + c +
                                  "\"}],\"" + c + "\":\"" + x + "\"}";
        Tree t(ParseReply(reply));
        ASSERT_TRUE(t) << reply;
        tag_PoiRst rst;
        ASSERT_EQ(parser.ParsePoiListRst(t.get(), rst), 1);
        const std::string g = Gbk(x);
        EXPECT_EQ(std::string(rst.keyword), g);
        ASSERT_EQ(rst.psrs.texts.GetSize(), 1);
        EXPECT_EQ(Narrow(rst.psrs.texts[0]), g);
        ASSERT_EQ(rst.pois.GetSize(), 1);
        EXPECT_EQ(std::string(rst.pois[0].name), g);
        EXPECT_EQ(std::string(rst.pois[0].addr), g);  // the repeated part removed
        EXPECT_EQ(std::string(rst.pois[0].uid), Gbk(c));
        const char* byKey = cJSON_GetStringValue(cJSON_GetObjectItem(t.get(), Gbk(c).c_str()));
        ASSERT_NE(byKey, nullptr);
        EXPECT_EQ(std::string(byKey), g);
    }
}

// Where stock cJSON's strings differ from the engine's own scanner. The
// engine takes cJSON's result; "engine" records what its scanner gave.
TEST_F(JsonReply, StringsWhereCJsonDiffersFromTheEngineScanner) {
    struct Difference {
        const char* json;
        const char* engine;
        const char* ours;  // null: the reply fails
    } table[] = {
        {R"({"s":"\ud83d\ude00"})", "\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},  // a surrogate pair
        {R"({"s":"\ud83d"})", "\xED\xA0\xBD", nullptr},                                // a lone surrogate
        {R"({"s":"\x41"})", "x41", nullptr},                                            // unknown escapes
        {R"({"s":"\'"})", "'", nullptr},
        {R"({"s":"\a"})", "a", nullptr},
    };
    for (const Difference& d : table) {
        Tree t(JsonParseGbk(d.json, static_cast<unsigned>(std::strlen(d.json))));
        if (!d.ours) {
            EXPECT_FALSE(t) << d.json << " (engine scanner: " << d.engine << ")";
            continue;
        }
        ASSERT_TRUE(t) << d.json;
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(t.get(), "s")), d.ours) << d.json;
    }
    // Where both agree.
    const char* both = R"({"s":"\"\b\f\n\r\t\/\\\u00e9\u4e2d"})";
    Tree same(JsonParseGbk(both, static_cast<unsigned>(std::strlen(both))));
    ASSERT_TRUE(same);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(same.get(), "s")), "\"\b\f\n\r\t/\\\xC3\xA9\xE4\xB8\xAD");
}

TEST_F(JsonReply, EveryCorpusReplyParsesAndEveryCutFailsCleanly) {
    const std::vector<std::string> names = zmtest::CorpusNames();
    ASSERT_GE(names.size(), 20u);
    for (const std::string& name : names) {
        const std::string reply = Reply(name);
        {
            Tree whole(ParseReply(reply));
            ASSERT_TRUE(whole) << name;
            EXPECT_GT(zmtest::RunAllParsers(parser, whole.get()), 0) << name;
        }
        for (size_t n = 0; n < reply.size(); ++n) {
            std::unique_ptr<char[]> cut(new char[n ? n : 1]);
            std::memcpy(cut.get(), reply.data(), n);
            Tree t(JsonParseReply(cut.get(), static_cast<unsigned>(n)));
            if (t) zmtest::RunAllParsers(parser, t.get());
        }
    }
}

TEST_F(JsonReply, NestingPastTheLimitFailsCleanly) {
    const std::string deep = std::string(CJSON_NESTING_LIMIT + 1, '[') + std::string(CJSON_NESTING_LIMIT + 1, ']');
    EXPECT_EQ(ParseReply(deep), nullptr);
    // Just inside the limit, exits nested in arrays are read recursively.
    const int depth = CJSON_NESTING_LIMIT - 4;
    const std::string around = std::string(depth, '[') + "{\"exit_name\":\"x\"}" + std::string(depth, ']');
    Tree t(ParseReply(R"({"content":{"poiType":0,"ext":{"src_name":"dt_stop","around_info":)" + around + "}}}"));
    ASSERT_TRUE(t);
    tag_PoiDeInfo info;
    ASSERT_EQ(parser.ParsePoiDeInfo(t.get(), info), 1);
    EXPECT_EQ(info.ext.subwayExits.GetSize(), 1);
}

TEST_F(JsonReply, WrongTypesEverywhereLeaveStatuses) {
    const char* replies[] = {"[]", "0", "\"s\"", "null", R"({"result":1,"content":1})",
                             R"({"result":[],"content":"x","psrs":1,"center":[]})",
                             R"({"result":{"result_array":{}},"content":{"kps":{},"rss":1,"start":1,"end":1}})"};
    for (const char* r : replies) {
        Tree t(ParseReply(r));
        ASSERT_TRUE(t) << r;
        zmtest::RunAllParsers(parser, t.get());
    }
    // Only the suggestion reply reads a missing query as an empty result.
    EXPECT_EQ(zmtest::RunAllParsers(parser, nullptr), 1);
}

}  // namespace
