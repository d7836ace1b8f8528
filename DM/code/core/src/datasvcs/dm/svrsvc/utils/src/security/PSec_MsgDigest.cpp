// The Basic and MD5 digesters and the factory that makes them.
#include "PSec_MsgDigest.h"
#include "PLang_Status.h"
#include "PUtil_Base64Codec.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The digest itself is OpenSSL's; the digester keeps the working context
// and clears it after every message.
bool md5Digest(DM_PSec_MD5_Context *ctx, const uint8_t *input, uint32_t length, uint8_t out[16])
{
    // EVP_Digest is not handed this context, so the digest depends on input and length alone and
    // the values stored in state and count do not affect it.
    static const uint32_t init[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    memcpy(ctx->state, init, sizeof init);
    // The message length in bits, as a 64-bit number in two words, low word first. A length of
    // 0x20000000 bytes shifts out of the low word and leaves count = {0, 1}.
    ctx->count[0] = length << 3;
    ctx->count[1] = length >> 29;
    unsigned int n = 0;
    // DM_PSec_MD5_digestImpl lets a null input through just when length is 0, so the substitute
    // pointer is never read from.
    bool ok = EVP_Digest(input != nullptr ? input : reinterpret_cast<const uint8_t *>(""), length, out, &n, EVP_md5(),
                         nullptr) == 1 &&
              n == 16;
    memset(ctx, 0, sizeof *ctx);
    return ok;
}

// PSec_MsgDigest_md5 reaches the digester through these slot numbers and casts to PSec_DigestFn
// and PSec_DestroyFn, so a function put in a slot must keep that slot's signature.
DM_Status md5InitClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    DM_PBASE_SET_SLOT(block, PSEC_SLOT_DIGEST, DM_PSec_MD5_digestImpl);
    DM_PBASE_SET_SLOT(block, PSEC_SLOT_GETALGORITHM, DM_PSec_MD5_getAlgorithmImpl);
    DM_PBASE_SET_SLOT(block, PSEC_SLOT_DESTROY, DM_PSec_MD5_destroyImpl);
    return PLANG_OK;
}

// Releases what the digester owns, not the instance itself. The context is still null if no
// message was ever digested, which free accepts.
DM_Status md5Destructor(void *instance)
{
    auto *md5 = static_cast<DM_PSec_MD5 *>(instance);
    free(md5->context);
    md5->context = nullptr;
    return PLANG_OK;
}

// Serves as both query hooks: the pointer handed out is the instance itself, which is what the
// slot functions cast back to their own type.
DM_Status selfQuery(void *instance, DM_PBase_ClassInfo *, void **out)
{
    *out = instance;
    return PLANG_OK;
}

} // namespace

extern "C" {

// There is no constructor, so the context field must already be null in a new instance:
// DM_PSec_MD5_digestImpl tests it to decide whether to allocate.
DM_PBASE_DEFINE_CLASS(DM_PSec_MD5,
    .slotCount = PSEC_DIGEST_SLOTS,
    .instanceSize = sizeof(DM_PSec_MD5),
    .parent = NULL,
    .initClass = md5InitClass,
    .uninitClass = NULL,
    .queryIns = selfQuery,
    .queryInterface = selfQuery,
    .constructor = NULL,
    .destructor = md5Destructor)

DM_PBASE_DEFINE_CLASS(PSec_BasicAuth,
    .slotCount = PSEC_DIGEST_SLOTS,
    .instanceSize = sizeof(PSec_BasicAuth),
    .parent = NULL,
    .initClass = PSec_BasicAuth_initClass,
    .uninitClass = NULL,
    .queryIns = selfQuery,
    .queryInterface = selfQuery)

DM_Status PSec_BasicAuth_initClass(DM_PBase_ObjectClass *block, DM_PBase_ClassInfo *)
{
    // The same slots as in the MD5 class, so a caller can drive either digester without knowing
    // which one the factory made.
    DM_PBASE_SET_SLOT(block, PSEC_SLOT_DIGEST, PSec_BasicAuth_digestImpl);
    DM_PBASE_SET_SLOT(block, PSEC_SLOT_GETALGORITHM, PSec_BasicAuth_getAlgorithmImpl);
    DM_PBASE_SET_SLOT(block, PSEC_SLOT_DESTROY, PSec_BasicAuth_destroyimpl);
    return PLANG_OK;
}

// Nothing is hashed here: the result is the input as Base64 text, so its length grows with the
// input, where the MD5 digester's is fixed at 16.
DM_Status PSec_BasicAuth_digestImpl(void *, const uint8_t *input, uint32_t length, uint8_t **output,
                                    uint32_t *outputLength)
{
    return PUtil_Base64Codec_encode(input, length, reinterpret_cast<PLang_Char **>(output), outputLength);
}

DM_Status PSec_BasicAuth_getAlgorithmImpl(void *digester, uint32_t *type)
{
    if (digester == nullptr || type == nullptr)
        return 1;
    *type = PSEC_DIGEST_BASIC;
    return PLANG_OK;
}

DM_Status PSec_BasicAuth_destroyimpl(void *digester)
{
    // The class getter must be the one the factory created this instance with.
    return DM_PBase_Object_destoryIns(PSec_BasicAuth_getClassInfo, digester);
}

// Hands out the 16 raw bytes in a malloc'd block that the caller frees. Both outputs are written
// on success alone, so a caller that presets them to null and 0 can free without checking.
DM_Status DM_PSec_MD5_digestImpl(void *digester, const uint8_t *input, uint32_t length, uint8_t **output,
                                 uint32_t *outputLength)
{
    auto *md5 = static_cast<DM_PSec_MD5 *>(digester);
    if (md5 == nullptr || output == nullptr || outputLength == nullptr || (input == nullptr && length != 0))
        return 1;
    // Allocated at the first message and kept for later ones; md5Destructor frees it.
    if (md5->context == nullptr) {
        md5->context = static_cast<DM_PSec_MD5_Context *>(calloc(1, sizeof(DM_PSec_MD5_Context)));
        if (md5->context == nullptr)
            return 1;
    }
    auto *out = static_cast<uint8_t *>(malloc(16));
    if (out == nullptr)
        return 1;
    if (!md5Digest(md5->context, input, length, out)) {
        free(out);
        return 1;
    }
    *output = out;
    *outputLength = 16;
    return PLANG_OK;
}

DM_Status DM_PSec_MD5_getAlgorithmImpl(void *digester, uint32_t *type)
{
    if (digester == nullptr || type == nullptr)
        return 1;
    *type = PSEC_DIGEST_MD5;
    return PLANG_OK;
}

DM_Status DM_PSec_MD5_destroyImpl(void *digester)
{
    return DM_PBase_Object_destoryIns(DM_PSec_MD5_getClassInfo, digester);
}

// The caller owns the new digester and gives it back through PSEC_SLOT_DESTROY. An unknown type
// returns 1 and leaves *digester as it was.
DM_Status PSec_MsgDigestFactory_getDigester(uint32_t type, void **digester)
{
    if (digester == nullptr)
        return 1;
    if (type == PSEC_DIGEST_MD5)
        return DM_PBase_Object_createIns(DM_PSec_MD5_getClassInfo, digester);
    if (type == PSEC_DIGEST_BASIC)
        return DM_PBase_Object_createIns(PSec_BasicAuth_getClassInfo, digester);
    return 1;
}

// Joins user credential, decoded nonce and body credential with colons and returns the Base64 of
// one plain MD5 over them; there is no separate key step, whatever the name suggests. The caller
// frees *mac.
DM_Status ISession_createHMACDigest(const char *userCredential, const char *nonce, const char *bodyCredential,
                                    char **mac)
{
    if (userCredential == nullptr || nonce == nullptr || bodyCredential == nullptr || mac == nullptr)
        return 1;
    uint8_t *nonceBytes = nullptr;
    uint32_t nonceLength = 0;
    DM_Status st = PUtil_Base64Codec_decode(nonce, static_cast<uint32_t>(strlen(nonce)), &nonceBytes, &nonceLength);
    if (st != PLANG_OK)
        return st;
    size_t user = strlen(userCredential), body = strlen(bodyCredential);
    // The decoded nonce may contain zero bytes, so lengths are carried and no terminator is added.
    // With lengths 4, 3 and 5 the total is 14: the nonce starts at 5, the second colon is at 8 and
    // the body starts at 9.
    size_t total = user + 1 + nonceLength + 1 + body;
    auto *joined = static_cast<uint8_t *>(malloc(total));
    if (joined == nullptr) {
        free(nonceBytes);
        return 1;
    }
    memcpy(joined, userCredential, user);
    joined[user] = ':';
    memcpy(joined + user + 1, nonceBytes, nonceLength);
    joined[user + 1 + nonceLength] = ':';
    memcpy(joined + user + 2 + nonceLength, bodyCredential, body);
    free(nonceBytes);
    st = PSec_MsgDigest_md5Base64(joined, static_cast<uint32_t>(total), mac);
    free(joined);
    return st;
}

DM_Status PSec_MsgDigest_md5(const uint8_t *input, uint32_t length, uint8_t out[16])
{
    if (out == nullptr)
        return 1;
    void *digester = nullptr;
    DM_Status st = PSec_MsgDigestFactory_getDigester(PSEC_DIGEST_MD5, &digester);
    if (st != PLANG_OK)
        return st;
    uint8_t *digest = nullptr;
    uint32_t digestLength = 0;
    st = DM_PBASE_CALL(digester, PSEC_SLOT_DIGEST, PSec_DigestFn)(digester, input, length, &digest, &digestLength);
    // The digest is a block of its own, so it outlives the digester and can be copied afterwards.
    DM_PBASE_CALL(digester, PSEC_SLOT_DESTROY, PSec_DestroyFn)(digester);
    if (st == PLANG_OK)
        memcpy(out, digest, 16);
    // After a failed digest this is still null and out has not been touched.
    free(digest);
    return st;
}

DM_Status PSec_MsgDigest_md5Base64(const uint8_t *input, uint32_t length, char **out)
{
    uint8_t digest[16];
    DM_Status st = PSec_MsgDigest_md5(input, length, digest);
    if (st != PLANG_OK)
        return st;
    PLang_Char *text = nullptr;
    uint32_t textLength = 0;
    // 24 characters: the codec never breaks a line this short.
    st = PUtil_Base64Codec_encode(digest, sizeof digest, &text, &textLength);
    if (st == PLANG_OK)
        *out = text;
    return st;
}

// A null body counts as success and leaves *credential unwritten, so the caller must preset it.
// That test comes first, so a null credential is no error then either. An empty but non-null body
// is hashed like any other.
DM_Status PDS_ISession_createCredFromMsgBody(const uint8_t *body, uint32_t length, char **credential)
{
    if (body == nullptr)
        return PLANG_OK;
    if (credential == nullptr)
        return 1;
    return PSec_MsgDigest_md5Base64(body, length, credential);
}

} // extern "C"
