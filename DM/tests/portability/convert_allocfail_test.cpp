// The converters and path builders that take outside text, when memory
// runs out, in SQLite's manner: each run fails the k-th allocation (and,
// in the second pass, every one after it) until a run makes fewer than k.
// Each must answer its full result or 119 with nothing handed out, and
// free everything (the AddressSanitizer build's leak check).
#include <climits>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include "PIO_File.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PUtil_Base64Codec.h"
#include "allocfail.h"

namespace {

// One run of an operation: its status and, on success, what it gave (in
// room reserved before the countdown, so that only the operation counts).
struct Outcome {
    DM_Status status = 1;
    std::string result;
};

using Operation = std::function<void(Outcome &)>;

Outcome armed(const Operation &op, long k, bool persistent, long *made)
{
    Outcome r;
    r.result.reserve(1024);
    allocfail_arm(k > 0 ? k : LONG_MAX, persistent ? 1 : 0);
    op(r);
    long n = allocfail_disarm();
    if (made != nullptr)
        *made = n;
    return r;
}

void failEachAllocation(const char *what, const Operation &op)
{
    long total = 0;
    Outcome full = armed(op, 0, false, &total);
    ASSERT_EQ(0u, full.status) << what;
    ASSERT_GT(total, 0) << what;
    for (int persistent = 0; persistent < 2; ++persistent)
        for (long k = 1; k <= total; ++k) {
            Outcome r = armed(op, k, persistent != 0, nullptr);
            const std::string at = std::string(what) + ", failing allocation " + std::to_string(k) +
                                   (persistent ? " and on" : "");
            if (r.status == 0)
                EXPECT_EQ(full.result, r.result) << at;
            else
                EXPECT_EQ(PLANG_E_NO_MEMORY, r.status) << at;
        }
}


const PLang_UChar *U(const char16_t *s) { return reinterpret_cast<const PLang_UChar *>(s); }

} // namespace

TEST(ConvertAllocFail, Base64DecodeAndEncode)
{
    const char kText[] = "R3LDvMOfZSBhdXMgZGVyIEZlcm5lLCBiaXMgYmFsZCE=";
    failEachAllocation("decode", [&](Outcome &r) {
        uint8_t *bytes = nullptr;
        uint32_t n = 0;
        r.status = PUtil_Base64Codec_decode(kText, static_cast<uint32_t>(strlen(kText)), &bytes, &n);
        if (r.status == 0)
            r.result.assign(reinterpret_cast<const char *>(bytes), n);
        else
            EXPECT_EQ(nullptr, bytes);
        free(bytes);
    });
    failEachAllocation("encode", [&](Outcome &r) {
        PLang_Char *out = nullptr;
        uint32_t n = 0;
        r.status = PUtil_Base64Codec_encode(reinterpret_cast<const uint8_t *>("any bytes\x01\xff"), 11, &out, &n);
        if (r.status == 0)
            r.result.assign(out, n);
        else
            EXPECT_EQ(nullptr, out);
        free(out);
    });
}

TEST(ConvertAllocFail, CharsetRoundTrip)
{
    const char kUtf8[] = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac 1 \xf0\x9f\x98\x80";
    failEachAllocation("UTF-8 in and out", [&](Outcome &r) {
        PLang_UChar *units = nullptr;
        uint32_t n = 0;
        r.status = PLang_UString_createUStringFromCharset(kUtf8, static_cast<uint32_t>(strlen(kUtf8)),
                                                          PLANG_CHARSET_UTF8, &units, &n);
        PLang_Char *back = nullptr;
        uint32_t m = 0;
        if (r.status == 0)
            r.status = PLang_UString_getBytes(units, n, PLANG_CHARSET_UTF8, &back, &m);
        if (r.status == 0)
            r.result.assign(back, m);
        free(back);
        PLang_UString_destoryUString(units);
    });
}

TEST(ConvertAllocFail, PathsOfTheDrivesAndTheirParents)
{
    failEachAllocation("paths", [&](Outcome &r) {
        PIO_File *file = nullptr, *child = nullptr;
        PLang_UChar *back = nullptr;
        uint32_t n = 0;
        r.status = PIO_File_createFile(U(u"/a/dm/r\u00e9sum\u00e9.txt"), PLANG_TO_END, &file);
        if (r.status == 0)
            r.status = PIO_File_convertToPUChar(file, &back, &n);
        if (r.status == 0)
            r.status = PIO_File_createFileWithParentFile(file, U(u"-old"), &child);
        if (r.status == 0) {
            for (uint32_t i = 0; i < n; ++i)
                r.result.append(reinterpret_cast<const char *>(&back[i]), sizeof back[i]);
            r.result.append("|").append(child->path);
        }
        PLang_UString_destoryUString(back);
        PIO_File_destroyFile(child);
        PIO_File_destroyFile(file);
    });
}
