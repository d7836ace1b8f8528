// Helpers of the XML tests: run our parser over bytes and write its events
// in the line format that the expat peer script (data/peer_events.py)
// prints, run a command, and a private temporary folder.
#ifndef DM_TESTS_XML_TEST_UTIL_HPP
#define DM_TESTS_XML_TEST_UTIL_HPP

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../portability/io_test_util.hpp"
#include "PLang_Charset.h"
#include "PLang_UString.h"
#include "PXML_PullParser.h"

namespace xmltest {

// The way back from UTF-16 to UTF-8, up to the terminating zero; null gives an empty string.
inline std::string utf8(const PLang_UChar *s)
{
    std::string out;
    if (s == nullptr)
        return out;
    for (size_t i = 0; s[i] != 0; ++i) {
        uint32_t c = s[i];
        // Looking one unit ahead stays in bounds, as at worst it reads the terminator. The pair
        // 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 and then four bytes. A
        // surrogate without its partner falls through to the three-byte form.
        if (c >= 0xD800 && c <= 0xDBFF && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Widens byte by byte, so it suits ASCII only. The added zero lets data() be passed as a
// terminated string.
inline std::vector<PLang_UChar> u16(const std::string &ascii)
{
    std::vector<PLang_UChar> v(ascii.begin(), ascii.end());
    v.push_back(0);
    return v;
}

// Escapes line ends and tabs so that one event is one line.
inline std::string esc(const std::string &s)
{
    std::string o;
    // The backslash is doubled so that a literal backslash followed by n stays different from a
    // real line end.
    for (char c : s) {
        if (c == '\n')
            o += "\\n";
        else if (c == '\t')
            o += "\\t";
        else if (c == '\\')
            o += "\\\\";
        else
            o += c;
    }
    return o;
}

// Receives a string from the parser and frees it at the end of the scope. The overloaded & yields
// the address of the inner pointer, so &a can be passed where a getter wants PLang_UChar **. Fill
// it once only, since a second call would overwrite the pointer without freeing it, and do not
// copy it, or both copies would free the same string.
struct Owned {
    PLang_UChar *s = nullptr;
    ~Owned() { free(s); }
    PLang_UChar **operator&() { return &s; }
    std::string str() const { return utf8(s); }
};

// Options for comparisons with expat: references replaced in text and in
// attribute values, attribute values as read.
inline void peerOptions(PXML_PullParserParameter *prm)
{
    prm->entityMode = 2;
    prm->expandAttrEntities = 1;
    prm->normalizeAttrValues = 0;
}

struct Parse {
    DM_Status status = 0;
    std::vector<std::string> lines;
    std::string joined() const
    {
        std::string s;
        for (auto &l : lines)
            s += l + "\n";
        return s;
    }
};

// Events as lines: S name a=v..., E name, T text (runs merged), D cdata,
// C comment, P target data, DOCTYPE name. On failure the last line is "ERROR".
template <class Tweak>
Parse parseEvents(const std::string &bytes, Tweak tweak)
{
    Parse r;
    PXML_PullParser *p = nullptr;
    if ((r.status = PXML_XML_PullParser_createPullParser(0, nullptr, &p)) != 0)
        return r;
    PXML_PullParserParameter *prm = nullptr;
    p->ops->getParameter(p, &prm);
    // The caller changes the options here, before the parser gets its input.
    tweak(prm);
    r.status = p->ops->setInputSourceBuffer(p, reinterpret_cast<const uint8_t *>(bytes.data()),
                                            static_cast<uint32_t>(bytes.size()), 1);
    std::string pendingText;
    auto flush = [&] {
        if (!pendingText.empty())
            r.lines.push_back("T " + esc(pendingText));
        pendingText.clear();
    };
    uint32_t ev = 0;
    while (r.status == 0 && ev != PXML_END_DOCUMENT) {
        r.status = p->ops->next(p, &ev);
        if (r.status != 0)
            break;
        // Declared inside the loop, so the strings of one event are freed before the next is read.
        Owned a, b;
        switch (ev) {
        case PXML_TEXT:
        // Counted as text, so that a run split between the two kinds still gives a single T line.
        case PXML_IGNORABLE_WHITESPACE:
            p->ops->getText(p, &a);
            pendingText += a.str();
            break;
        case PXML_START_TAG: {
            flush();
            p->ops->getName(p, &a);
            std::string line = "S " + a.str();
            uint32_t n = 0;
            p->ops->getAttributeCount(p, &n);
            std::vector<std::string> attrs;
            for (uint32_t i = 0; i < n; ++i) {
                Owned k, v;
                p->ops->getAttributeName(p, i, &k);
                p->ops->getAttributeValueIndex(p, i, &v);
                attrs.push_back(k.str() + "=" + esc(v.str()));
            }
            std::sort(attrs.begin(), attrs.end());
            for (auto &x : attrs)
                line += " " + x;
            r.lines.push_back(line);
            break;
        }
        case PXML_END_TAG:
            flush();
            p->ops->getName(p, &a);
            r.lines.push_back("E " + a.str());
            break;
        case PXML_CDSECT:
            flush();
            p->ops->getText(p, &a);
            r.lines.push_back("D " + esc(a.str()));
            break;
        case PXML_COMMENT:
            flush();
            p->ops->getText(p, &a);
            r.lines.push_back("C " + esc(a.str()));
            break;
        case PXML_PROCESSING_INSTRUCTION:
            flush();
            p->ops->getPITarget(p, &a);
            p->ops->getPIData(p, &b);
            r.lines.push_back("P " + a.str() + " " + esc(b.str()));
            break;
        case PXML_DOCDECL:
            flush();
            p->ops->getDTDRootName(p, &a);
            r.lines.push_back("DOCTYPE " + a.str());
            break;
        // A reference reported as an event of its own splits the text: a, reference x, b gives the
        // lines "T a", "R x", "T b".
        case PXML_ENTITY_REF:
            flush();
            p->ops->getName(p, &a);
            r.lines.push_back("R " + a.str());
            break;
        // Other events leave no line and do not flush, so the text on both sides of them is
        // merged.
        default:
            break;
        }
    }
    // Text read before a failure is still listed, ahead of the ERROR line.
    flush();
    if (r.status != 0)
        r.lines.push_back("ERROR");
    p->ops->destroyPullParser(p);
    return r;
}

// Parses with the parser's own default options by passing a tweak that changes nothing.
inline Parse parseEvents(const std::string &bytes)
{
    return parseEvents(bytes, [](PXML_PullParserParameter *) {});
}

// An exitCode of -1 means that the command could not be started or did not exit by itself, for
// instance because a signal ended it.
struct Command {
    int exitCode = -1;
    std::string out;
};

// The command goes through the shell, so quoting is up to the caller. Only standard output is
// collected; a caller that wants error messages too adds 2>&1.
inline Command run(const std::string &cmd)
{
    Command c;
    FILE *f = popen(cmd.c_str(), "r");
    if (f == nullptr)
        return c;
    char buf[4096];
    size_t n;
    // Reads until the output ends before pclose, so that the command is not cut off by a closed
    // pipe. The size is passed to append because the output may hold zero bytes.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        c.out.append(buf, n);
    int st = pclose(f);
    c.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return c;
}

using iotest::readFile;
using iotest::TempDir;
using iotest::writeFile;

// Sets up the charset support before each test and takes it down afterwards. If the setup fails,
// the fatal assertion makes gtest skip the test body.
class CharsetFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0u, PLang_Charset_initCharset()); }
    void TearDown() override { PLang_Charset_uninitCharset(); }
};

} // namespace xmltest

#endif
