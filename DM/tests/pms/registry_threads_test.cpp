// Two registry connections on one database, as a second registry service
// (queryPlugin of the registry id) gives: one writes in a loop, the other
// reads back what was written. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

#include "PPMS_IRegistrySvc.h"
#include "dm_doubles.hpp"

namespace {

const PLang_UChar kFolder[] = {'D', 'M', '/', 'T', 0};

PPMS_IRegFolder *openFolder(PPMS_IRegistrySvc *svc)
{
    PPMS_IRegFolder *base = nullptr, *f = nullptr;
    EXPECT_EQ(PPMS_IRegistrySvc_getRegFolder(svc, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, &base), 0u);
    EXPECT_EQ(PPMS_IRegFolder_getFolderByPath(base, kFolder, &f), 0u);
    PPMS_IRegFolder_destroyIns(base);
    return f;
}

// On a memory file system where there is one: on a disk shared with a
// loaded machine a commit's sync can hold the database longer than the
// registry's busy budget, and this test is about the waiting, not the disk.
const char *memoryBase()
{
    return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

TEST(RegistryConnections, ReadsDuringAnotherConnectionsWritesWaitInsteadOfFailing)
{
    std::string root = dmtest::makeRoot(memoryBase());
    PPMS_IRegistrySvc *writer = nullptr, *reader = nullptr;
    ASSERT_EQ(PPMS_IRegistrySvc_createIns(&writer), 0u);
    ASSERT_EQ(PPMS_IRegistrySvc_createIns(&reader), 0u);
    PPMS_IRegFolder *wf = openFolder(writer);
    PPMS_IRegFolder *rf = openFolder(reader);
    ASSERT_EQ(PPMS_IRegFolder_setValue(wf, 1, 1, "0", 1), 0u);

    constexpr int kWrites = 300;
    std::atomic<int> written{0};
    std::atomic<int> writeFailures{0};
    std::thread w([&] {
        for (int i = 1; i <= kWrites; ++i) {
            std::string v = std::to_string(i);
            if (PPMS_IRegFolder_setValue(wf, 1, 1, v.data(), static_cast<uint32_t>(v.size())) != 0)
                ++writeFailures;
            written = i;
            // A writer that lets go between writes, as the DM thread does; a
            // reader has to wait for those gaps, not fail.
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    int readFailures = 0, reads = 0, backwards = 0, last = 0;
    while (written.load() < kWrites) {
        uint8_t *value = nullptr;
        uint32_t len = 0, type = 0;
        DM_Status st = PPMS_IRegFolder_getValue(rf, 1, &value, &len, &type);
        ++reads;
        if (st != 0) {
            ++readFailures;
            continue;
        }
        int seen = atoi(reinterpret_cast<char *>(value));
        if (seen < last)
            ++backwards;
        last = seen;
        free(value);
    }
    w.join();
    EXPECT_EQ(0, writeFailures.load());
    EXPECT_EQ(0, readFailures) << "of " << reads << " reads";
    EXPECT_EQ(0, backwards);

    uint8_t *value = nullptr;
    uint32_t len = 0, type = 0;
    ASSERT_EQ(PPMS_IRegFolder_getValue(rf, 1, &value, &len, &type), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(value), len), std::to_string(kWrites));
    free(value);
    PPMS_IRegFolder_destroyIns(wf);
    PPMS_IRegFolder_destroyIns(rf);
    PPMS_IRegistrySvc_destroyIns(writer);
    PPMS_IRegistrySvc_destroyIns(reader);
    dmtest::removeTree(root);
}

} // namespace
