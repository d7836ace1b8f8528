/*
 * Decides whether a uid holds a permission by scanning a text table. checkCallingPermission takes
 * the caller's pid and uid from the thread's call state and hands them to checkPermission, which
 * settles the exempt cases before tableGrants opens the table. The table is read anew for each
 * look-up, so an edit counts from the next check.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <androidhost/devpath.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>

namespace android {

namespace {

std::string permissionTable() {
    const char* env = std::getenv("ANDROIDHOST_PERMISSIONS");
    if (env != nullptr && *env != '\0') return env;
    return androidhost::devicePath("/system/etc/permissions.table");
}

bool parseUid(const std::string& word, uid_t* uid) {
    // Ten digits is the length of 4294967295, the largest value accepted below. Signs and blanks
    // fail the digit test, and uid is set only on success.
    if (word.empty() || word.size() > 10) return false;
    unsigned long v = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v > 0xFFFFFFFFul) return false;
    *uid = static_cast<uid_t>(v);
    return true;
}

// Whether the table grants perm to uid. A missing table grants nothing.
bool tableGrants(const std::string& perm, uid_t uid) {
    FILE* f = std::fopen(permissionTable().c_str(), "re");
    if (f == nullptr) return false;
    bool granted = false;
    char* line = nullptr;
    size_t cap = 0;
    while (!granted && getline(&line, &cap, f) > 0) {
        char* hash = std::strchr(line, '#');
        // Cutting at the hash drops comments, so a name behind it grants nothing.
        if (hash != nullptr) *hash = '\0';
        char* save = nullptr;
        char* word = strtok_r(line, " \t\r\n", &save);
        uid_t lineUid;
        // Other lines are skipped, not ended on: a uid may have several lines. For uid 1000, "1000
        // a b" grants exactly a and b.
        if (word == nullptr || !parseUid(word, &lineUid) || lineUid != uid) continue;
        while ((word = strtok_r(nullptr, " \t\r\n", &save)) != nullptr) {
            if (perm == word) {
                granted = true;
                break;
            }
        }
    }
    std::free(line);
    std::fclose(f);
    return granted;
}

}  // namespace

bool checkPermission(const String16& permission, pid_t pid, uid_t uid) {
    // A call that never left this process, and root, need no grant.
    if (pid == getpid() || uid == 0) return true;
    return tableGrants(String8(permission).string(), uid);
}

bool checkCallingPermission(const String16& permission, int32_t* outPid, int32_t* outUid) {
    IPCThreadState* ipc = IPCThreadState::self();
    const pid_t pid = ipc->getCallingPid();
    const uid_t uid = ipc->getCallingUid();
    // The caller's ids are handed out before the check, so they are filled in on a refusal too.
    if (outPid != nullptr) *outPid = static_cast<int32_t>(pid);
    if (outUid != nullptr) *outUid = static_cast<int32_t>(uid);
    return checkPermission(permission, pid, uid);
}

bool checkCallingPermission(const String16& permission) { return checkCallingPermission(permission, nullptr, nullptr); }

}  // namespace android
