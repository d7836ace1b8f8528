// Server-alerted notifications (package 0): the header parsed from the raw
// bytes, and the digest that ties a notification to its account.
#include "PDS_ISyncSAN.h"
#include "DM_NoMemory.h"
#include "MHA_ILogger.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PSec_MsgDigest.h"
#include "PUtil_Base64Codec.h"

#include <openssl/crypto.h>

#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

namespace {

// The digest fills the first 16 bytes of a notification; it is computed over all the bytes after
// it.
const uint32_t kDigestSize = 16;
// The 16 digest bytes are followed by 8 header bytes. The last of these, at offset 23, gives the
// length of the server identifier that starts at offset 24.
const uint32_t kFixedSize = 24; // digest, header fields and L

// UTF-16 text as UTF-8 bytes, as the session's credentials take it; empty
// for null.
std::string utf8(const PLang_UChar *text)
{
    PLang_Char *out = nullptr;
    uint32_t length = 0, n = 0;
    if (text == nullptr || PLang_UString_length(text, &n) != PLANG_OK ||
        PLang_UString_getBytes(text, n, PLANG_CHARSET_UTF8, &out, &length) != PLANG_OK)
        return std::string();
    std::string s;
    // The text may be a password, so the C buffer is wiped before it is freed, also when the copy
    // runs out of memory and the exception travels on.
    try {
        s.assign(out, length);
    } catch (const std::bad_alloc &) {
        memset(out, 0, length);
        free(out);
        throw;
    }
    memset(out, 0, length);
    free(out);
    return s;
}

} // namespace

extern "C" {

// The version is a ten-bit number, ten times the major plus the minor: all of header[0], then the
// top two bits of header[1]. Bytes 0x03 and 0x00 give 12, that is 1.2.
uint8_t ISyncSAN_getVersion(const uint8_t *header, PDS_ISyncSAN *parsed)
{
    uint32_t version = (static_cast<uint32_t>(header[0]) << 2) | (header[1] >> 6);
    parsed->versionMajor = static_cast<uint8_t>(version / 10);
    parsed->versionMinor = static_cast<uint8_t>(version % 10);
    return parsed->versionMajor;
}

// Takes over message on every path. A null parsed frees it at once; otherwise it is stored before
// any check, so after a failure too the caller must release it through
// PDS_ISyncSAN_destroySANContent.
DM_Status PDS_ISyncSAN_processSAN(uint8_t *message, uint32_t length, PDS_ISyncSAN *parsed)
{
    if (parsed == nullptr) {
        free(message);
        return 1;
    }
    parsed->message = message;
    parsed->totalLength = length;
    if (message == nullptr || length <= kDigestSize)
        return 1;
    memcpy(parsed->digest, message, kDigestSize);
    const uint8_t *header = message + kDigestSize;
    // Points into message and is not a copy, so it is valid only as long as message is.
    parsed->header = header;
    if (length < kFixedSize)
        return 1;
    ISyncSAN_getVersion(header, parsed);
    parsed->uiMode = header[1] & PDS_SAN_UI_MASK;
    parsed->initiator = header[1] & PDS_SAN_INITIATOR_MASK;
    // High byte first: 0x01 and 0x02 give 258.
    parsed->sessionId = static_cast<uint16_t>(header[5] * 256 + header[6]);
    uint8_t idLength = header[7];
    // The subtraction cannot wrap, since length is at least 24 here. A message of 30 bytes allows
    // an identifier of up to 6; bytes after the identifier are accepted.
    if (idLength > length - kFixedSize)
        return 1;
    parsed->serverIdLength = idLength;
    auto *id = static_cast<PLang_Char *>(malloc(idLength + 1u));
    if (id == nullptr)
        return 1;
    memcpy(id, message + kFixedSize, idLength);
    id[idLength] = 0;
    // An earlier identifier is replaced, so parsed must come in zeroed or with a valid pointer
    // here.
    free(parsed->serverId);
    parsed->serverId = id;
    return PLANG_OK;
}

void PDS_ISyncSAN_destroySANContent(PDS_ISyncSAN *san)
{
    if (san == nullptr)
        return;
    free(san->serverId);
    free(san->message);
    free(san);
}

DM_Status PDS_ISyncSAN_checkDigest(const PDS_ISyncSAN *san, const PLang_UChar *serverPassword,
                                   const PLang_UChar *serverNonce)
{
    return dmCatchNoMemory(1u, [&]() -> DM_Status {
        if (san == nullptr || san->message == nullptr || san->serverId == nullptr || san->totalLength < kFixedSize)
            return 1;
        // The digest is the MAC of the HMAC scheme over the notification, raw.
        // Without the memory for it the digest does not match (1); the strings
        // are made before the C allocations, which nothing then outlives.
        std::string nonce = utf8(serverNonce);
        // The identifier is taken by its length, not up to a zero byte. The colon keeps the string
        // from being empty, so the wipe below has a first byte to address.
        std::string secret = std::string(san->serverId, san->serverIdLength) + ":" + utf8(serverPassword);
        char *account = nullptr, *body = nullptr, *expected = nullptr, *presented = nullptr;
        uint32_t n = 0;
        DM_Status st = PSec_MsgDigest_md5Base64(reinterpret_cast<const uint8_t *>(secret.data()),
                                                static_cast<uint32_t>(secret.size()), &account);
        memset(&secret[0], 0, secret.size());
        if (st == PLANG_OK)
            st = PDS_ISession_createCredFromMsgBody(san->message + kDigestSize, san->totalLength - kDigestSize, &body);
        if (st == PLANG_OK)
            st = ISession_createHMACDigest(account, nonce.c_str(), body, &expected);
        if (st == PLANG_OK)
            st = PUtil_Base64Codec_encode(san->digest, kDigestSize, &presented, &n);
        // The status comes first because expected and presented may still be null after a failed
        // step. Equal lengths then keep the constant-time comparison inside both strings.
        bool same = st == PLANG_OK && n == strlen(expected) && CRYPTO_memcmp(presented, expected, n) == 0;
        if (account != nullptr)
            memset(account, 0, strlen(account));
        for (char *t : {account, body, expected, presented})
            free(t);
        return same ? PLANG_OK : 1;
    });
}

// The first account with the notification's server identifier decides: if its digest does not
// match, the search ends there. On success account borrows a pointer from accounts, so it lasts no
// longer than that list.
DM_Status PDS_ISyncSAN_verify(const PDS_ISyncSAN *san, const PDS_DMProfileList *accounts,
                              const PDS_DMProfile **account)
{
    return dmCatchNoMemory(1u, [&]() -> DM_Status {
        if (san == nullptr || san->serverId == nullptr || accounts == nullptr)
            return 1;
        std::string id(reinterpret_cast<const char *>(san->serverId), san->serverIdLength);
        // An empty identifier skips the loop and counts as unknown. It would otherwise equal the
        // empty string that utf8 returns for a failed conversion.
        for (uint32_t i = 0; !id.empty() && i < accounts->count; ++i) {
            const PDS_DMProfile *p = accounts->profiles[i];
            if (p == nullptr || p->pwcServerID == nullptr || utf8(p->pwcServerID) != id)
                continue;
            if (PDS_ISyncSAN_checkDigest(san, p->pwcServerAuthSecret, p->pwcServerNonce) != PLANG_OK) {
                DM_LOG(MHA_MODULE_DM, 1, "notification digest does not match its account");
                return 1;
            }
            if (account != nullptr)
                *account = p;
            return PLANG_OK;
        }
        DM_LOG(MHA_MODULE_DM, 1, "notification from an unknown server");
        return 1;
    });
}

} // extern "C"
