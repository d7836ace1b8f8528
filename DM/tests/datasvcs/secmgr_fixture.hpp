// A running DM server with a fresh registry, a security manager on it, and
// the ACL values read back from outside: the sqlite3 tool fetches them and a
// Python struct decoder reads the records.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "DMClientAdaptor.h"
#include "PDS_IMENode.h"
#include "PDS_ISecMgr.h"
#include "PPMS_Framework.h"
#include "PPMS_IRegistrySvc.h"
#include "dm_doubles.hpp"
#include "dmsettings_fixture.hpp"

namespace acltest {

using U = std::basic_string<PLang_UChar>;

// Widens byte by byte and does not decode UTF-8, so it is meant for ASCII text. The step through
// unsigned char keeps a byte such as 0xE9 from being sign-extended to 0xFFE9.
inline U u(const std::string &s)
{
    U out;
    for (char c : s)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

using dmset::narrow;
// A heap copy for calls that take over the string they are given.
inline PLang_UChar *owned(const std::string &s) { return dmset::ustr(s); }

using Entries = std::vector<std::pair<std::string, uint32_t>>;

// The ACL value bytes, written here independently of the code under test.
inline std::string aclBytes(const Entries &entries)
{
    // A record is 14 bytes of header and the identifier in UTF-16. For {"ab", 5} that is 4 zero
    // bytes, the mask 5 in 4 bytes, 4 zero bytes, the length 6 in 2 bytes, then "ab" and a zero
    // unit: 20 bytes in all.
    std::string out;
    auto put = [&out](uint32_t v, int n) {
        // Writes the lowest byte first, whatever the byte order of the host.
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
    };
    for (const auto &e : entries) {
        put(0, 4);
        put(e.second, 4);
        put(0, 4);
        // The length counts bytes and includes the terminator: (2 + 1) * 2 = 6 for "ab".
        put(static_cast<uint32_t>(e.first.size() + 1) * 2, 2);
        for (char c : e.first)
            put(static_cast<unsigned char>(c), 2);
        put(0, 2);
    }
    return out;
}

class Registry : public dmset::Store {
protected:
    void SetUp() override
    {
        Store::SetUp();
        PPMS_IPluginContext *ctx = nullptr;
        ASSERT_EQ(DM_PPMS_IPluginContext_getContext(&ctx), 0u);
        ASSERT_EQ(PPMS_IPluginContext_getRegistrySvc(ctx, &registry_), 0u);
        // The folder that the paths given to the put functions start from; full() spells out the
        // same place as the database sees it.
        ASSERT_EQ(PPMS_IRegistrySvc_getRegFolder(registry_, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, &base_), 0u);
    }
    void TearDown() override
    {
        // The folder handle is released while the store beneath it still exists.
        PPMS_IRegFolder_destroyIns(base_);
        Store::TearDown();
    }

    // Stores any bytes under any type, so a test can also plant values that are not well formed.
    void putRaw(const std::string &path, uint32_t key, const std::string &bytes, uint32_t type = 1)
    {
        PPMS_IRegFolder *f = nullptr;
        ASSERT_EQ(PPMS_IRegFolder_getFolderByPath(base_, u(path).c_str(), &f), 0u);
        EXPECT_EQ(PPMS_IRegFolder_setValue(f, key, type, bytes.data(), static_cast<uint32_t>(bytes.size())), 0u);
        PPMS_IRegFolder_destroyIns(f);
    }
    void putAcl(const std::string &path, const Entries &entries) { putRaw(path, 8, aclBytes(entries)); }
    void putBootstrap(uint32_t profileId, const std::string &serverId)
    {
        std::string bytes;
        for (char c : serverId) {
            bytes.push_back(c);
            bytes.push_back(0);
        }
        // The identifier is stored as UTF-16 with the low byte first and without a terminator,
        // under the profile id as key: "srv" takes 6 bytes.
        putRaw("DM/BOOTSTRAPPROFILES", profileId, bytes, 8);
    }

    static std::string full(const std::string &path) { return "./16777216/16908288/" + path; }
    std::string keyType(const std::string &path, uint32_t key = 8)
    {
        // The answer is the type as text, and an empty string when there is no such value.
        std::string out = sql("select keyType from registry_table where path='" + full(path) +
                              "' and keyId=" + std::to_string(key) + ";");
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // The whole registry in a fixed order, so two snapshots can be compared to show that nothing
    // changed.
    std::string rows() { return sql("select path, keyId, keyType, hex(value) from registry_table order by 1, 2;"); }

    // The decoded records of a node's ACL, "<id> <mask>" each, in stored
    // order; "end=ok" last when the value is well formed; empty when there is
    // no ACL value.
    std::vector<std::string> acl(const std::string &path)
    {
        std::string hex = sql("select hex(value) from registry_table where path='" + full(path) + "' and keyId=8;");
        // A missing row gives no output at all. A value of zero length still gives a newline and
        // goes on to the decoder.
        if (hex.empty())
            return {};
        std::string cmd = "echo '" + hex.substr(0, hex.find('\n')) + "' | python3 " DM_ACL_DECODER;
        std::vector<std::string> out;
        FILE *p = popen(cmd.c_str(), "r");
        char line[512];
        while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
            std::string l(line);
            if (!l.empty() && l.back() == '\n')
                l.pop_back();
            out.push_back(l);
        }
        if (p != nullptr)
            pclose(p);
        return out;
    }
    std::vector<std::string> sortedAcl(const std::string &path)
    {
        // For comparisons where the stored order does not matter. "end=ok" is sorted in with the
        // records and need not come last.
        std::vector<std::string> out = acl(path);
        std::sort(out.begin(), out.end());
        return out;
    }

    PPMS_IRegistrySvc *registry_ = nullptr;
    PPMS_IRegFolder *base_ = nullptr;
};

// A request node at `uri` with its ancestors; freed with the test.
class Nodes {
public:
    ~Nodes()
    {
        // Destroying the topmost node releases the nodes below it too.
        for (PDS_IMENode *r : roots_)
            PDS_IMENode_destroyNode(r);
    }
    PDS_IMENode *at(const std::string &uri, uint32_t flags = PDS_ME_PROP_VALUE)
    {
        PDS_IMENode *top = nullptr, *leaf = nullptr;
        // The root has no ancestors, so the one node is both top and leaf.
        if (uri == ".")
            PDS_MENode_createNode(owned("."), &top), leaf = top;
        else
            PDS_IMENode_getTree(u(uri).c_str(), &top, &leaf);
        // The top is kept, not the leaf, since the destructor has to free the whole chain. The
        // returned leaf stays owned by this object and must not be destroyed by the test.
        roots_.push_back(top);
        leaf->propertyFlags = flags;
        return leaf;
    }
    PDS_IMENode *withAcl(const std::string &uri, const char *text)
    {
        PDS_IMENode *n = at(uri, PDS_ME_PROP_ACL);
        PDS_IMEProp *props = nullptr;
        PDS_IMENode_getRTProperties(n, &props);
        // With null text the request names the ACL property but carries no value for it, which
        // differs from passing an empty string.
        if (text != nullptr)
            PDS_IMEProp_setACLProperty(props, u(text).c_str());
        return n;
    }

private:
    std::vector<PDS_IMENode *> roots_;
};

} // namespace acltest
