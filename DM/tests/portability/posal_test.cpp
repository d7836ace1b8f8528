// Platform layer start-up, the error mapping, memory primitives, time,
// locale and the last error message.
#include "PLang_Charset.h"
#include "PLang_Error.h"
#include "PLang_Status.h"
#include "PMem.h"
#include "Posal.h"

#include <gtest/gtest.h>

#include <errno.h>

// Each pass checks one error number twice: as the mapping's direct result and as the status the
// mapping leaves behind. ENOENT, for instance, gives 129 from both calls.
TEST(Posal, MapsPlatformErrors)
{
    struct Case {
        int32_t err;
        DM_Status status;
    } cases[] = {
        {0, 0},          {-1, 125},         {EPERM, 125},  {EINTR, 125},     {EIO, 125},      {EACCES, 125},
        {EFAULT, 125},   {ENOTDIR, 125},    {EISDIR, 125}, {EINVAL, 125},    {ETXTBSY, 125},  {EROFS, 125},
        {EMLINK, 125},   {ELOOP, 125},      {EBADF, 126},  {EFBIG, 126},     {ENAMETOOLONG, 127},
        {EEXIST, 128},   {ENOENT, 129},     {ENOSPC, 130}, {EBUSY, 131},     {ENOTEMPTY, 132}, {ENOMEM, 119},
        {ERANGE, 1},     {EAGAIN, 1},       {41, 1},       {ENOTSOCK, 1},    {-5, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.status, Posal_mapPlatformErrToPosal(c.err)) << c.err;
        // Has to follow the mapping call in the same pass, because the expected value is the one
        // just mapped.
        EXPECT_EQ(c.status, Posal_getLastFileError()) << c.err;
    }
}

TEST(Posal, StartsOnceAndStopsInOrder)
{
    EXPECT_EQ(0u, Posal_uninitPosal()); // nothing started: nothing to do
    // A non-null start value, so the null below proves that the getter wrote to it.
    const PLang_Char *version = "unset";
    PLang_System_getVersion(&version);
    EXPECT_EQ(nullptr, version);

    ASSERT_EQ(0u, Posal_initPosal());
    // The refused second start is not counted: the single stop further down is enough to take the
    // charsets and the version away again.
    EXPECT_EQ(PLANG_E_ALREADY_STARTED, Posal_initPosal());
    PLang_System_getVersion(&version);
    ASSERT_NE(nullptr, version);
    EXPECT_EQ(13u, strlen(version));
    PLang_System_getFullVersion(&version);
    EXPECT_EQ(7u, strlen(version));
    PLang_Charset *def = nullptr;
    PLang_Charset_getDefaultCharset(&def);
    EXPECT_NE(nullptr, def); // the charsets came up with the language layer
    PLang_Locale *locale = nullptr;
    ASSERT_EQ(0u, PLang_Locale_getCurrentLocale(&locale));
    EXPECT_STREQ("en", locale->language);
    EXPECT_STREQ("India", locale->country);
    EXPECT_STREQ("Bangalore", locale->variant);

    EXPECT_EQ(0u, Posal_uninitPosal());
    // def still holds the pointer from the running phase, so null here shows that the getter
    // clears it after the stop.
    PLang_Charset_getDefaultCharset(&def);
    EXPECT_EQ(nullptr, def);
    PLang_System_getVersion(&version);
    EXPECT_EQ(nullptr, version);
    // Started again after a stop.
    ASSERT_EQ(0u, Posal_initPosal());
    EXPECT_EQ(0u, Posal_uninitPosal());

    // The language layer counts its own starts.
    ASSERT_EQ(0u, PLang_initPLang());
    // Unlike Posal_initPosal, a repeated start succeeds here and needs its own stop. After two
    // starts, the first stop leaves the default charset in place and the second removes it.
    ASSERT_EQ(0u, PLang_initPLang());
    PLang_uninitPLang();
    PLang_Charset_getDefaultCharset(&def);
    EXPECT_NE(nullptr, def);
    PLang_uninitPLang();
    PLang_Charset_getDefaultCharset(&def);
    EXPECT_EQ(nullptr, def);
}

TEST(Posal, MemoryAndErrors)
{
    char buf[4] = "abc";
    EXPECT_EQ(PLANG_E_NULL, PMemset(nullptr, 0, 4));
    EXPECT_EQ(PLANG_E_NULL, PMemmove(buf, nullptr, 1));
    EXPECT_EQ(PLANG_E_NULL, PMemCopy(nullptr, buf, 1));
    // Source and destination overlap: "ab" moves one place to the right and gives "aab". A plain
    // forward byte copy would read the 'a' it had just written and give "aaa".
    EXPECT_EQ(0u, PMemmove(buf + 1, buf, 2));
    EXPECT_STREQ("aab", buf);

    DM_Status status = 0;
    // With a status pointer the code goes through it, the call returns 0 and the text is kept.
    // With a null pointer, as below, the code itself is returned and the kept text stays "text".
    EXPECT_EQ(0u, PLang_error(101, &status, "text"));
    EXPECT_EQ(101u, status);
    const char *message = nullptr;
    ASSERT_EQ(0u, PLang_getErrorMessage(&message));
    EXPECT_STREQ("text", message);
    EXPECT_EQ(55u, PLang_error(55, nullptr, "other"));
    PLang_getErrorMessage(&message);
    EXPECT_STREQ("text", message);
    EXPECT_EQ(PLANG_E_NULL, PLang_getErrorMessage(nullptr));
    EXPECT_EQ(114u, PLang_Err_returnNull());
    EXPECT_EQ(0u, PLang_Err_returnFalse());
}

TEST(PLangSystem, TimeAndLocale)
{
    PLang_TimeRecord a = {1, 0, 30, 10, 15, 5, 110, 60};
    PLang_TimeRecord b = a;
    b.offset = 0;
    int64_t diff = 0;
    ASSERT_EQ(0u, PLang_System_localTimeDifference(&a, &b, &diff));
    // Both records show the same clock time, so just the offsets count: (60 - 0) minutes * 60 =
    // 3600 seconds.
    EXPECT_EQ(3600, diff);
    b.offset = 60;
    b.minute = 29;
    ASSERT_EQ(0u, PLang_System_localTimeDifference(&a, &b, &diff));
    // With equal offsets, minute 30 against minute 29 gives +60, so the result is the first record
    // minus the second.
    EXPECT_EQ(60, diff);
    EXPECT_EQ(PLANG_E_NULL, PLang_System_localTimeDifference(&a, nullptr, &diff));

    int64_t now = 0;
    ASSERT_EQ(0u, PLang_System_getCurrentTime(&now));
    EXPECT_GT(now, 1262304000); // after 2010
    PLang_LocalTime local{};
    ASSERT_EQ(0u, PLang_System_localTime(now, &local));
    EXPECT_LE(local.month, 11);
    EXPECT_LE(local.weekday, 6);
    // Years count from 1900, so 110 is 2010, in line with the lower bound on now.
    EXPECT_GE(local.year, 110);
    EXPECT_EQ(PLANG_E_UNSUPPORTED, PLang_System_getDeviceInfo());
    EXPECT_EQ(PLANG_E_NULL, PLang_System_getUptime(nullptr));

    PLang_Locale *mine = nullptr;
    ASSERT_EQ(0u, PLang_Locale_createLocale("fr", "France", "Paris", &mine));
    const PLang_Char *text = nullptr;
    PLang_Locale_getCountry(mine, &text);
    EXPECT_STREQ("France", text);
    EXPECT_EQ(PLANG_E_NULL, PLang_Locale_createLocale(nullptr, "x", "y", &mine));
    // Works because the refused call above left mine pointing at the French locale.
    EXPECT_EQ(0u, PLang_Locale_destroyLocale(mine));
    EXPECT_EQ(PLANG_E_NULL, PLang_Locale_destroyLocale(nullptr));
    PLang_Locale_initLocale();
    ASSERT_EQ(0u, PLang_Locale_changeCurrentLocale("de", "Germany", "Berlin"));
    PLang_Locale *current = nullptr;
    PLang_Locale_getCurrentLocale(&current);
    PLang_Locale_getVariant(current, &text);
    EXPECT_STREQ("Berlin", text);
}
