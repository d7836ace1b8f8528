// The digesters and the session's two credential operations: MD5 against
// the RFC 1321 suite and the openssl program, Basic against the codec, and
// the HMAC recomputed by Python.
#include "PSec_MsgDigest.h"
#include "PUtil_Base64Codec.h"
#include "command_util.hpp"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

// Owns one digester from the factory for the length of a scope. Each operation goes through the
// object's slot table, as a client of the plug-in base would call it. The constructor checks with
// EXPECT because a fatal gtest assertion cannot be used in a constructor; if creation fails, d
// stays null and the destructor skips the destroy call.
struct Digester {
    void *d = nullptr;
    explicit Digester(uint32_t type) { EXPECT_EQ(0u, PSec_MsgDigestFactory_getDigester(type, &d)); }
    ~Digester()
    {
        if (d != nullptr)
            DM_PBASE_CALL(d, PSEC_SLOT_DESTROY, PSec_DestroyFn)(d);
    }
    // The digester allocates the result and the caller frees it. The copy takes n bytes rather
    // than stopping at a zero, since a raw MD5 digest may contain zero bytes.
    std::string digest(const std::string &in)
    {
        uint8_t *out = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(0u, DM_PBASE_CALL(d, PSEC_SLOT_DIGEST, PSec_DigestFn)(
                          d, reinterpret_cast<const uint8_t *>(in.data()), static_cast<uint32_t>(in.size()), &out, &n));
        std::string s(reinterpret_cast<char *>(out), n);
        free(out);
        return s;
    }
    uint32_t type()
    {
        uint32_t t = 0;
        EXPECT_EQ(0u, DM_PBASE_CALL(d, PSEC_SLOT_GETALGORITHM, PSec_GetAlgorithmFn)(d, &t));
        return t;
    }
};

std::string hex(const std::string &s)
{
    static const char *digits = "0123456789abcdef";
    std::string out;
    // Reading each byte as unsigned keeps c >> 4 within 0 to 15. A signed char of 0xd4 would be
    // negative and index before the table; here it gives 'd' and then '4'.
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Strips line ends at the tail only, so output of several lines keeps its inner breaks, which the
// HMAC test relies on.
std::string run(const std::string &cmd)
{
    std::string out = dmtest_cmd::output(cmd);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The inputs of the RFC 1321 suite, the empty one included; the expected
// digests come from the openssl program.
TEST(Digest, Md5ReproducesTheRfc1321SuiteInputs)
{
    const char *inputs[] = {"", "a", "abc", "message digest", "abcdefghijklmnopqrstuvwxyz",
                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                            "12345678901234567890123456789012345678901234567890123456789012345678901234567890"};
    Digester md5(PSEC_DIGEST_MD5);
    EXPECT_EQ(static_cast<uint32_t>(PSEC_DIGEST_MD5), md5.type());
    for (const char *in : inputs) {
        // printf '%s' adds no newline that would change the digest, and -r puts the digest first
        // on the line, so its 16 bytes are the first 32 characters.
        std::string peer = run(std::string("printf '%s' '") + in + "' | openssl dgst -md5 -r");
        EXPECT_EQ(peer.substr(0, 32), hex(md5.digest(in))) << in; // one digester, independent digests
    }
}

TEST(Digest, Md5AgreesWithOpenssl)
{
    std::string data;
    // A fixed seed gives the same bytes in every run. 100003 is 1562 blocks of 64 bytes and 35
    // more, so the final padding follows a partial block.
    for (uint32_t i = 0, x = 26; i < 100003; ++i) {
        x = x * 1103515245u + 12345u;
        data += static_cast<char>(x >> 24);
    }
    char path[] = "/tmp/dmmd5XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(data.size()), write(fd, data.data(), data.size()));
    close(fd);
    std::string peer = run(std::string("openssl dgst -md5 -r ") + path);
    // Removed before the comparison, so the temporary file is gone even when the digests differ.
    unlink(path);
    Digester md5(PSEC_DIGEST_MD5);
    EXPECT_EQ(peer.substr(0, 32), hex(md5.digest(data)));
}

TEST(Digest, BasicIsTheCodecsBase64LineBreaksIncluded)
{
    Digester basic(PSEC_DIGEST_BASIC);
    EXPECT_EQ(static_cast<uint32_t>(PSEC_DIGEST_BASIC), basic.type());
    // 100 bytes become 34 groups of 4, or 136 characters, long enough for the codec to break the
    // line. The search for "\r\n" below proves that a break is really part of what is compared.
    std::string in(100, 'x');
    PLang_Char *text = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(0u, PUtil_Base64Codec_encode(reinterpret_cast<const uint8_t *>(in.data()), 100, &text, &n));
    std::string expect(text, n);
    free(text);
    EXPECT_NE(std::string::npos, expect.find("\r\n"));
    EXPECT_EQ(expect, basic.digest(in));
    EXPECT_EQ("Ym9iOnB3", basic.digest("bob:pw"));
}

TEST(Digest, FactoryRefusesOtherTypes)
{
    // A marker that is never dereferenced: finding it unchanged shows that a refused type leaves
    // the output pointer alone.
    void *d = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(1u, PSec_MsgDigestFactory_getDigester(3, &d));
    EXPECT_EQ(reinterpret_cast<void *>(0x1), d);
}

TEST(Digest, HmacMatchesPython)
{
    const char *user = "dXNlcjpwYXNz", *nonce = "bm9uY2UtYnl0ZXM=";
    const std::string body = "<SyncML>body</SyncML>";
    char *bodyCred = nullptr, *mac = nullptr;
    ASSERT_EQ(0u, PDS_ISession_createCredFromMsgBody(reinterpret_cast<const uint8_t *>(body.data()),
                                                     static_cast<uint32_t>(body.size()), &bodyCred));
    ASSERT_EQ(0u, ISession_createHMACDigest(user, nonce, bodyCred, &mac));
    // Python rebuilds both values: first the base64 of the body's MD5, then the base64 of the MD5
    // over user, ':', the decoded nonce, ':' and that first value. The user credential goes in
    // still encoded, while the nonce is decoded.
    std::string py = "python3 -c \"import base64,hashlib;b=base64.b64encode(hashlib.md5(b'" + body +
                     "').digest());print(b.decode());print(base64.b64encode(hashlib.md5(b'" + user +
                     ":'+base64.b64decode('" + nonce + "')+b':'+b).digest()).decode())\"";
    std::string out = run(py);
    EXPECT_EQ(out, std::string(bodyCred) + "\n" + mac);
    free(bodyCred);
    free(mac);
    char *none = reinterpret_cast<char *>(0x1);
    // A null body returns 0 and yet sets nothing, so the status alone does not tell a caller that
    // a string was made.
    EXPECT_EQ(0u, PDS_ISession_createCredFromMsgBody(nullptr, 5, &none));
    EXPECT_EQ(reinterpret_cast<char *>(0x1), none);
}

} // namespace
