/*
 * Computes MD5 digests through OpenSSL's EVP interface. The calls go in the order MD5Init,
 * MD5Update, MD5Final on one MD5_CTX: the first allocates the digest context, the second feeds it
 * and the last frees it, so each successful MD5Init needs its MD5Final. MD5Check runs the whole
 * sequence over one buffer and writes the digest as text.
 */
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

#include "VStrUtil.h"
#include "VZip.h"

namespace zmengine {

// The digest itself comes from the system's crypto library; these routines
// keep the engine's interface and the bit count of the data hashed.

int MD5::MD5Init(MD5_CTX* context) {
    if (!context) return 0;
    context->count[0] = context->count[1] = 0;
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    if (c && EVP_DigestInit_ex(c, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(c);
        c = nullptr;
    }
    context->impl = c;
    return c ? 1 : 0;
}

void MD5::MD5Update(MD5_CTX* context, const unsigned char* input, unsigned int length) {
    if (!context || !context->impl || (!input && length)) return;
    const uint32_t bits = length << 3;
    context->count[0] += bits;
    // A sum smaller than what was added means the low word wrapped, so one is carried. The shift
    // by 29 adds the bits lost above: 536870912 bytes give 0 in bits and 1 here.
    if (context->count[0] < bits) context->count[1]++;
    context->count[1] += length >> 29;
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context->impl), input, length);
}

void MD5::MD5Final(unsigned char digest[16], MD5_CTX* context) {
    if (!context || !context->impl) return;
    EVP_MD_CTX* c = static_cast<EVP_MD_CTX*>(context->impl);
    unsigned int n = 0;
    unsigned char out[EVP_MAX_MD_SIZE];
    if (EVP_DigestFinal_ex(c, out, &n) == 1 && n == 16 && digest) std::memcpy(digest, out, 16);
    EVP_MD_CTX_free(c);
    // With impl null, a later MD5Update or MD5Final returns at its first check instead of using
    // the freed context.
    context->impl = nullptr;
}

void MD5::Encode(unsigned char* out, const uint32_t* in, unsigned int length) {
    // Whole four-byte words are converted, lowest byte first; a length of 10 handles 8 bytes.
    for (unsigned int i = 0, j = 0; j + 3 < length; ++i, j += 4) {
        out[j] = static_cast<unsigned char>(in[i]);
        out[j + 1] = static_cast<unsigned char>(in[i] >> 8);
        out[j + 2] = static_cast<unsigned char>(in[i] >> 16);
        out[j + 3] = static_cast<unsigned char>(in[i] >> 24);
    }
}

void MD5::Decode(uint32_t* out, const unsigned char* in, unsigned int length) {
    for (unsigned int i = 0, j = 0; j + 3 < length; ++i, j += 4)
        out[i] = uint32_t(in[j]) | uint32_t(in[j + 1]) << 8 | uint32_t(in[j + 2]) << 16 | uint32_t(in[j + 3]) << 24;
}

void MD5::MD5_memcpy(unsigned char* out, const unsigned char* in, unsigned int length) {
    if (length) std::memcpy(out, in, length);
}

void MD5::MD5_memset(unsigned char* out, int value, unsigned int length) {
    if (length) std::memset(out, value, length);
}

void MD5::MD5Check(unsigned char* out, unsigned char* data, unsigned int length) {
    if (!out || !data || length == 0) return;
    MD5_CTX context;
    if (!MD5Init(&context)) return;
    MD5Update(&context, data, length);
    unsigned char digest[16] = {0};
    MD5Final(digest, &context);
    char text[33];
    // Each call writes two digits and a zero byte that the next pair overwrites; the last zero
    // lands in text[32].
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02X", digest[i]);
    V_strlwr(text);
    std::memcpy(out, text, 33);
}

void V_SwapBytesn(void*, int) {}

void V_SwapBytesStepn(void*, int, int) {}

}  // namespace zmengine
