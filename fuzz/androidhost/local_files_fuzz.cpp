// Files a daemon reads from the system image: the permission table and the
// property file. The first byte picks the file; up to the first newline the
// rest is the question (a uid and a permission, or a property key), the
// remainder is the file as it lies on disk.
//
// Holds: root is always granted; a grant names a permission that is in the
// table; a table whose first line is "<uid> <permission>" grants it. A
// property value is terminated, cut to 91 bytes, and (unless it is the
// default) text of the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <binder/IServiceManager.h>
#include <cutils/properties.h>

#include "FuzzScratch.h"

using namespace android;

namespace {

bool isWord(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c <= ' ' || c >= 0x7F || c == '#') return false;
    }
    return true;
}

void permissions(const std::string& question, const std::string& table, const std::string& path) {
    const size_t space = question.find(' ');
    if (space == std::string::npos) return;
    const std::string uidText = question.substr(0, space);
    const std::string perm = question.substr(space + 1);
    if (uidText.empty() || uidText.size() > 10 || uidText.find_first_not_of("0123456789") != std::string::npos ||
        std::strtoull(uidText.c_str(), nullptr, 10) > 0xFFFFFFFFull || !isWord(perm)) {
        return;
    }
    const uid_t uid = static_cast<uid_t>(std::strtoull(uidText.c_str(), nullptr, 10));
    if (!fuzz::writeFile(path, table.data(), table.size())) std::abort();
    const bool granted = checkPermission(String16(perm.c_str()), getpid() + 1, uid);
    if (uid == 0 && !granted) std::abort();
    if (uid != 0 && granted && table.find(perm) == std::string::npos) std::abort();
    if (table.compare(0, question.size() + 1, question + "\n") == 0 && !granted) std::abort();
}

void properties(const std::string& key, const std::string& file, const std::string& path) {
    if (key.empty() || key.find('\0') != std::string::npos) return;
    if (!fuzz::writeFile(path, file.data(), file.size())) std::abort();
    char value[PROPERTY_VALUE_MAX + 8];
    std::memset(value, 'x', sizeof value);
    const int n = property_get(key.c_str(), value, "(default)");
    if (n < 0 || n > PROPERTY_VALUE_MAX - 1 || value[n] != '\0' || std::strlen(value) != static_cast<size_t>(n)) {
        std::abort();
    }
    // (A line with a zero byte in it is read only up to that byte.)
    if (std::strcmp(value, "(default)") != 0 && file.find('\0') == std::string::npos &&
        file.find(value) == std::string::npos) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string table = fuzz::scratchPath("permissions.table");
    static const std::string props = fuzz::scratchPath("build.prop");
    static const bool ready = [] {
        setenv("ANDROIDHOST_PERMISSIONS", table.c_str(), 1);
        setenv("ANDROIDHOST_PROPERTIES", props.c_str(), 1);
        return true;
    }();
    (void)ready;
    if (size < 2) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t nl = text.find('\n');
    if (nl == std::string::npos) return 0;
    const std::string question = text.substr(0, nl);
    const std::string file = text.substr(nl + 1);
    if (data[0] & 1)
        properties(question, file, props);
    else
        permissions(question, file, table);
    return 0;
}
