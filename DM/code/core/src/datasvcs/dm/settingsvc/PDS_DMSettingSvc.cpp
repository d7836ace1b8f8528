// The checks and completions of a profile before it is stored; shared by
// the store requests of the setting proxy and of the application form.
#include "PDS_DMSettingSvc.h"

#include <cstdlib>
#include <cstring>

#include "MHA_ILogger.h"
#include "PDS_DMSettingsUtil.hpp"
#include "PLang_Status.h"

using namespace dmsettings;

namespace {

bool empty(const PLang_UChar *s) { return s == nullptr || s[0] == 0; }

PLang_UChar *fromAscii(const char *s)
{
    size_t n = strlen(s);
    auto *out = static_cast<PLang_UChar *>(calloc(n + 1, sizeof(PLang_UChar)));
    for (size_t i = 0; out != nullptr && i < n; ++i)
        out[i] = static_cast<PLang_UChar>(s[i]);
    return out;
}

// Fills an absent (or empty) field; `logged` completions name the new value.
bool complete(PLang_UChar **field, PLang_UChar *value, bool logged)
{
    if (!empty(*field)) {
        free(value);
        return true;
    }
    if (value == nullptr)
        return false;
    free(*field);
    *field = value;
    if (logged) {
        char text[32] = {};
        for (uint32_t i = 0; i < sizeof text - 1 && value[i] != 0; ++i)
            text[i] = static_cast<char>(value[i]);
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "PDS_DMSettingSvc_Checkprofile %s", text);
    }
    return true;
}

bool forbidden(const PLang_UChar *s)
{
    for (uint32_t i = 0; s != nullptr && s[i] != 0; ++i)
        if (s[i] == '*' || s[i] == '+' || s[i] == '=' || s[i] == '&')
            return true;
    return false;
}

} // namespace

DM_Status PDS_DMSettingSvc_Checkprofile(PDS_DMProfile *p)
{
    if (p == nullptr)
        return PLANG_E_NULL;
    if (empty(p->pwcServerID) || empty(p->pwcProfileName) || empty(p->pwcServerAddress))
        return PDS_DMPROFILE_E_MISSING;
    bool ok = complete(&p->pwcServerAuthName, empty(p->pwcServerAuthName) ? copyOf(p->pwcServerID) : nullptr, false) &&
              complete(&p->pwcClientAuthName, empty(p->pwcClientAuthName) ? copyOf(p->pwcServerID) : nullptr, false) &&
              complete(&p->pwcServerPort, empty(p->pwcServerPort) ? fromAscii("80") : nullptr, false) &&
              complete(&p->pwcAddrNodeName, empty(p->pwcAddrNodeName) ? fromAscii("SvrAddr") : nullptr, true) &&
              complete(&p->pwcPortNodeName, empty(p->pwcPortNodeName) ? fromAscii("Port") : nullptr, true) &&
              complete(&p->pwcAccountNodeName, empty(p->pwcAccountNodeName) ? fromAscii("profile1") : nullptr, true);
    if (!ok)
        return PLANG_E_NO_MEMORY;
    const struct {
        const PLang_UChar *value;
        uint32_t limit;
        bool checkChars;
    } order[] = {
        {p->pwcClientAuthName, PDS_DMPROFILE_MAX_NAME, false},
        {p->pwcClientAuthSecret, PDS_DMPROFILE_MAX_NAME, false},
        {p->pwcServerAuthName, PDS_DMPROFILE_MAX_NAME, true},
        {p->pwcServerID, PDS_DMPROFILE_MAX_NAME, true},
        {p->pwcServerAuthSecret, PDS_DMPROFILE_MAX_NAME, false},
        {p->pwcProfileName, PDS_DMPROFILE_MAX_NAME, false},
        {p->pwcServerPort, PDS_DMPROFILE_MAX_NAME, false},
        {p->pwcServerAddress, PDS_DMPROFILE_MAX_ADDRESS, false},
    };
    for (const auto &v : order) {
        if (ulen(v.value) > v.limit)
            return PDS_DMPROFILE_E_TOO_LONG;
        if (v.checkChars && forbidden(v.value))
            return PDS_DMPROFILE_E_BAD_CHAR;
    }
    if (p->serverAuthType == 0)
        p->serverAuthType = 2;
    if (p->clientAuthType == 0)
        p->clientAuthType = 2;
    return PLANG_OK;
}
