/*
 * Checks permission decisions against a text table named by ANDROIDHOST_PERMISSIONS, in which a
 * line gives a uid and the permissions it holds. The fixture writes a fresh temporary table for
 * each test and deletes it afterwards. One test passes pid and uid directly; the other sets a
 * calling identity on the thread and lets the check pick it up.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>

using namespace android;

namespace {

class PermissionTable : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ahpermXXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
        setenv("ANDROIDHOST_PERMISSIONS", path.c_str(), 1);
        FILE* f = std::fopen(path.c_str(), "w");
        // The lines cover runs of spaces, a tab, comments, a uid word that is not a number and a
        // permission that merely starts with a known name.
        std::fputs("# comment line\n"
                   "10001 android.permission.DUMP   android.permission.INTERNET\n"
                   "10002\tandroid.permission.INTERNET # trailing comment android.permission.DUMP\n"
                   "x10003 android.permission.DUMP\n"
                   "1013 android.permission.DUMPX\n",
                   f);
        std::fclose(f);
    }
    void TearDown() override {
        unlink(path.c_str());
        unsetenv("ANDROIDHOST_PERMISSIONS");
    }
    std::string path;
};

TEST_F(PermissionTable, GrantsWhatTheTableListsForTheUid) {
    // A pid other than our own is needed, because a check for this process succeeds without
    // consulting the grants.
    const pid_t other = getpid() + 1;
    struct Case {
        uid_t uid;
        const char* perm;
        bool granted;
    } cases[] = {
        {10001, "android.permission.DUMP", true},
        {10001, "android.permission.INTERNET", true},
        {10001, "android.permission.CAMERA", false},
        {10002, "android.permission.INTERNET", true},
        {10002, "android.permission.DUMP", false},     // only in the comment
        {10003, "android.permission.DUMP", false},     // malformed uid word
        {1013, "android.permission.DUMP", false},      // whole words only
        {0, "android.permission.ANYTHING", true},      // root
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.uid) + " " + c.perm);
        EXPECT_EQ(checkPermission(String16(c.perm), other, c.uid), c.granted);
    }
    // A call that never left this process needs no grant.
    EXPECT_TRUE(checkPermission(String16("android.permission.CAMERA"), getpid(), 10002));

    unlink(path.c_str());
    // This same uid and permission passed in the loop above. Refusal now shows that a missing
    // table grants nothing and that the earlier answer was not kept.
    EXPECT_FALSE(checkPermission(String16("android.permission.DUMP"), other, 10001));
}

TEST_F(PermissionTable, CallingPermissionUsesTheCurrentCaller) {
    IPCThreadState* self = IPCThreadState::self();
    int32_t pid = 0;
    int32_t uid = 0;
    // No caller has been set yet, so the check sees this process itself and passes.
    EXPECT_TRUE(checkCallingPermission(String16("android.permission.DUMP"), &pid, &uid));
    EXPECT_EQ(pid, getpid());
    self->setCallingIdentity(getpid() + 1, 10002);
    EXPECT_FALSE(checkCallingPermission(String16("android.permission.DUMP"), &pid, &uid));
    // The caller's ids are filled in even when the answer is no.
    EXPECT_EQ(uid, 10002);
    // Clearing makes the process its own caller until the token is handed back, after which uid
    // 10002 is current again.
    const int64_t token = self->clearCallingIdentity();
    EXPECT_EQ(self->getCallingUid(), getuid());
    self->restoreCallingIdentity(token);
    EXPECT_EQ(self->getCallingUid(), 10002u);
    // The identity was set on this thread's state, so it is dropped here to keep it out of later
    // tests.
    self->clearCaller();
}

}  // namespace
