// The proxy profile store against the registry, its rows checked with the
// sqlite3 command-line tool.
#include "PComm_ProxySettingSvc.h"
#include "PPMS_IRegistrySvc.h"
#include "dm_doubles.hpp"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>

namespace {

using U = std::basic_string<PLang_UChar>;

// Builds the wide text that the name lookups take as a key; the cast through unsigned char avoids
// sign extension.
U u(const std::string &s)
{
    U out;
    for (char c : s)
        out.push_back(static_cast<PLang_UChar>(static_cast<unsigned char>(c)));
    return out;
}

PLang_UChar *dup(const std::string &s)
{
    U t = u(s);
    auto *out = static_cast<PLang_UChar *>(calloc(t.size() + 1, sizeof(PLang_UChar)));
    std::copy(t.begin(), t.end(), out);
    return out;
}

// Cuts each element to one char, so it suits plain ASCII texts. Null and an empty text both give
// "", so a test that cares about the difference has to check the pointer itself.
std::string narrow(const PLang_UChar *s)
{
    std::string out;
    while (s != nullptr && *s != 0)
        out.push_back(static_cast<char>(*s++));
    return out;
}

// The statement is wrapped in double quotes for the command line, so it must not contain any
// itself. The answer keeps the tool's line end, hence the "\n" in the expected values.
std::string sqlite(const std::string &db, const std::string &sql)
{
    return dmtest::sqliteCli(db, "\"" + sql + "\"");
}

// Gives each test an empty store in its own directory, with the service working on the fixture's
// registry and db_ naming the database file for the sqlite3 tool.
class ProxyStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = dmtest::makeRoot();
        // A fatal failure here skips the test body, but TearDown still runs, which is why both
        // pointers start as null.
        ASSERT_EQ(0u, PPMS_IRegistrySvc_createIns(&reg_));
        ASSERT_EQ(0u, PComm_ProxySettingSvc_createIns(&svc_));
        svc_->registry = reg_;
        char *p = nullptr;
        PPMS_IRegistrySvc_getDbPath(&p);
        db_ = p;
        free(p);
    }
    void TearDown() override
    {
        // The service uses the registry, so it is destroyed before it; the files go last.
        PComm_ProxySettingSvc_destroy(svc_);
        PPMS_IRegistrySvc_destroyIns(reg_);
        dmtest::removeTree(root_);
    }
    // A record owning its texts; an empty text stays absent.
    struct Record {
        PComm_ProxyInfo r{};
        // An empty argument becomes a null pointer, not an empty text, which lets a test leave out
        // a name or an address.
        Record(const std::string &name, const std::string &address = "10.0.0.1", const std::string &port = "8080",
               const std::string &user = "", const std::string &password = "")
        {
            r.name = name.empty() ? nullptr : dup(name);
            r.address = address.empty() ? nullptr : dup(address);
            r.port = port.empty() ? nullptr : dup(port);
            r.userName = user.empty() ? nullptr : dup(user);
            r.password = password.empty() ? nullptr : dup(password);
        }
        ~Record() { PComm_ProxySettingSvc_freeProfileStrings(&r); }
    };
    // Takes the record by reference because the store writes the given id, and a name if there was
    // none, back into it.
    DM_Status add(Record &rec) { return PComm_ProxySettingSvc_addProfile(svc_, &rec.r); }
    std::string rowCount() { return sqlite(db_, "select count(*) from registry_table;"); }

    std::string root_, db_;
    PPMS_IRegistrySvc *reg_ = nullptr;
    PComm_ProxySettingSvc *svc_ = nullptr;
};

// Ids 1 to 4 are given, 3 is freed and given again, and the next add gets 5. The sixth is refused,
// and the equal row counts show that it wrote nothing.
TEST_F(ProxyStore, GivesTheLowestFreeIdAndAtMostFive)
{
    for (int i = 1; i <= 4; ++i) {
        Record rec("p" + std::to_string(i));
        ASSERT_EQ(0u, add(rec));
        EXPECT_EQ(i, rec.r.id);
    }
    ASSERT_EQ(0u, PComm_ProxySettingSvc_deleteProfileByID(svc_, 3));
    Record again("again");
    ASSERT_EQ(0u, add(again));
    EXPECT_EQ(3, again.r.id);
    Record fifth("fifth"), sixth("sixth");
    ASSERT_EQ(0u, add(fifth));
    EXPECT_EQ(5, fifth.r.id);
    std::string before = rowCount();
    EXPECT_EQ(PCOMM_PROXY_E_FULL, add(sixth));
    EXPECT_EQ(before, rowCount());
    // Three rows per profile: its ID text, its blob and its name entry.
    EXPECT_EQ("15\n", before);
    uint16_t id = 0;
    EXPECT_EQ(0u, PDS_ProxySettingSvc_getProfileIdFromName(svc_, u("again").c_str(), &id));
    EXPECT_EQ(3, id);
    PComm_ProxyInfoList *list = nullptr;
    ASSERT_EQ(0u, PComm_ProxySettingSvc_getAllProfiles(svc_, &list));
    EXPECT_EQ(5u, list->count);
    PComm_ProxySettingSvc_destroyProxyInfoList(list);
}

// Each text is a 16-bit little-endian count of characters, then two bytes per character without a
// terminator: "8080" is 0400 and eight bytes. The sum is 10 for the port, 4 for the name, 18 for
// the address, 2 + 2 for the empty texts, 6 and 8, which makes 50.
TEST_F(ProxyStore, StoresTheFiftyByteBlob)
{
    Record rec("p", "10.0.0.1", "8080");
    ASSERT_EQ(0u, add(rec));
    // port, name, address, empty user name and password, the six record
    // bytes, eight zero bytes
    EXPECT_EQ("50|04003800300038003000" "01007000" "080031003000" "2E0030002E0030002E003100" "0000" "0000"
              "010000000000" "0000000000000000\n",
              sqlite(db_, "select length(value), hex(value) from registry_table where keyId = 12;"));
    // The length condition picks the row whose value is the single character "1", stored as 3100.
    EXPECT_EQ("1|2|3100\n", sqlite(db_, "select keyId, keyType, hex(value) from registry_table where keyId = 1 and "
                                        "length(value) = 2;"));
    PComm_ProxyInfo *back = nullptr;
    ASSERT_EQ(0u, PComm_ProxySettingSvc_getProfilebyID(svc_, 1, &back));
    ASSERT_NE(nullptr, back);
    EXPECT_EQ("8080", narrow(back->port));
    EXPECT_EQ("p", narrow(back->name));
    EXPECT_EQ("10.0.0.1", narrow(back->address));
    // The record had no user name, yet it comes back as an empty text and not as null. narrow
    // would give "" for both, so the pointer is checked first.
    ASSERT_NE(nullptr, back->userName);
    EXPECT_EQ("", narrow(back->userName));
    EXPECT_EQ(1, back->id);
    PComm_ProxySettingSvc_destroyProxyInfo(back);
}

TEST_F(ProxyStore, RefusesWhatTheStoredFormCannotHoldUnwritten)
{
    Record ok("ok");
    ASSERT_EQ(0u, add(ok));
    std::string before = rowCount();
    // One character over the limit: 255 is the longest text that fits.
    Record longText(std::string(256, 'n'));
    EXPECT_EQ(1u, add(longText));
    std::string t255(255, 'x');
    Record bigBlob("big", t255, t255, t255, t255); // each text fits, the blob (2574 bytes) does not
    // Shows that the sum is limited too, not just each text. By the layout above, the four long
    // texts take 2 + 510 bytes each, the name 8 and the fixed tail 14: 2070 in all.
    EXPECT_EQ(1u, add(bigBlob));
    // Names a stored profile, so that the update is refused for its size and not for an unknown
    // id.
    bigBlob.r.id = ok.r.id;
    EXPECT_EQ(1u, PComm_ProxySettingSvc_updateProfilebyID(svc_, &bigBlob.r));
    EXPECT_EQ(before, rowCount());
    // A blob that ends inside a text is not read past its end.
    const uint8_t shortBlob[] = {4, 0, '8', 0};
    PComm_ProxyInfo r{};
    // The count promises 4 characters, that is 8 bytes, but 2 follow it. The refusal leaves port
    // null, so there is nothing to free.
    EXPECT_EQ(1u, PComm_ProxySettingSvc_decodeProfile(shortBlob, sizeof shortBlob, &r));
    EXPECT_EQ(nullptr, r.port);
}

// The name alone makes a duplicate; the different address of b does not help it.
TEST_F(ProxyStore, RefusesDuplicatesAndMissingTexts)
{
    Record a("same");
    ASSERT_EQ(0u, add(a));
    std::string before = rowCount();
    Record b("same", "other.example");
    EXPECT_EQ(PCOMM_PROXY_E_DUPLICATE, add(b));
    Record noAddress("x", "");
    EXPECT_EQ(PCOMM_PROXY_E_MISSING, add(noAddress));
    EXPECT_EQ(before, rowCount());
    // With flag 1 a record needs neither name nor address. Its name becomes "2", the lowest id
    // free beside the 1 of the first record.
    Record unnamed("", "");
    unnamed.r.flag = 1;
    ASSERT_EQ(0u, add(unnamed));
    EXPECT_EQ("2", narrow(unnamed.r.name));
}

// An empty store answers the list call with PCOMM_PROXY_E_NONE, not with an empty list.
TEST_F(ProxyStore, UpdatesKeepTheNameAndDeletesForgetIt)
{
    PComm_ProxyInfoList *list = nullptr;
    EXPECT_EQ(PCOMM_PROXY_E_NONE, PComm_ProxySettingSvc_getAllProfiles(svc_, &list));
    // A marker that is not null and is never followed: the check for null passes only if the
    // failed lookup itself clears the pointer.
    PComm_ProxyInfo *none = reinterpret_cast<PComm_ProxyInfo *>(1);
    EXPECT_EQ(PCOMM_PROXY_E_NO_ID, PComm_ProxySettingSvc_getProfilebyID(svc_, 4, &none));
    EXPECT_EQ(nullptr, none);
    Record rec("name", "old.example", "3128", "user", "secret");
    ASSERT_EQ(0u, add(rec));
    // Same name and id, new address: the update must not refuse the profile as a duplicate of
    // itself.
    Record changed("name", "new.example", "3128", "user", "secret");
    changed.r.id = rec.r.id;
    ASSERT_EQ(0u, PComm_ProxySettingSvc_updateProfilebyID(svc_, &changed.r));
    PComm_ProxyInfo *back = nullptr;
    ASSERT_EQ(0u, PComm_ProxySettingSvc_getProfilebyID(svc_, rec.r.id, &back));
    EXPECT_EQ("new.example", narrow(back->address));
    EXPECT_EQ("secret", narrow(back->password));
    PComm_ProxySettingSvc_destroyProxyInfo(back);
    uint16_t id = 0;
    EXPECT_EQ(0u, PDS_ProxySettingSvc_getProfileIdFromName(svc_, u("name").c_str(), &id));
    EXPECT_EQ(rec.r.id, id);
    ASSERT_EQ(0u, PComm_ProxySettingSvc_deleteProfileByID(svc_, rec.r.id));
    EXPECT_EQ(PCOMM_PROXY_E_NO_ID, PComm_ProxySettingSvc_getProfilebyID(svc_, rec.r.id, &back));
    EXPECT_NE(0u, PDS_ProxySettingSvc_getProfileIdFromName(svc_, u("name").c_str(), &id));
    // No rows at all means that the id text, the blob and the name entry are all gone.
    EXPECT_EQ("0\n", rowCount());
}

} // namespace
