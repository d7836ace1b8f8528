// A fresh registry behind a running DM server, and DM profiles built from
// ASCII text, for the profile store, queue and alert tests.
#pragma once
#include <android/log.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DMClientAdaptor.h"
#include "PDS_DMProfile.h"
#include "PPMS_Framework.h"
#include "PPMS_IRegistrySvc.h"
#include "dm_doubles.hpp"

namespace dmset {

inline PLang_UChar *ustr(const std::string &s)
{
    auto *out = static_cast<PLang_UChar *>(calloc(s.size() + 1, sizeof(PLang_UChar)));
    for (size_t i = 0; i < s.size(); ++i)
        out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

inline std::string narrow(const PLang_UChar *s)
{
    std::string out;
    while (s != nullptr && *s != 0)
        out.push_back(static_cast<char>(*s++));
    return out;
}

// A complete profile as the proxy would send it; the caller clears it.
inline void fill(PDS_DMProfile &p, const std::string &serverId, const std::string &name)
{
    memset(&p, 0, sizeof p);
    p.pwcServerAuthName = ustr(serverId);
    p.pwcServerAuthSecret = ustr("srvpass");
    p.pwcServerNonce = ustr("snonce");
    p.pwcClientAuthName = ustr("user");
    p.pwcClientAuthSecret = ustr("clipass");
    p.pwcClientNonce = ustr("cnonce");
    p.pwcServerID = ustr(serverId);
    p.pwcProfileName = ustr(name);
    p.pwcServerAddress = ustr("http://127.0.0.1/dm");
    p.pwcServerPort = ustr("80");
    p.pwcAccountNodeName = ustr("profile1");
    p.pwcAddrNodeName = ustr("SvrAddr");
    p.pwcPortNodeName = ustr("Port");
    p.serverAuthType = 2;
    p.clientAuthType = 2;
    p.enabled = 1;
    p.allowServerAlerts = 1;
    p.allowBackgroundUIMode = 1;
    p.allowInformativeUIMode = 1;
}

// The `name=value` lines a Python struct decoder prints for a stored
// value (hex).
inline std::map<std::string, std::string> decodeWith(const std::string &decoder, const std::string &hex)
{
    std::string cmd = "echo " + hex + " | python3 " + decoder;
    std::map<std::string, std::string> out;
    FILE *f = popen(cmd.c_str(), "r");
    if (f == nullptr)
        return out;
    char line[1024];
    while (fgets(line, sizeof line, f) != nullptr) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        size_t eq = l.find('=');
        if (eq != std::string::npos)
            out[l.substr(0, eq)] = l.substr(eq + 1);
    }
    pclose(f);
    return out;
}

#ifdef DM_PROFILE_DECODER
// The fields of a stored profile blob (hex), decoded by the Python tool.
inline std::map<std::string, std::string> decode(const std::string &hex) { return decodeWith(DM_PROFILE_DECODER, hex); }
#endif

// Log lines captured through the log layer's hook while started.
struct LogLines {
    std::vector<std::string> lines;
    void start() { androidhost_log_set_hook(add, this); }
    void stop() { androidhost_log_set_hook(nullptr, nullptr); }
    bool has(const std::string &needle) const
    {
        for (const std::string &l : lines)
            if (l.find(needle) != std::string::npos)
                return true;
        return false;
    }
    static void add(int, const char *, const char *text, void *self)
    {
        static_cast<LogLines *>(self)->lines.push_back(text);
    }
};

class Store : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = dmtest::makeRoot();
        dmtest::resetServices();
        dmtest::clearJournal();
        dmtest::adaptorInit();
        DMClientAdaptor_getSvrMgr(&svrMgr_);
        ASSERT_EQ(PPMS_ISvrMgr_startSvr(svrMgr_, PPMS_PLUGIN_DMSVR), 0u);
        char *path = nullptr;
        PPMS_IRegistrySvc_getDbPath(&path);
        db_ = path;
        free(path);
    }
    void TearDown() override
    {
        PPMS_ISvrMgr_stopSvr(svrMgr_, PPMS_PLUGIN_DMSVR);
        dmtest::adaptorUninit();
        dmtest::resetServices();
        dmtest::removeTree(root_);
    }
    // Stores a new profile and gives its id (0 on failure, status in *st).
    uint16_t add(const std::string &serverId, const std::string &name, DM_Status *st = nullptr)
    {
        PDS_DMProfile p;
        fill(p, serverId, name);
        int32_t isNew = -1;
        DM_Status s = PDS_DMSettingSvrSvc_setProfile(&p, &isNew);
        if (st != nullptr)
            *st = s;
        uint16_t id = s == 0 ? p.profileId : 0;
        PDS_DMProfile_clear(&p);
        return id;
    }
    std::string sql(const std::string &query) { return dmtest::sqliteCli(db_, "\"" + query + "\""); }
    std::string settingsPath(const std::string &rest = "")
    {
        return "./16777216/16908288/DMSettings" + rest;
    }
    std::string root_;
    std::string db_;
    PPMS_ISvrMgr *svrMgr_ = nullptr;
};

} // namespace dmset
