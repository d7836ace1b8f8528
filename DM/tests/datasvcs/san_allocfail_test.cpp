// A server-alerted notification when memory runs out, in SQLite's manner:
// the parse and the digest check against the accounts run again and again
// with the k-th allocation failing (and, in the second pass, every one
// after it) until a run makes fewer than k. Each run must find the
// notification's account or answer 1 with none, and free everything (the
// AddressSanitizer build's leak check).
#include "PDS_ISyncSAN.h"
#include "PLang_Charset.h"
#include "PLang_UString.h"
#include "allocfail.h"

#include <climits>
#include <gtest/gtest.h>

#include "command_util.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const char kNonce[] = "bm9uY2UtMTIz";

PLang_UChar *u(const char *s)
{
    PLang_UChar *out = nullptr;
    uint32_t n = 0;
    PLang_UString_createUStringFromCharset(s, static_cast<uint32_t>(strlen(s)), PLANG_CHARSET_UTF8, &out, &n);
    return out;
}

struct Accounts {
    PDS_DMProfile other{}, mine{};
    PDS_DMProfile *all[2] = {&other, &mine};
    PDS_DMProfileList list{};
    Accounts()
    {
        other.pwcServerID = u("other");
        mine.pwcServerID = u("dmsrv");
        for (PDS_DMProfile *p : all) {
            p->pwcServerAuthSecret = u("srv-secret");
            p->pwcServerNonce = u(kNonce);
        }
        list.count = 2;
        list.profiles = all;
    }
    ~Accounts()
    {
        for (PDS_DMProfile *p : all)
            for (PLang_UChar *t : {p->pwcServerID, p->pwcServerAuthSecret, p->pwcServerNonce})
                PLang_UString_destoryUString(t);
    }
};

struct Outcome {
    DM_Status status = 1;
    const PDS_DMProfile *account = nullptr;
};

Outcome verifyOnce(const std::string &bytes, const Accounts &a, long k, bool persistent, long *made)
{
    auto *san = static_cast<PDS_ISyncSAN *>(calloc(1, sizeof(PDS_ISyncSAN)));
    auto *raw = static_cast<uint8_t *>(malloc(bytes.size()));
    memcpy(raw, bytes.data(), bytes.size());
    Outcome r;
    allocfail_arm(k > 0 ? k : LONG_MAX, persistent ? 1 : 0);
    r.status = PDS_ISyncSAN_processSAN(raw, static_cast<uint32_t>(bytes.size()), san);
    if (r.status == 0)
        r.status = PDS_ISyncSAN_verify(san, &a.list, &r.account);
    long n = allocfail_disarm();
    if (made != nullptr)
        *made = n;
    PDS_ISyncSAN_destroySANContent(san);
    return r;
}

} // namespace

TEST(SanAllocFail, EachAllocationFailingFindsTheAccountOrNone)
{
    char cmd[512];
    snprintf(cmd, sizeof cmd, "python3 %s notify dmsrv srv-secret '%s' 48879 3 1 12 76656e646f72 0", DM_TEST_SERVER,
             kNonce);
    std::string bytes = dmtest_cmd::fromHex(dmtest_cmd::output(cmd));
    ASSERT_GT(bytes.size(), 24u);
    Accounts a;
    long total = 0;
    Outcome full = verifyOnce(bytes, a, 0, false, &total);
    ASSERT_EQ(0u, full.status);
    ASSERT_EQ(&a.mine, full.account);
    ASSERT_GT(total, 5);
    for (int persistent = 0; persistent < 2; ++persistent)
        for (long k = 1; k <= total; ++k) {
            Outcome r = verifyOnce(bytes, a, k, persistent != 0, nullptr);
            const std::string at = "failing allocation " + std::to_string(k) + (persistent ? " and on" : "");
            if (r.status == 0) {
                EXPECT_EQ(&a.mine, r.account) << at;
            } else {
                EXPECT_EQ(1u, r.status) << at;
                EXPECT_EQ(nullptr, r.account) << at;
            }
        }
}
