// The generic alert store read back from reg.db with the sqlite3 tool.
#include <cstdio>
#include <vector>

#include "PDS_GenericAlert.h"
#include "dmsettings_fixture.hpp"

namespace {

using dmset::narrow;
using dmset::ustr;

// Root key of the store: its value 6 holds the slot index, and each stored alert keeps its texts
// in a subkey named after its slot, such as "/2".
const std::string kPath = "./16777216/16908288/./Fota/GenericAlert";

// UTF-16LE of ASCII text as the sqlite3 tool prints it.
std::string hexU(const std::string &text)
{
    // Each character becomes its byte and a zero high byte, low byte first, so "200" gives
    // "320030003000". This holds for ASCII only.
    std::string out;
    char two[8];
    for (char c : text) {
        // The cast keeps a negative char from being sign-extended, which would print eight digits
        // instead of two.
        snprintf(two, sizeof two, "%02X00", static_cast<unsigned char>(c));
        out += two;
    }
    return out;
}

class GenericAlerts : public dmset::Store {
protected:
    // Stores one alert whose correlator is derived from the profile, "corr-2" for profile 2, so a
    // later read can tell which alert it got.
    DM_Status write(uint16_t profile, const std::string &data, const std::string &source = "./FwUpdate/Pkg")
    {
        PDS_GenericAlert alert = {ustr(source), ustr("org.openmobilealliance.dm.firmwareupdate.download"),
                                  ustr("corr-" + std::to_string(profile)), ustr(data), ustr("chr"), profile};
        DM_Status st = PDS_GenericAlert_writeGenericAlert(&alert);
        // The texts made by ustr belong to this helper and are released whether or not the write
        // succeeded.
        for (PLang_UChar *s : {alert.pwcSourceURI, alert.pwcAlertType, alert.pwcCorrelator, alert.pwcData,
                               alert.pwcFormat})
            free(s);
        return st;
    }
    // Gives "type|hex" and a newline: 12 bytes per slot, with the slot number in the first four,
    // the profile in the next two and the retry count in the last four, all little-endian.
    std::string index() { return sql("select keyType, hex(value) from registry_table where path='" + kPath +
                                     "' and keyId=6;"); }
};

TEST_F(GenericAlerts, TwoAreStoredAndAThirdIsRefused)
{
    ASSERT_EQ(write(1, "200"), 0u);
    ASSERT_EQ(write(2, "410"), 0u);
    // The ordered dump of the whole table shows that a refused write leaves nothing behind,
    // neither in the index nor in a subkey.
    std::string before = sql("select path, keyId, keyType, hex(value) from registry_table order by path, keyId;");
    EXPECT_EQ(write(3, "200"), PDS_GENALERT_E_FULL);
    EXPECT_EQ(sql("select path, keyId, keyType, hex(value) from registry_table order by path, keyId;"), before);
    EXPECT_EQ(index(), "9|010000000100010000000000020000000200010000000000\n");
    EXPECT_EQ(sql("select keyId, keyType, hex(value) from registry_table where path='" + kPath +
                  "/2' order by keyId;"),
              "1|8|" + hexU("./FwUpdate/Pkg") + "\n2|8|" + hexU("org.openmobilealliance.dm.firmwareupdate.download") +
                  "\n3|8|" + hexU("corr-2") + "\n4|8|" + hexU("410") + "\n5|8|" + hexU("chr") + "\n");
}

TEST_F(GenericAlerts, ReadingSelectsByProfileAndZeroReadsAll)
{
    // The count starts at 7 so that the 0 expected below must have been written by the read.
    PDS_GenericAlertList list = {nullptr, 7};
    EXPECT_EQ(PDS_GenericAlert_getAllGenericAlert(&list, 0), 0u);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.alerts, nullptr);
    ASSERT_EQ(write(1, "200", "./a"), 0u);
    ASSERT_EQ(write(2, "410", "./b"), 0u);
    struct Case {
        uint16_t profile;
        std::vector<std::string> sources;
    } cases[] = {{0, {"./a", "./b"}}, {2, {"./b"}}, {1, {"./a"}}, {3, {}}};
    for (const Case &c : cases) {
        ASSERT_EQ(PDS_GenericAlert_getAllGenericAlert(&list, c.profile), 0u);
        std::vector<std::string> got;
        for (uint32_t i = 0; i < list.count; ++i) {
            got.push_back(narrow(list.alerts[i]->pwcSourceURI));
            EXPECT_EQ(narrow(list.alerts[i]->pwcFormat), "chr");
            EXPECT_EQ(narrow(list.alerts[i]->pwcCorrelator), "corr-" + std::to_string(list.alerts[i]->uiProfileID));
            EXPECT_EQ(list.alerts[i]->uiRetryCount, 0u);
        }
        EXPECT_EQ(got, c.sources) << c.profile;
        EXPECT_EQ(list.alerts == nullptr, c.sources.empty());
        // The list is reused, so it is released before the next read fills it, also when the
        // selection was empty.
        PDS_GenericAlert_freeAllGenericAlert(&list);
    }
}

TEST_F(GenericAlerts, RetriesCountAndDeletingFreesTheSlotCompletely)
{
    // A failed lookup must leave the caller's value alone, hence the recognisable 99.
    uint32_t count = 99;
    EXPECT_EQ(PDS_GenericAlert_getGenericAlertRetryCnt(1, &count), PPMS_REG_E_NO_KEY);
    EXPECT_EQ(count, 99u);
    ASSERT_EQ(write(1, "200"), 0u);
    ASSERT_EQ(write(2, "200"), 0u);
    ASSERT_EQ(PDS_GenericAlert_updateGenericAlertInfo(1, 0, &count), 0u);
    ASSERT_EQ(PDS_GenericAlert_updateGenericAlertInfo(1, 0, &count), 0u);
    EXPECT_EQ(count, 2u);
    // Cleared so that the 2 has to come from the store and not from the update calls.
    count = 0;
    ASSERT_EQ(PDS_GenericAlert_getGenericAlertRetryCnt(1, &count), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(index(), "9|010000000100010002000000020000000200010000000000\n");
    ASSERT_EQ(PDS_GenericAlert_destroyGenericAlert(1), 0u);
    // Slot 1 is zeroed in place and slot 2 does not move up; the next write then takes slot 1
    // again with its retry count back at 0.
    EXPECT_EQ(index(), "9|000000000000000000000000020000000200010000000000\n");
    EXPECT_EQ(sql("select count(*) from registry_table where path='" + kPath + "/1';"), "0\n");
    ASSERT_EQ(write(3, "200"), 0u);
    EXPECT_EQ(index(), "9|010000000300010000000000020000000200010000000000\n");
}

TEST_F(GenericAlerts, TheStatusCodeIsTheStoredResult)
{
    uint32_t code = 7;
    EXPECT_EQ(PDS_GenericAlert_getGenericAlertStatusCode(1, &code), PPMS_REG_E_NO_KEY);
    ASSERT_EQ(write(1, "410"), 0u);
    // The store accepts a result that is not a number; only reading it as a code fails, and the
    // 410 read before stays.
    ASSERT_EQ(write(2, "4x0"), 0u);
    ASSERT_EQ(PDS_GenericAlert_getGenericAlertStatusCode(1, &code), 0u);
    EXPECT_EQ(code, 410u);
    EXPECT_EQ(PDS_GenericAlert_getGenericAlertStatusCode(2, &code), 1u);
    EXPECT_EQ(code, 410u);
    EXPECT_EQ(PDS_GenericAlert_writeGenericAlert(nullptr), 1u);
    EXPECT_EQ(PDS_GenericAlert_getAllGenericAlert(nullptr, 0), 1u);
}

} // namespace
