// The test setting service's one record in reg.db.
#include "PDS_TestDMSettingSvc.h"
#include "dmsettings_fixture.hpp"

namespace {

// Takes the single record through its whole life in one test: absent, added, refused a second
// time, read back and deleted. record() builds the input with recognisable bytes, and rows() reads
// the registry table directly, so the stored form is checked apart from the service's own reading.
// The steps build on each other and must keep their order.
class TestSettings : public dmset::Store {
protected:
    static PDS_TestDMProfile *record(const char *text)
    {
        auto *r = static_cast<PDS_TestDMProfile *>(calloc(1, sizeof(PDS_TestDMProfile)));
        // The bytes run from 1 to 64, all different, so a shifted or cut copy shows. calloc leaves
        // the rest zero.
        for (int i = 0; i < 64; ++i)
            r->head[i] = static_cast<uint8_t>(i + 1);
        r->tail[3] = 0xAB;
        if (text != nullptr)
            r->string = strdup(text);
        return r;
    }
    std::string rows()
    {
        return sql("select keyId, keyType, hex(value) from registry_table where path='./16777216/16908288/./DM/"
                   "TESTNONE' order by keyId;");
    }
};

TEST_F(TestSettings, OneRecordIsStoredReadAddedOnceAndCleared)
{
    PDS_TestDMSettingSvc *svc = nullptr;
    ASSERT_EQ(PDS_TestDMSettingSvc_create(&svc), 0u);
    PDS_TestDMProfile *out = nullptr;
    EXPECT_EQ(PDS_TestDMSettingSvc_getProfileInfo(svc, &out), PDS_DMPROFILE_E_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(PDS_TestDMSettingSvc_addProfileInfo(svc, record("hello")), 0u);
    std::string head;
    char two[3];
    for (int i = 0; i < 64; ++i) {
        snprintf(two, sizeof two, "%02X", i + 1);
        head += two;
    }
    // Row 1 holds 72 bytes: the 64 of head, seven zeros and AB from tail[3]. Row 2 is the text
    // without its terminating zero, five bytes for "hello".
    EXPECT_EQ(rows(), "1|9|" + head + "00000000000000AB\n2|5|68656C6C6F\n");
    PDS_TestDMProfile *again = record(nullptr);
    EXPECT_EQ(PDS_TestDMSettingSvc_addProfileInfo(svc, again), PDS_DMPROFILE_E_DUP_NAME);
    // The refused record is still the caller's to destroy; the one added successfully is not
    // destroyed here.
    PDS_TestDMSettingSvc_destroyProfileInfo(again);
    ASSERT_EQ(PDS_TestDMSettingSvc_getProfileInfo(svc, &out), 0u);
    EXPECT_STREQ(out->string, "hello");
    EXPECT_EQ(out->head[63], 64);
    EXPECT_EQ(out->tail[3], 0xAB);
    PDS_TestDMSettingSvc_destroyProfileInfo(out);
    ASSERT_EQ(PDS_TestDMSettingSvc_deleteProfileInfo(), 0u);
    EXPECT_EQ(rows(), "");
    EXPECT_EQ(PDS_TestDMSettingSvc_setProfileInfo(nullptr, nullptr), PDS_TESTDMSETTING_E_NULL);
    EXPECT_EQ(PDS_TestDMSettingSvc_getProfileInfo(svc, nullptr), PDS_TESTDMSETTING_E_NULL);
    EXPECT_EQ(PDS_TestDMSettingSvc_destroy(svc), 0u);
}

} // namespace
