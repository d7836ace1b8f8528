// The DM profile store: the stored bytes read back with the sqlite3 tool and
// a struct decoder, ids, duplicates, deletion and listing.
#include <cstdio>
#include <map>
#include <sstream>

#include "dmsettings_fixture.hpp"

namespace {

using dmset::fill;
using dmset::narrow;
using dmset::ustr;

using dmset::decode;

// Drops only trailing line ends from the tool's output; the newline between two result rows stays.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

class Profiles : public dmset::Store {};

TEST_F(Profiles, StoredBytesAreTheBlobTheNoncesAndTheFolderNameKey)
{
    // The values differ from field to field so that a swapped or misplaced one shows. The start
    // time has eight different bytes, the end time is negative and the session id has its top bit
    // set, which catches errors of byte order, sign and width.
    PDS_DMProfile p;
    fill(p, "srv.one", "One");
    p.lastSessionStartTime = 0x0102030405060708LL;
    p.lastSessionEndTime = -2;
    p.sessionId = 0xA1B2C3D4u;
    p.reserved1 = 0x11223344u;
    p.authPref = 3;
    p.lastSessionResultDetail = 7;
    p.lastSessionStatus = 200;
    p.allowBackgroundUIMode = 2;
    p.allowInformativeUIMode = 0;
    p.reserved2[0] = 0xEE;
    p.reserved2[1] = 0x01;
    p.readOnly = 1;
    p.trustedServer = 1;
    p.invisible = 1;
    p.reserved3[0] = 0x5A;
    p.reserved3[1] = 0xA5;
    p.masterProfile = 1;
    p.napId = 9;
    p.reserved4[0] = 1;
    p.reserved4[3] = 0xFF;
    // Neither 0 nor 1, so the value seen afterwards must have come from the call.
    int32_t isNew = -1;
    ASSERT_EQ(PDS_DMSettingSvrSvc_setProfile(&p, &isNew), 0u);
    EXPECT_EQ(isNew, 1);
    EXPECT_EQ(p.profileId, 1);

    std::string hex = trimmed(sql("select hex(value) from registry_table where path='" + settingsPath("/1") +
                                  "' and keyId=34;"));
    // Eleven strings of 7,7,4,7,7,3,19,2,8,7,4 units.
    size_t units = 11 + 7 + 7 + 4 + 7 + 7 + 3 + 19 + 2 + 8 + 7 + 4;
    // The strings have 75 units, and one more unit for each of the eleven makes 86. At two bytes a
    // unit that is 172, and with 162 bytes of fixed fields the blob is 334 bytes.
    EXPECT_EQ(hex.size() / 2, 2 * units + 162);
    auto f = decode(hex);
    EXPECT_EQ(f["size_ok"], "True");
    EXPECT_EQ(f["serverAuthName"], "srv.one");
    EXPECT_EQ(f["serverAuthSecret"], "srvpass");
    EXPECT_EQ(f["clientAuthName"], "user");
    EXPECT_EQ(f["serverAddress"], "http://127.0.0.1/dm");
    EXPECT_EQ(f["portNode"], "Port");
    EXPECT_EQ(f["start"], std::to_string(0x0102030405060708LL));
    EXPECT_EQ(f["end"], "-2");
    EXPECT_EQ(f["session"], std::to_string(0xA1B2C3D4u));
    EXPECT_EQ(f["idword1"], "1");
    EXPECT_EQ(f["idword2"], "1");
    EXPECT_EQ(f["reserved1"], std::to_string(0x11223344u));
    EXPECT_EQ(f["authPref"], "3");
    EXPECT_EQ(f["background"], "2");
    EXPECT_EQ(f["informative"], "0");
    EXPECT_EQ(f["profileId"], "1");
    EXPECT_EQ(f["proxyId"], "1");
    EXPECT_EQ(f["reserved2"], "ee01");
    // alerts, enabled, locked, read-only, trusted, invisible, two reserved.
    EXPECT_EQ(f["flags"], "01010001010" "15aa5");
    EXPECT_EQ(f["master"], "1");
    EXPECT_EQ(f["nap"], "9");
    EXPECT_EQ(f["reserved4"], "010000ff");
    EXPECT_EQ(f["tail_zero"], "True");

    // 3100 is the text "1" in little-endian UTF-16, with no terminator stored.
    EXPECT_EQ(trimmed(sql("select keyType, hex(value) from registry_table where path='" + settingsPath() +
                          "' and keyId=1;")),
              "7|3100");
    // The nonces are rows of their own one folder below the profile: key 3 is "snonce" and key 7
    // is "cnonce", again as UTF-16 without a terminator.
    EXPECT_EQ(trimmed(sql("select keyId, keyType, hex(value) from registry_table where path='" +
                          settingsPath("/1/1") + "' order by keyId;")),
              "3|7|73006E006F006E0063006500\n7|7|63006E006F006E0063006500");

    PDS_DMProfile back;
    memset(&back, 0, sizeof back);
    PPMS_IRegFolder *settings = nullptr;
    ASSERT_EQ(PDS_DMSettingSvrSvc_openSettings(&settings), 0u);
    ASSERT_EQ(PDS_DMSettingSvrSvc_readProfile(settings, 1, 1, &back), 0u);
    EXPECT_EQ(narrow(back.pwcServerNonce), "snonce");
    EXPECT_EQ(narrow(back.pwcClientNonce), "cnonce");
    EXPECT_EQ(narrow(back.pwcClientAuthSecret), "clipass");
    EXPECT_EQ(back.lastSessionStartTime, p.lastSessionStartTime);
    EXPECT_EQ(back.lastSessionEndTime, -2);
    EXPECT_EQ(back.reserved1, p.reserved1);
    EXPECT_EQ(0, memcmp(back.reserved2, p.reserved2, 2));
    EXPECT_EQ(0, memcmp(back.reserved3, p.reserved3, 2));
    EXPECT_EQ(0, memcmp(back.reserved4, p.reserved4, 4));
    EXPECT_EQ(back.napId, 9);
    EXPECT_EQ(back.invisible, 1);
    // Re-encoding what was read gives the stored bytes again.
    uint8_t *blob = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(PDS_DMSettingSvrSvc_encodeProfile(&back, &blob, &size), 0u);
    std::string again;
    char two[3];
    for (uint32_t i = 0; i < size; ++i) {
        // Upper-case digits, because sqlite's hex() writes them that way and the two texts are
        // compared directly.
        snprintf(two, sizeof two, "%02X", blob[i]);
        again += two;
    }
    EXPECT_EQ(again, hex);
    free(blob);
    PDS_DMProfile_clear(&back);
    PPMS_IRegFolder_destroyIns(settings);
    PDS_DMProfile_clear(&p);
}

TEST_F(Profiles, AnAbsentPasswordStoresAsLengthZeroAndReadsBackEmpty)
{
    PDS_DMProfile p;
    fill(p, "srv", "S");
    // The old string is freed here because PDS_DMProfile_clear will find only the null pointer.
    free(p.pwcServerAuthSecret);
    p.pwcServerAuthSecret = nullptr;
    int32_t isNew = 0;
    ASSERT_EQ(PDS_DMSettingSvrSvc_setProfile(&p, &isNew), 0u);
    auto f = decode(trimmed(sql("select hex(value) from registry_table where keyId=34;")));
    EXPECT_EQ(f["serverAuthSecret"], "");
    // The later password still decodes, so the empty one keeps its place in the blob instead of
    // shifting what follows.
    EXPECT_EQ(f["clientAuthSecret"], "clipass");
    PDS_DMProfile_clear(&p);
}

// Ids run from 1 to 5. A refused add gives id 0 and the reason in st, and after profile 2 is
// deleted the next add gets 2 again.
TEST_F(Profiles, ASixthProfileHasNoIdAndAFreedIdIsReused)
{
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(add("srv" + std::to_string(i), "P" + std::to_string(i)), i);
    DM_Status st = 0;
    EXPECT_EQ(add("srv6", "P6", &st), 0);
    EXPECT_EQ(st, PDS_DMPROFILE_E_NO_FREE_ID);
    // Deletion hands back the server id and name of the removed profile as strings the caller must
    // free.
    PLang_UChar *sid = nullptr, *name = nullptr;
    ASSERT_EQ(PDS_DMSettingSvrSvc_deleteProfile(2, &sid, &name), 0u);
    EXPECT_EQ(narrow(sid), "srv2");
    EXPECT_EQ(narrow(name), "P2");
    free(sid);
    free(name);
    // Neither the blob nor the nonces of the deleted account stay.
    EXPECT_EQ(trimmed(sql("select count(*) from registry_table where path like '" + settingsPath("/2") + "%';")),
              "0");
    EXPECT_EQ(add("srv7", "P7"), 2);
}

TEST_F(Profiles, DuplicatesAreRefusedServerIdFirstAndAReplacementMayKeepItsOwn)
{
    ASSERT_EQ(add("srv.a", "A"), 1);
    ASSERT_EQ(add("srv.b", "B"), 2);
    // The cases share one store, so their order matters. The first clashes on both server id and
    // name and reports the server id. The third is refused for its name; had it left "srv.new"
    // behind, the last case would fail as a duplicate.
    struct Case {
        const char *serverId, *name;
        DM_Status expected;
    } cases[] = {
        {"srv.a", "A", PDS_DMPROFILE_E_DUP_SERVERID},
        {"srv.a", "New", PDS_DMPROFILE_E_DUP_SERVERID},
        {"srv.new", "B", PDS_DMPROFILE_E_DUP_NAME},
        {"srv.new", "New", 0},
    };
    for (const Case &c : cases) {
        DM_Status st = 1;
        add(c.serverId, c.name, &st);
        EXPECT_EQ(st, c.expected) << c.serverId << " " << c.name;
    }
    // Profile 2 replaced with its own server id and name, then with profile 1's.
    PDS_DMProfile p;
    fill(p, "srv.b", "B");
    // A non-zero id asks for that profile to be replaced, and the duplicate check then has to
    // leave out profile 2 itself.
    p.profileId = 2;
    int32_t isNew = -1;
    EXPECT_EQ(PDS_DMSettingSvrSvc_setProfile(&p, &isNew), 0u);
    EXPECT_EQ(isNew, 0);
    free(p.pwcServerID);
    p.pwcServerID = ustr("srv.a");
    EXPECT_EQ(PDS_DMSettingSvrSvc_setProfile(&p, &isNew), PDS_DMPROFILE_E_DUP_SERVERID);
    // Ids 1 to 3 are in use by now, so 4 does not exist. The server id still clashes with profile
    // 1, yet the missing profile is what gets reported.
    p.profileId = 4;
    EXPECT_EQ(PDS_DMSettingSvrSvc_setProfile(&p, &isNew), PDS_DMPROFILE_E_NOT_FOUND);
    PDS_DMProfile_clear(&p);
}

TEST_F(Profiles, ALockedProfileIsNotDeleted)
{
    PDS_DMProfile p;
    fill(p, "srv", "L");
    p.locked = 1;
    int32_t isNew = 0;
    ASSERT_EQ(PDS_DMSettingSvrSvc_setProfile(&p, &isNew), 0u);
    PDS_DMProfile_clear(&p);
    // A snapshot of the whole table, so that a partial deletion anywhere in it would show.
    std::string before = sql("select path, keyId, hex(value) from registry_table order by path, keyId;");
    PLang_UChar *sid = nullptr, *name = nullptr;
    EXPECT_EQ(PDS_DMSettingSvrSvc_deleteProfile(1, &sid, &name), PDS_DMPROFILE_E_LOCKED);
    EXPECT_EQ(sid, nullptr);
    EXPECT_EQ(sql("select path, keyId, hex(value) from registry_table order by path, keyId;"), before);
    EXPECT_EQ(PDS_DMSettingSvrSvc_deleteProfile(3, &sid, &name), PDS_DMPROFILE_E_NOT_FOUND);
}

TEST_F(Profiles, ValuesPastTheStoredFormAreRefusedBeforeAnythingIsWritten)
{
    // With a 255-unit address and address and port node names, an account
    // node name of 116 units makes a blob of exactly the writer's 2000 bytes.
    struct Case {
        // The refused cases come first because the accepted one leaves its row in the table. With
        // 116 units the strings take 908 units, so the blob is 2 * (11 + 908) + 162 = 2000 bytes;
        // 117 gives 2002. The 256-unit address would give only 1786 bytes, so it is refused for
        // its own length.
        size_t account, address;
        DM_Status expected;
    } cases[] = {
        {117, 255, PDS_DMPROFILE_E_TOO_LONG},
        {8, 256, PDS_DMPROFILE_E_TOO_LONG},
        {116, 255, 0},
    };
    for (const Case &c : cases) {
        PDS_DMProfile p;
        fill(p, "srv", "N");
        // Pointers to the fields let one loop replace all four strings; lengths below must keep
        // the same order.
        PLang_UChar **longer[] = {&p.pwcAccountNodeName, &p.pwcServerAddress, &p.pwcAddrNodeName,
                                  &p.pwcPortNodeName};
        size_t lengths[] = {c.account, c.address, 255, 255};
        for (int i = 0; i < 4; ++i) {
            free(*longer[i]);
            *longer[i] = ustr(std::string(lengths[i], 'a'));
        }
        int32_t isNew = 0;
        EXPECT_EQ(PDS_DMSettingSvrSvc_setProfile(&p, &isNew), c.expected) << c.account << " " << c.address;
        PDS_DMProfile_clear(&p);
        // max() over no rows is null, which coalesce turns into 0, so a refused profile reads
        // "0|0".
        EXPECT_EQ(trimmed(sql("select count(*), coalesce(max(length(value)), 0) from registry_table where keyId=34;")),
                  c.expected == 0 ? "1|2000" : "0|0");
        // The settings folder's own key is counted too: a refusal must come before that is
        // written, not just before the blob.
        EXPECT_EQ(trimmed(sql("select count(*) from registry_table where path='" + settingsPath() + "';")),
                  c.expected == 0 ? "1" : "0");
    }
}

TEST_F(Profiles, ListingSelectsByEnabledAndPassesOverAnUnreadableProfile)
{
    PDS_DMProfile p;
    for (int i = 0; i < 3; ++i) {
        fill(p, "srv" + std::to_string(i), "P" + std::to_string(i));
        // Only the middle profile, id 2, is disabled. Selector 0 therefore finds one profile, 1
        // finds the two enabled ones and 2 finds all three.
        p.enabled = i == 1 ? 0 : 1;
        int32_t isNew = 0;
        ASSERT_EQ(PDS_DMSettingSvrSvc_setProfile(&p, &isNew), 0u);
        PDS_DMProfile_clear(&p);
    }
    struct Case {
        uint32_t selector;
        uint32_t count;
    } cases[] = {{0, 1}, {1, 2}, {2, 3}};
    for (const Case &c : cases) {
        PDS_DMProfileInfoList *infos = nullptr;
        ASSERT_EQ(PDS_DMSettingSvrSvc_getAllProfileInfo(c.selector, &infos), 0u);
        EXPECT_EQ(infos->count, c.count);
        for (uint32_t i = 0; i < infos->count; ++i)
            EXPECT_TRUE(c.selector == 2 || infos->profiles[i]->enabled == c.selector);
        PDS_DMSettingSvc_DestroyAllProfileInfo(infos);
        PDS_DMProfileList *list = nullptr;
        ASSERT_EQ(PDS_DMSettingSvrSvc_getAllProfiles(c.selector, &list), 0u);
        EXPECT_EQ(list->count, c.count);
        // This list leaves the nonces out, although readProfile above returned them.
        EXPECT_EQ(list->profiles[0]->pwcServerNonce, nullptr);
        PDS_DMSettingSvc_DestroyAllProfiles(list);
    }
    // The application's form carries both passwords.
    PDS_DMProfileInfoList *infos = nullptr;
    ASSERT_EQ(PDS_DMSettingSvrSvc_getAllProfileInfo(2, &infos), 0u);
    EXPECT_EQ(narrow(infos->profiles[2]->pwcServerAuthSecret), "srvpass");
    EXPECT_EQ(narrow(infos->profiles[2]->pwcClientAuthSecret), "clipass");
    // The entries lie side by side in one array, so they are not separate allocations to be freed
    // one by one.
    EXPECT_EQ(infos->profiles[1], infos->profiles[0] + 1);
    PDS_DMSettingSvc_DestroyAllProfileInfo(infos);

    // The last profile's blob goes missing: the others are still listed.
    sql("delete from registry_table where path='" + settingsPath("/3") + "' and keyId=34;");
    ASSERT_EQ(PDS_DMSettingSvrSvc_getAllProfileInfo(2, &infos), 0u);
    EXPECT_EQ(infos->count, 2u);
    PDS_DMSettingSvc_DestroyAllProfileInfo(infos);
    PDS_DMProfileList *list = nullptr;
    // Unlike the info list, which passes over the unreadable profile, this call fails as a whole.
    EXPECT_EQ(PDS_DMSettingSvrSvc_getAllProfiles(2, &list), PDS_DMPROFILE_E_NONE);
    // Nothing selected is readable, or nothing stored: no profile.
    sql("delete from registry_table where path='" + settingsPath("/2") + "' and keyId=34;");
    // Selector 0 matches only profile 2, whose blob has just been removed, so the result is an
    // error and not an empty list.
    EXPECT_EQ(PDS_DMSettingSvrSvc_getAllProfileInfo(0, &infos), PDS_DMPROFILE_E_NONE);
    sql("delete from registry_table;");
    EXPECT_EQ(PDS_DMSettingSvrSvc_getAllProfileInfo(2, &infos), PDS_DMPROFILE_E_NONE);
}

TEST_F(Profiles, ATruncatedBlobDecodesToNothing)
{
    PDS_DMProfile p;
    fill(p, "srv", "T");
    uint8_t *blob = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(PDS_DMSettingSvrSvc_encodeProfile(&p, &blob, &size), 0u);
    PDS_DMProfile out;
    // Zeroed first so that the null check after the loop shows that no failed decode left a string
    // behind.
    memset(&out, 0, sizeof out);
    // The blob is 314 bytes: 152 of strings, then 162 fixed. The cuts stop before or among the
    // strings, right after them at 152, and at 231, one byte short of what decoding needs.
    for (uint32_t cut : {0u, 1u, 9u, size - 162u, size - 83u})
        EXPECT_EQ(PDS_DMSettingSvrSvc_decodeProfile(blob, cut, &out), PDS_DMPROFILE_E_NONE) << cut;
    EXPECT_EQ(out.pwcServerAuthName, nullptr);
    // The last 82 bytes may be missing: 232 of the 314 bytes are enough to decode the profile.
    EXPECT_EQ(PDS_DMSettingSvrSvc_decodeProfile(blob, size - 82u, &out), 0u);
    PDS_DMProfile_clear(&out);
    free(blob);
    PDS_DMProfile_clear(&p);
}

} // namespace
