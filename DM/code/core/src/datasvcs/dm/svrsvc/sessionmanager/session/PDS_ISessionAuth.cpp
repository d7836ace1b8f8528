// The session's credentials, nonces, server check and SyncHdr Status.
// Nothing here logs a name, password, nonce, credential or digest.
#include "PDS_ISessionAuth.h"
#include "DM_NoMemory.h"
#include "MHA_ILogger.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PSec_MsgDigest.h"
#include "PUtil_Base64Codec.h"

#include <openssl/rand.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

namespace {

// The three type names serve both ways: typeOf matches a received Meta Type against them, and
// ISession_FillHeaderStatus copies one into an outgoing challenge. They are cast to PLang_UChar
// wherever they are used, so that type has to stay a 16-bit unit.
const char16_t kAuthBasic[] = u"syncml:auth-basic";
const char16_t kAuthMD5[] = u"syncml:auth-md5";
const char16_t kAuthMAC[] = u"syncml:auth-MAC";

// Gives the text as UTF-8 bytes. Null and a failed conversion both come back as an empty string,
// so a caller sees no difference between them and an empty text.
std::string bytesOf(const PLang_UChar *text)
{
    if (text == nullptr)
        return std::string();
    uint32_t n = 0;
    PLang_UString_length(text, &n);
    PLang_Char *out = nullptr;
    uint32_t length = 0;
    if (PLang_UString_getBytes(text, n, PLANG_CHARSET_UTF8, &out, &length) != PLANG_OK)
        return std::string();
    std::string s;
    try {
        s.assign(out, length);
    } catch (const std::bad_alloc &) {
        // The temporary buffer may hold a password, so it is zeroed and freed here before the
        // exception travels on to the dmCatchNoMemory wrapper of the credential makers.
        memset(out, 0, length);
        free(out);
        throw;
    }
    memset(out, 0, length);
    free(out);
    return s;
}

// Zeroes the content but leaves the length as it was, so call it only once the string is no longer
// needed.
void wipe(std::string &s)
{
    if (!s.empty())
        memset(&s[0], 0, s.size());
}

// Clears up to the first zero byte, which suits text such as Base64 but not raw bytes. The pointer
// must come from malloc or strdup; null is accepted.
void wipeFree(char *s)
{
    if (s != nullptr)
        memset(s, 0, strlen(s));
    free(s);
}

// The length is counted in units, so it is scaled to bytes before clearing: 5 units of 2 bytes
// clear 10 bytes. The release call runs in either case, even when the length could not be read.
void wipeFreeU(PLang_UChar *s)
{
    uint32_t n = 0;
    if (s != nullptr && PLang_UString_length(s, &n) == PLANG_OK)
        memset(s, 0, n * sizeof(PLang_UChar));
    PLang_UString_destoryUString(s);
}

// Base64 on one line: the codec breaks lines after 76 characters, which a
// credential, digest or nonce must never carry.
DM_Status base64Line(const uint8_t *bytes, uint32_t length, char **out)
{
    PLang_Char *text = nullptr;
    uint32_t n = 0;
    DM_Status st = PUtil_Base64Codec_encode(bytes, length, &text, &n);
    if (st != PLANG_OK)
        return st;
    // Compacts in place: w never passes r, so no unread character is overwritten. For example
    // "AB\r\nCD" has n = 6 and ends with w = 4 as "ABCD". Without line breaks w reaches n, so the
    // terminator needs a place just past the n characters.
    uint32_t w = 0;
    for (uint32_t r = 0; r < n; ++r)
        if (text[r] != '\r' && text[r] != '\n')
            text[w++] = text[r];
    text[w] = 0;
    *out = text;
    return PLANG_OK;
}

// Turns the Base64 nonce into raw bytes. A missing or empty nonce is no error: it gives PLANG_OK
// and an empty result, and the digest is then made over the credential and a bare colon.
DM_Status decodeNonce(const PLang_UChar *nonce, std::string &out)
{
    std::string text = bytesOf(nonce);
    out.clear();
    if (text.empty())
        return PLANG_OK;
    uint8_t *bytes = nullptr;
    uint32_t n = 0;
    DM_Status st = PUtil_Base64Codec_decode(text.c_str(), static_cast<uint32_t>(text.size()), &bytes, &n);
    if (st != PLANG_OK)
        return st;
    try {
        // The decoded bytes may include zeros, so they are taken by length and not as a C string.
        out.assign(reinterpret_cast<const char *>(bytes), n);
    } catch (const std::bad_alloc &) {
        memset(bytes, 0, n);
        free(bytes);
        throw;
    }
    memset(bytes, 0, n);
    free(bytes);
    return PLANG_OK;
}

// The caller owns the result and releases it; null means the conversion failed.
PLang_UString utf16(const char *text)
{
    PLang_UChar *out = nullptr;
    uint32_t n = 0;
    if (PLang_UString_createUStringFromCharset(text, static_cast<uint32_t>(strlen(text)), PLANG_CHARSET_UTF8, &out,
                                               &n) != PLANG_OK)
        return nullptr;
    return out;
}

// Makes a heap copy of a constant, because the Meta setters that receive it are handed a string
// which this code does not release afterwards.
PLang_UString copyOf(const char16_t *text)
{
    PLang_UChar *out = nullptr;
    uint32_t n = 0;
    PLang_UString_length(reinterpret_cast<const PLang_UChar *>(text), &n);
    if (PLang_UString_copy(reinterpret_cast<const PLang_UChar *>(text), n, &out) != PLANG_OK)
        return nullptr;
    return out;
}

// A null text matches nothing. Both lengths are measured first, so the whole texts are compared.
bool sameText(const PLang_UChar *a, const char16_t *b)
{
    if (a == nullptr)
        return false;
    uint32_t n = 0, m = 0;
    PLang_UString_length(a, &n);
    PLang_UString_length(reinterpret_cast<const PLang_UChar *>(b), &m);
    return PLang_UString_equals(a, n, reinterpret_cast<const PLang_UChar *>(b), m) != 0;
}

// A missing or unknown type maps to PDS_AUTH_NONE. ISession_checkServerCredential relies on that
// to refuse an unknown type when the session expects a particular one.
uint32_t typeOf(const PLang_UChar *metaType)
{
    if (sameText(metaType, kAuthMD5))
        return PDS_AUTH_MD5;
    if (sameText(metaType, kAuthBasic))
        return PDS_AUTH_BASIC;
    if (sameText(metaType, kAuthMAC))
        return PDS_AUTH_HMAC;
    return PDS_AUTH_NONE;
}

// Takes ownership of value and wipes the old text. Passing null just clears the field; passing the
// pointer the field already holds would leave it dangling.
void replaceText(char **field, char *value)
{
    wipeFree(*field);
    *field = value;
}

// One missing or mistyped credential: answered with a new challenge while
// retries remain, else the server is not trusted.
void refuse(PDS_ISessionAuth *a, uint32_t status, uint32_t code, uint32_t *newState)
{
    // Each refusal up to the limit uses one retry and leaves newState alone, so the exchange can
    // go on with the given code. Once serverRetries reaches PDS_AUTH_MAX_RETRIES, only newState
    // changes, and the status and code keep their earlier values.
    if (a->serverRetries < PDS_AUTH_MAX_RETRIES) {
        a->serverAuthStatus = status;
        a->syncHdrStatus = code;
        ++a->serverRetries;
        return;
    }
    *newState = PDS_SM_UNTRUSTED_SERVER;
}

} // namespace

extern "C" {

// Wipes and frees the texts but not the record itself, which is embedded in the session. Every
// pointer is set to null, so a second call finds nothing to free.
void PDS_ISessionAuth_release(PDS_ISessionAuth *a)
{
    if (a == nullptr)
        return;
    for (char **f : {&a->clientBasic, &a->clientDigest, &a->serverBasic, &a->serverDigest, &a->serverMAC,
                     &a->bodyDigest}) {
        wipeFree(*f);
        *f = nullptr;
    }
    wipeFreeU(a->serverNonce);
    wipeFreeU(a->clientNonce);
    a->serverNonce = a->clientNonce = nullptr;
}

// Out of memory for the joined texts answers 1, as every failure of a
// credential does; the C results are made after them.
DM_Status ISession_createCredential(const PLang_UChar *name, const PLang_UChar *password, char **out, uint32_t type)
{
    return dmCatchNoMemory(1u, [&]() -> DM_Status {
        if (out == nullptr)
            return 1;
        // Both forms start from "name:password". For user and pass the Basic form is the Base64
        // text "dXNlcjpwYXNz"; the MD5 form is the Base64 of the hash of the same bytes. Any type
        // other than PDS_AUTH_MD5 takes the Basic path.
        std::string joined = bytesOf(name) + ":" + bytesOf(password);
        DM_Status st;
        if (type == PDS_AUTH_MD5) {
            st = PSec_MsgDigest_md5Base64(reinterpret_cast<const uint8_t *>(joined.data()),
                                          static_cast<uint32_t>(joined.size()), out);
        } else {
            st = base64Line(reinterpret_cast<const uint8_t *>(joined.data()), static_cast<uint32_t>(joined.size()), out);
        }
        wipe(joined);
        return st;
    });
}

DM_Status PDS_ISession_createCred(const PLang_UChar *name, const PLang_UChar *password, char **out,
                                  uint32_t *outLength)
{
    if (outLength == nullptr)
        return 1;
    // Always the MD5 form, without a nonce. The length is read only on success, since *out need
    // not point to text otherwise; a null out has already been turned into a failure by the
    // callee.
    DM_Status st = ISession_createCredential(name, password, out, PDS_AUTH_MD5);
    if (st == PLANG_OK)
        *outLength = static_cast<uint32_t>(strlen(*out));
    return st;
}

// Hashes the stored Base64 digest, a colon and the decoded nonce, then encodes the hash in Base64.
// The digest goes in as text while the nonce goes in as raw bytes; mixing these up would give a
// value the other side cannot match.
DM_Status ISession_createNonceCredential(const char *digest, const PLang_UChar *nonce, char **out)
{
    return dmCatchNoMemory(1u, [&]() -> DM_Status {
        if (digest == nullptr || out == nullptr)
            return 1;
        std::string decoded;
        DM_Status st = decodeNonce(nonce, decoded);
        if (st != PLANG_OK)
            return st;
        std::string joined = std::string(digest) + ":" + decoded;
        st = PSec_MsgDigest_md5Base64(reinterpret_cast<const uint8_t *>(joined.data()),
                                      static_cast<uint32_t>(joined.size()), out);
        wipe(joined);
        wipe(decoded);
        return st;
    });
}

DM_Status ISession_setCredentials(PDS_ISessionAuth *a, const PLang_UChar *serverName,
                                  const PLang_UChar *serverPassword, const PLang_UChar *clientName,
                                  const PLang_UChar *clientPassword)
{
    if (a == nullptr)
        return 1;
    // All four texts are made aside first and swapped in together, so a failure halfway leaves the
    // session with its complete earlier set.
    char *made[4] = {nullptr, nullptr, nullptr, nullptr};
    DM_Status st = ISession_createCredential(serverName, serverPassword, &made[0], PDS_AUTH_BASIC);
    if (st == PLANG_OK)
        st = ISession_createCredential(serverName, serverPassword, &made[1], PDS_AUTH_MD5);
    if (st == PLANG_OK)
        st = ISession_createCredential(clientName, clientPassword, &made[2], PDS_AUTH_BASIC);
    if (st == PLANG_OK)
        st = ISession_createCredential(clientName, clientPassword, &made[3], PDS_AUTH_MD5);
    if (st != PLANG_OK) {
        // Entries that were not reached are still null, which wipeFree accepts.
        for (char *m : made)
            wipeFree(m);
        return st;
    }
    replaceText(&a->serverBasic, made[0]);
    replaceText(&a->serverDigest, made[1]);
    replaceText(&a->clientBasic, made[2]);
    replaceText(&a->clientDigest, made[3]);
    return PLANG_OK;
}

// Despite its name it serves both directions: forClient selects the client's credential to send,
// and zero selects the one expected from the server. MD5 is computed anew on each call because it
// depends on the current nonce, while other types return a copy of the stored Basic text.
DM_Status ISession_createClientDigest(PDS_ISessionAuth *a, uint32_t type, uint8_t forClient, PLang_UString *out)
{
    if (a == nullptr || out == nullptr)
        return 1;
    const char *digest = forClient ? a->clientDigest : a->serverDigest;
    const char *basic = forClient ? a->clientBasic : a->serverBasic;
    char *made = nullptr;
    if (type == PDS_AUTH_MD5) {
        DM_Status st = ISession_createNonceCredential(digest, forClient ? a->clientNonce : a->serverNonce, &made);
        if (st != PLANG_OK)
            return st;
    } else if (basic != nullptr) {
        made = strdup(basic);
    }
    // Covers both a Basic text that was not set and a failed strdup.
    if (made == nullptr)
        return 1;
    *out = utf16(made);
    wipeFree(made);
    return *out != nullptr ? PLANG_OK : 1;
}

DM_Status ISession_createServerNonce(PDS_ISessionAuth *a)
{
    if (a == nullptr)
        return 1;
    // A nonce an observer cannot foresee, unlike one made from the clock.
    uint8_t bytes[16];
    // RAND_bytes reports success only with 1, so any other result stops here. The 16 bytes become
    // 24 Base64 characters.
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return 1;
    char *text = nullptr;
    DM_Status st = base64Line(bytes, sizeof bytes, &text);
    memset(bytes, 0, sizeof bytes);
    if (st != PLANG_OK)
        return st;
    PLang_UString nonce = utf16(text);
    wipeFree(text);
    if (nonce == nullptr)
        return 1;
    // The old nonce is dropped only when the new one is complete, so a failure above leaves the
    // earlier one in force.
    wipeFreeU(a->serverNonce);
    a->serverNonce = nonce;
    return PLANG_OK;
}

DM_Status ISession_followChallenge(PDS_ISessionAuth *a, PDS_ICommand *status)
{
    if (a == nullptr || status == nullptr)
        return 1;
    PDS_IChal *chal = nullptr;
    PDS_ICommand_getChal(status, &chal);
    // A Status without a challenge is normal and changes neither the type nor the nonce.
    if (chal == nullptr)
        return PLANG_OK;
    PDS_IMeta *meta = nullptr;
    PDS_IChal_getMeta(chal, &meta);
    a->clientAuthType = typeOf(meta != nullptr ? meta->Type : nullptr);
    // Only the MD5 and HMAC types use a nonce. If the challenge brings none, or an empty one, the
    // current client nonce stays in use.
    if ((a->clientAuthType == PDS_AUTH_MD5 || a->clientAuthType == PDS_AUTH_HMAC) && meta != nullptr &&
        meta->NextNonce != nullptr && meta->NextNonce[0] != 0) {
        uint32_t n = 0;
        PLang_UString copy = nullptr;
        PLang_UString_length(meta->NextNonce, &n);
        if (PLang_UString_copy(meta->NextNonce, n, &copy) != PLANG_OK)
            return 1;
        // The copy is made before the old nonce goes, so running out of memory does not lose it.
        wipeFreeU(a->clientNonce);
        a->clientNonce = copy;
    }
    return PLANG_OK;
}

// Builds the Status that answers the server's SyncHdr and adds it to the reply body. Call it after
// ISession_checkServerCredential for the same message: a challenge replaces serverNonce, and the
// check still needs the nonce the server used.
DM_Status ISession_FillHeaderStatus(PDS_ISessionAuth *a, PDS_ISyncHdr *hdr, PDS_ISyncBody *body, uint32_t code)
{
    if (a == nullptr || hdr == nullptr || body == nullptr)
        return 1;
    PDS_ICommand *s = nullptr;
    if (PDS_ISyncMsg_createSyncHdrStatus(hdr, &s) != PLANG_OK)
        return 1;
    bool ok = true;
    // 401 and 407 ask the server for credentials. 212 accepts them but carries a challenge too, so
    // that the server gets the nonce for its next message.
    if (code == 401 || code == 407 || code == 212) {
        PDS_IChal *chal = nullptr;
        PDS_IMeta *meta = nullptr;
        ok = PDS_ISyncMsg_createChal(&chal) == PLANG_OK;
        if (ok) {
            PDS_ICommand_setChal(s, chal);
            ok = PDS_ISyncMsg_createMeta(&meta) == PLANG_OK;
        }
        if (ok) {
            PDS_IChal_setMeta(chal, meta);
            uint32_t type = a->serverAuthType;
            PLang_UString format = copyOf(u"b64");
            // PDS_AUTH_NONE is announced as Basic, which agrees with the check accepting a Basic
            // credential when no type is set.
            PLang_UString metaType =
                copyOf(type == PDS_AUTH_MD5 ? kAuthMD5 : type == PDS_AUTH_HMAC ? kAuthMAC : kAuthBasic);
            PDS_IMeta_setFormat(meta, format);
            PDS_IMeta_setType(meta, metaType);
            ok = format != nullptr && metaType != nullptr;
            if (ok && (type == PDS_AUTH_MD5 || type == PDS_AUTH_HMAC)) {
                ok = ISession_createServerNonce(a) == PLANG_OK;
                uint32_t n = 0;
                PLang_UString next = nullptr;
                if (ok) {
                    // The Meta gets its own copy, because the session keeps serverNonce to verify
                    // the next credential.
                    PLang_UString_length(a->serverNonce, &n);
                    ok = PLang_UString_copy(a->serverNonce, n, &next) == PLANG_OK;
                }
                if (ok)
                    PDS_IMeta_setNextNonce(meta, next);
            }
        }
    }
    // This comes after the challenge block, so a 200 raised to 212 here goes out without a
    // challenge.
    if (code == 200 && hdr->Cred != nullptr)
        code = 212;
    if (ok) {
        // The largest 32-bit value has 10 digits, so 12 bytes hold it with its terminator.
        char digits[12];
        snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(code));
        PLang_UString data = utf16(digits);
        ok = data != nullptr;
        PDS_ICommand_setData(s, data);
    }
    if (!ok || PDS_ISyncBody_addSyncHdrStatus(body, s) != PLANG_OK) {
        PDS_ICommand_destroyCommand(s);
        return 1;
    }
    return PLANG_OK;
}

// Returns PLANG_OK for a refused credential as well; a failure code only means a null argument.
// The outcome is in newState, progress and the auth record's serverAuthStatus and syncHdrStatus.
DM_Status ISession_checkServerCredential(PDS_ISessionAuth *a, PDS_ISyncHdr *hdr, uint32_t state,
                                         uint32_t *newState, uint8_t *progress)
{
    if (a == nullptr || hdr == nullptr || newState == nullptr || progress == nullptr)
        return 1;
    *newState = state;
    *progress = 0;
    PDS_ICred *cred = hdr->Cred;
    // A MAC received with the message takes precedence over any Cred in the header and counts as
    // the HMAC type.
    bool mac = a->serverMAC != nullptr;
    uint32_t presented = mac ? uint32_t(PDS_AUTH_HMAC)
                             : typeOf(cred != nullptr && cred->Meta != nullptr ? cred->Meta->Type : nullptr);
    bool authenticated = false;
    if (cred == nullptr && !mac) {
        refuse(a, PDS_SERVER_AUTH_MISSING, 407, newState);
    } else if (presented != a->serverAuthType &&
               !(a->serverAuthType == PDS_AUTH_NONE && presented == PDS_AUTH_BASIC)) {
        refuse(a, PDS_SERVER_AUTH_FAILED, 401, newState);
    } else if (presented == PDS_AUTH_HMAC) {
        char *expected = nullptr;
        // Reached without a MAC when the Cred merely names the MAC type, so the message counts as
        // lacking its credential.
        if (!mac) {
            a->serverAuthStatus = PDS_SERVER_AUTH_MISSING;
            a->syncHdrStatus = 407;
        } else if (a->serverDigest != nullptr && a->bodyDigest != nullptr &&
                   ISession_createHMACDigest(a->serverDigest, bytesOf(a->serverNonce).c_str(), a->bodyDigest,
                                             &expected) == PLANG_OK &&
                   strcmp(expected, a->serverMAC) == 0) {
            authenticated = true;
        } else {
            a->serverAuthStatus = PDS_SERVER_AUTH_FAILED;
            a->syncHdrStatus = 401;
        }
        wipeFree(expected);
    } else {
        PLang_UString expected = nullptr;
        // cred cannot be null here: a missing one without a MAC was refused above, and a MAC leads
        // to the HMAC branch or a refusal. The expected text is rebuilt from the stored server
        // credential and compared with the received data.
        if (ISession_createClientDigest(a, presented, 0, &expected) == PLANG_OK && cred->Data != nullptr) {
            uint32_t n = 0, m = 0;
            PLang_UString_length(cred->Data, &n);
            PLang_UString_length(expected, &m);
            authenticated = PLang_UString_equals(cred->Data, n, expected, m) != 0;
        }
        wipeFreeU(expected);
        if (!authenticated) {
            a->serverAuthStatus = PDS_SERVER_AUTH_FAILED;
            a->syncHdrStatus = 401;
        }
    }
    // A MAC belongs to one response; none may vouch for a later one.
    replaceText(&a->serverMAC, nullptr);
    replaceText(&a->bodyDigest, nullptr);
    if (authenticated) {
        a->serverAuthStatus = PDS_SERVER_AUTH_OK;
        a->serverAuthenticatedInMessage = 1;
        a->syncHdrStatus = 212;
        // Authentication has to hold both ways before the session moves on: the client must
        // already be accepted, and no challenge may be outstanding.
        if (state != PDS_SM_AUTH_CHALLENGE_SENT && a->clientAuthStatus == PDS_CLIENT_AUTH_ACCEPTED)
            *progress = 1;
    }
    DM_LOG(MHA_MODULE_DM, 3, "server authentication status %u", static_cast<unsigned>(a->serverAuthStatus));
    return PLANG_OK;
}

} // extern "C"
