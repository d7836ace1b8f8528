// Helpers of the WBXML tests: our WBXML parser's events in the line format
// of xml_test_util.hpp (S name a=v..., E name, T text, D data, P target data,
// DOCTYPE root, R entity), and WBXML bytes written by hand.
#ifndef DM_TESTS_XML_WBXML_TEST_UTIL_HPP
#define DM_TESTS_XML_WBXML_TEST_UTIL_HPP

#include <functional>
#include <initializer_list>

#include "PXML_WBXML_PullParser.h"
#include "xml_test_util.hpp"

namespace wbxmltest {

using xmltest::esc;
using xmltest::Owned;
using xmltest::Parse;

using Tweak = std::function<void(PXML_PullParserParameter *)>;

// Writes two uppercase digits per byte, high half first, so 0x0A gives "0A". The loop variable is
// unsigned because a negative char would index outside kHex.
inline std::string hex(const std::string &s)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string o;
    for (unsigned char c : s) {
        o += kHex[c >> 4];
        o += kHex[c & 15];
    }
    return o;
}

// The buffer from getTextBytes belongs to the caller and is freed here after the copy. The copy
// goes by length, so zero bytes inside the text survive.
inline std::string textBytes(PXML_PullParser *p)
{
    PLang_Char *b = nullptr;
    uint32_t n = 0;
    p->ops->getTextBytes(p, &b, &n);
    std::string s(b != nullptr ? b : "", n);
    free(b);
    return s;
}

// How a document reaches the parser: a buffer it copies, a buffer it
// reads in place, or a stream.
enum class Input { Copy, InPlace, Stream };

// With InPlace the parser reads the caller's bytes directly, so they must stay alive and unchanged
// while it is pulling events.
inline DM_Status feed(PXML_PullParser *p, const std::string &bytes, Input input)
{
    const auto *b = reinterpret_cast<const uint8_t *>(bytes.data());
    auto n = static_cast<uint32_t>(bytes.size());
    if (input != Input::Stream)
        return p->ops->setInputSourceBuffer(p, b, n, input == Input::Copy ? 1 : 0);
    PIO_IStream *s = nullptr;
    DM_Status st = PIO_ByteArrayIStream_createByteArrayIStream(b, n, 1, &s);
    if (st != 0)
        return st;
    // The stream is destroyed here only when the parser refuses it; after success this function no
    // longer touches it.
    if ((st = p->ops->setInputSource(p, s)) != 0)
        PIO_ISTREAM_OPS(s)->destroy(s);
    return st;
}

// Every event until the end or a failure ("ERROR <status>" last).
inline Parse wbxmlEvents(const std::string &bytes, const PXML_WbxmlLanguage *set, const Tweak &tweak = {},
                         Input input = Input::Copy)
{
    Parse r;
    PXML_PullParser *p = nullptr;
    // A failed creation returns the status with no lines at all, not even an ERROR line.
    if ((r.status = PXML_WBXML_PullParser_createPullParser(0, nullptr, set, &p)) != 0)
        return r;
    PXML_PullParserParameter *prm = nullptr;
    p->ops->getParameter(p, &prm);
    // The tweak runs before any input is attached, so its settings are in place when parsing
    // starts.
    if (tweak)
        tweak(prm);
    r.status = feed(p, bytes, input);
    std::string text;
    // Neighbouring text and whitespace events are joined into one T line, so the expected lines
    // don't depend on how the parser splits text. Empty text gives no line.
    auto flush = [&] {
        if (!text.empty())
            r.lines.push_back("T " + esc(text));
        text.clear();
    };
    uint32_t ev = 0;
    // A failure in feed skips the loop and still ends in an ERROR line below.
    while (r.status == 0 && ev != PXML_END_DOCUMENT) {
        if ((r.status = p->ops->next(p, &ev)) != 0)
            break;
        Owned a, b;
        // Pending text must be written before the line of the event that ends it, to keep document
        // order.
        if (ev != PXML_TEXT && ev != PXML_IGNORABLE_WHITESPACE)
            flush();
        switch (ev) {
        case PXML_TEXT:
        case PXML_IGNORABLE_WHITESPACE:
            text += textBytes(p);
            break;
        case PXML_START_TAG: {
            p->ops->getName(p, &a);
            std::string line = "S " + a.str();
            uint32_t n = 0;
            p->ops->getAttributeCount(p, &n);
            std::vector<std::string> attrs;
            for (uint32_t i = 0; i < n; ++i) {
                Owned k, v;
                p->ops->getAttributeName(p, i, &k);
                p->ops->getAttributeValueIndex(p, i, &v);
                attrs.push_back(k.str() + "=" + v.str());
            }
            // Sorting the name=value strings makes the line independent of the order in which the
            // parser reports attributes.
            std::sort(attrs.begin(), attrs.end());
            for (auto &x : attrs)
                line += " " + x;
            r.lines.push_back(line);
            break;
        }
        case PXML_END_TAG:
            p->ops->getName(p, &a);
            r.lines.push_back("E " + a.str());
            break;
        case PXML_CDSECT:
            // Shown in hex because the data may hold zero or unprintable bytes.
            r.lines.push_back("D " + hex(textBytes(p)));
            break;
        case PXML_PROCESSING_INSTRUCTION:
            p->ops->getPITarget(p, &a);
            p->ops->getPIData(p, &b);
            r.lines.push_back("P " + a.str() + " " + esc(b.str()));
            break;
        case PXML_DOCDECL:
            p->ops->getDTDRootName(p, &a);
            r.lines.push_back("DOCTYPE " + a.str());
            break;
        case PXML_ENTITY_REF:
            p->ops->getName(p, &a);
            r.lines.push_back("R " + a.str());
            break;
        default:
            break;
        }
    }
    // When next fails, the loop breaks before its own flush; this one puts the text gathered so
    // far ahead of the ERROR line.
    flush();
    if (r.status != 0)
        r.lines.push_back("ERROR " + std::to_string(r.status));
    p->ops->destroyPullParser(p);
    return r;
}

// WBXML bytes written by hand: bytes, inline strings and mb_u_int32s.
struct Bytes {
    std::string b;
    // Takes ints so that values above 0x7F need no cast in the list; only the low byte of each is
    // kept.
    Bytes &u8(std::initializer_list<int> v)
    {
        for (int x : v)
            b += static_cast<char>(x);
        return *this;
    }
    // Appends the text and its terminating zero, but no token before it; the caller writes that
    // with u8.
    Bytes &str(const std::string &s)
    {
        b += s;
        b += '\0';
        return *this;
    }
    // Collects 7-bit groups from the lowest up, then writes them in reverse with the high bit set
    // on all but the last. 300 splits into 0x2C and 0x02 and is written as 82 2C. Five groups hold
    // any 32-bit value, and the do loop gives zero its one byte.
    Bytes &mb(uint32_t v)
    {
        char tmp[5];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (n-- > 0)
            b += static_cast<char>(tmp[n] | (n > 0 ? 0x80 : 0));
        return *this;
    }
    // Header: version 3, the public identifier, UTF-8, the string table.
    Bytes &header(uint32_t publicId, const std::string &table = std::string())
    {
        u8({0x03});
        mb(publicId);
        // 106 is the IANA number of UTF-8.
        mb(106);
        mb(static_cast<uint32_t>(table.size()));
        // The table is added as it stands, so its strings must bring their own terminating zeros,
        // which count in the length.
        b += table;
        return *this;
    }
};

} // namespace wbxmltest

#endif
