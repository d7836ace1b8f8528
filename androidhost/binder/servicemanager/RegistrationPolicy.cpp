/*
 * Decides whether a uid may take a service name. The first rule that applies settles it: root, the
 * lines of the table file, the built-in list, else yes. Nothing is kept between calls, so an edit
 * to the table counts from the next registration.
 */
#include "RegistrationPolicy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <androidhost/devpath.h>

namespace android {

namespace {

constexpr uid_t kRootUid = 0;
constexpr uid_t kSystemUid = 1000;

struct BuiltIn {
    const char* name;
    uid_t uids[2];
};
const BuiltIn kBuiltIn[] = {
    {"MiscAgent", {kRootUid, kSystemUid}},
    {"drm.drmManager", {kRootUid, kSystemUid}},
};

// The uids the table gives name; false when the table does not list it.
bool tableEntry(const std::string& name, std::set<uid_t>* uids) {
    FILE* f = std::fopen(registrationPolicyTable().c_str(), "re");
    if (f == nullptr) return false;
    bool listed = false;
    char* line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, f) > 0) {
        if (char* hash = std::strchr(line, '#')) *hash = '\0';
        char* save = nullptr;
        const char* word = strtok_r(line, " \t\r\n", &save);
        if (word == nullptr || name != word) continue;
        // Set before any uid is read, so a line with the name alone leaves it to root. Several
        // lines for one name add up.
        listed = true;
        while ((word = strtok_r(nullptr, " \t\r\n", &save)) != nullptr) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(word, &end, 10);
            // A word that is not a uid grants nothing.
            if (end != word && *end == '\0' && word[0] != '-' && v <= 0xFFFFFFFFul) uids->insert(static_cast<uid_t>(v));
        }
    }
    std::free(line);
    std::fclose(f);
    return listed;
}

}  // namespace

std::string registrationPolicyTable() {
    const char* env = std::getenv("ANDROIDHOST_SERVICE_POLICY");
    if (env != nullptr && *env != '\0') return env;
    return androidhost::devicePath("/system/etc/services.table");
}

bool registrationAllowed(const std::string& name, uid_t uid) {
    if (uid == kRootUid) return true;
    std::set<uid_t> uids;
    // A listed name never reaches the built-in rule: with the line "MiscAgent 1013", uid 1000 is
    // refused although kBuiltIn has it.
    if (tableEntry(name, &uids)) return uids.count(uid) != 0;
    for (const BuiltIn& b : kBuiltIn) {
        if (name == b.name) return uid == b.uids[0] || uid == b.uids[1];
    }
    return true;
}

}  // namespace android
