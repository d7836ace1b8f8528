// What the two halves of the package manager share: records that release
// themselves, UTF-16 text and the application side's events.
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>

#include "MHA_ILogger.h"
#include "PDS_PackageMgr.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_String.h"
#include "PLang_UString.h"

namespace pkgmgr {

using UString = std::basic_string<PLang_UChar>;

// A package record or pending request handed out by the settings server,
// released on every path.
struct Pkg {
    PDS_FOTAPkgInfo *p = nullptr;
    Pkg() = default;
    Pkg(const Pkg &) = delete;
    Pkg &operator=(const Pkg &) = delete;
    ~Pkg() { PDS_FotaSettingSvc_DestroyPkgInfo(p); }
    PDS_FOTAPkgInfo *operator->() const { return p; }
};
struct Pending {
    PDS_FOTAPendingReq *p = nullptr;
    Pending() = default;
    Pending(const Pending &) = delete;
    Pending &operator=(const Pending &) = delete;
    ~Pending() { PDS_FotaSettingSvc_DestroyPendingReq(p); }
    PDS_FOTAPendingReq *operator->() const { return p; }
};

inline bool validId(uint16_t id) { return id >= 1 && id <= 10; }

inline DM_Status readPkg(PDS_PackageMgr *m, uint16_t id, Pkg &out)
{
    DM_Status st = PDS_PackageMgr_getFotaSettingSvcInstance(m);
    if (st != PLANG_OK)
        return st;
    if (!validId(id))
        return PLANG_E_INVALID;
    return PDS_FOTASettingSvc_getPkgInfo(m->settings, id, &out.p);
}

inline DM_Status readPending(PDS_PackageMgr *m, uint16_t id, Pending &out)
{
    DM_Status st = PDS_PackageMgr_getFotaSettingSvcInstance(m);
    if (st != PLANG_OK)
        return st;
    if (!validId(id))
        return PLANG_E_INVALID;
    return PDS_FOTASettingSvc_getPendingReq(m->settings, id, &out.p);
}

inline UString ofU(const PLang_UChar *u)
{
    UString s;
    while (u != nullptr && *u != 0)
        s.push_back(*u++);
    return s;
}

inline UString ascii(const char *a)
{
    UString s;
    while (a != nullptr && *a != 0)
        s.push_back(static_cast<unsigned char>(*a++));
    return s;
}

inline PLang_UChar *newU(const UString &u)
{
    auto *out = static_cast<PLang_UChar *>(malloc((u.size() + 1) * sizeof(PLang_UChar)));
    if (out != nullptr) {
        if (!u.empty())
            memcpy(out, u.data(), u.size() * sizeof(PLang_UChar));
        out[u.size()] = 0;
    }
    return out;
}

// UTF-8 to and from the records' UTF-16 (null when memory is short).
inline std::string utf8(const PLang_UChar *u)
{
    uint32_t n = 0;
    std::string out;
    if (u == nullptr || PLang_UString_length(u, &n) != PLANG_OK || n == 0)
        return out;
    PLang_Char *b = nullptr;
    uint32_t len = 0;
    if (PLang_UString_getBytes(u, n, PLANG_CHARSET_UTF8, &b, &len) == PLANG_OK && b != nullptr)
        out.assign(b, len);
    PLang_String_destoryString(b);
    return out;
}

inline PLang_UChar *ofUtf8(const std::string &s)
{
    if (s.empty())
        return newU(UString());
    PLang_UChar *u = nullptr;
    uint32_t n = 0;
    if (PLang_UString_createUStringFromCharset(s.data(), static_cast<uint32_t>(s.size()), PLANG_CHARSET_UTF8, &u, &n) !=
        PLANG_OK)
        return nullptr;
    UString text(u, n);
    PLang_UString_destoryUString(u);
    return newU(text);
}

// An event for the application side with room for `words` payload words
// (one at least).
inline PPMS_SvrSvcEvent *event(uint16_t kind, uint32_t id, uint32_t words)
{
    return PPMS_SvrSvcEvent_create(kind, id, words > 0 ? words : 1);
}

} // namespace pkgmgr
