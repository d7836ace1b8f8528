/*
 * Scans the properties file from the start on each lookup. Nothing is cached, so an edit to the
 * file or a changed environment variable shows at the next call. Both a found value and the
 * caller's default leave through copyOut, which bounds and terminates them.
 */
#include <cutils/properties.h>

#include <androidhost/devpath.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string propertyFile() {
    const char* env = std::getenv("ANDROIDHOST_PROPERTIES");
    if (env != nullptr && *env != '\0') {
        return env;
    }
    return androidhost::devicePath("/system/build.prop");
}

std::string trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

// Looks key up in the file; the last matching line wins.
bool lookup(const char* key, std::string& out) {
    FILE* f = std::fopen(propertyFile().c_str(), "re");
    if (f == nullptr) {
        return false;
    }
    bool found = false;
    std::string line;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
        line += buf;
        // fgets delivers at most 511 bytes at a time, so a piece without its newline stays in line
        // and the next piece is appended to it.
        if (line.empty() || (line.back() != '\n' && !std::feof(f))) {
            continue;  // the rest of a long line follows
        }
        const std::string l = trim(line);
        line.clear();
        if (l.empty() || l[0] == '#') continue;
        // The first '=' splits, so a value may hold more of them: "a = b=c" gives key "a" and
        // value "b=c".
        const size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        if (trim(l.substr(0, eq)) == key) {
            out = trim(l.substr(eq + 1));
            found = true;
        }
    }
    std::fclose(f);
    return found;
}

// A 120-byte text is stored as 91 bytes plus the NUL and 91 is returned, so the result does not
// reveal the cut.
int copyOut(char* value, const char* text, size_t len) {
    if (len > PROPERTY_VALUE_MAX - 1) len = PROPERTY_VALUE_MAX - 1;
    std::memcpy(value, text, len);
    value[len] = '\0';
    return static_cast<int>(len);
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    if (value == nullptr) {
        return -1;
    }
    std::string found;
    // An empty value counts as unset: a last line "key=" yields the default even after an earlier
    // non-empty one.
    if (key != nullptr && *key != '\0' && lookup(key, found) && !found.empty()) {
        return copyOut(value, found.data(), found.size());
    }
    if (default_value != nullptr) {
        return copyOut(value, default_value, std::strlen(default_value));
    }
    value[0] = '\0';
    return 0;
}
