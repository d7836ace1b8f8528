/*
 * Saves and loads the calibration of both formations as text, one "key = value" line per number.
 * writeAll and readAll walk the same keys in the same order, and loading compares each key with
 * the one expected, so the order is part of the format. Saving writes a temporary file, syncs it
 * and renames it over the old one. SaveParameters and LoadParameters do this for the fixed
 * settings path, while the variants that take a path work on any file.
 */
#include "settings/Settings.h"

#include <android/log.h>
#include <androidhost/devpath.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "daemon/ChipProfile.h"

const char kSettingsFile[] = "/data/misc/qmvd/qmvd_set.txt";

namespace {

// Includes the terminating zero and must stay one above the %63s in readLine.
constexpr size_t kKeySize = 64;

void failed(const char* op) {
    if (CompassIs7163()) __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, "%s: failed.", op);
}

// The format has to contain exactly one %s, which receives op.
void stdout7163(const char* fmt, const char* op) {
    if (CompassIs7163()) std::printf(fmt, op);
}

// The format must take one int. HSUC_HO_FORM%d with form 1 gives HSUC_HO_FORM1, and componentKey
// then makes HSUC_HO_FORM1.x of it.
void stemKey(char key[kKeySize], const char* stemFormat, int form) {
    std::snprintf(key, kKeySize, stemFormat, form);
}

void componentKey(char out[kKeySize], const char* stem, char axis) {
    std::snprintf(out, kKeySize, "%s.%c", stem, axis);
}

}  // namespace

int16_t SaveInt16(FILE* file, const char* key, int16_t value) {
    // Output is buffered, so a full disk may show up only at the flush in SaveParametersTo, not
    // here.
    if (std::fprintf(file, "%s = %d\n", key, static_cast<int>(value)) < 0) {
        if (CompassIs7163())
            __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, "%s: printf (%s) error.", "SaveInt16", key);
        return 0;
    }
    return 1;
}

int16_t SaveInt32(FILE* file, const char* key, int32_t value) {
    if (std::fprintf(file, "%s = %" PRId32 "\n", key, value) < 0) {
        if (CompassIs7163())
            __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, "%s: printf (%s) error.", "SaveInt32", key);
        return 0;
    }
    return 1;
}

namespace {

// The three lines stem.x, stem.y, stem.z through one of the line functions;
// stops at the first failure.
template <typename T, typename Fn>
int16_t eachComponent(FILE* file, const char* stem, T v[3], Fn line) {
    // T is const when saving and plain when loading, which lets the load functions take each
    // element by reference and fill it. If a load fails at the second component, the first has
    // already been changed.
    static const char kAxes[3] = {'x', 'y', 'z'};
    char key[kKeySize];
    for (int i = 0; i < 3; ++i) {
        componentKey(key, stem, kAxes[i]);
        if (!line(file, key, v[i])) return 0;
    }
    return 1;
}

}  // namespace

int16_t SaveInt16Vector(FILE* file, const char* stem, const int16_t v[3]) {
    return eachComponent(file, stem, v, [](FILE* f, const char* k, int16_t x) { return SaveInt16(f, k, x); });
}

int16_t SaveInt32Vector(FILE* file, const char* stem, const int32_t v[3]) {
    return eachComponent(file, stem, v, [](FILE* f, const char* k, int32_t x) { return SaveInt32(f, k, x); });
}

namespace {

// The value is taken as the text of at most the chip's field width (11 or 6
// characters, as "%11d" / "%6d" would) and converted with a range check: a
// number beyond the int range is a corrupt file, not a wrapped value.
bool readLine(FILE* file, char key[kKeySize], int* value) {
    // Room for the widest field, 11 characters, and the terminating zero.
    char text[16];
    // The widths fit the longest values, -2147483648 with 11 characters and -32768 with 6. Digits
    // beyond the width stay in the stream and become part of the next key, which then fails its
    // comparison.
    const char* format = CompassProfile().settingsValueWidth == 11 ? "%63s = %11[-+0123456789]"
                                                                   : "%63s = %6[-+0123456789]";
    // A file that ends early yields fewer than two fields and is refused here.
    if (std::fscanf(file, format, key, text) != 2) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    // The scan set also lets through text such as 1-2 or --5. strtoll stops early on the first and
    // converts nothing of the second, and the tests on end refuse both. An 11-digit 99999999999
    // fails the int range.
    if (end == text || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}

}  // namespace

// Reads the next line and accepts it only under the expected key, so a missing, extra or reordered
// line makes the load fail. The output is written only on success.
int16_t LoadInt(FILE* file, const char* key, int* value) {
    char read[kKeySize];
    int v = 0;
    if (!readLine(file, read, &v)) {
        if (CompassIs7163()) __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, "%s: scanf error.", "LoadInt");
        return 0;
    }
    if (std::strncmp(read, key, kKeySize) != 0) {
        if (CompassIs7163())
            __android_log_print(ANDROID_LOG_ERROR, kCompassLogTag, "%s: strncmp (%s) error.", "LoadInt", key);
        return 0;
    }
    *value = v;
    return 1;
}

int16_t LoadInt16(FILE* file, const char* key, int16_t* value) {
    int v;
    if (!LoadInt(file, key, &v)) return 0;
    *value = static_cast<int16_t>(v);
    return 1;
}

int16_t LoadInt32(FILE* file, const char* key, int32_t* value) {
    int v;
    if (!LoadInt(file, key, &v)) return 0;
    *value = static_cast<int32_t>(v);
    return 1;
}

int16_t LoadInt16Vector(FILE* file, const char* stem, int16_t v[3]) {
    return eachComponent(file, stem, v, [](FILE* f, const char* k, int16_t& x) { return LoadInt16(f, k, &x); });
}

int16_t LoadInt32Vector(FILE* file, const char* stem, int32_t v[3]) {
    return eachComponent(file, stem, v, [](FILE* f, const char* k, int32_t& x) { return LoadInt32(f, k, &x); });
}

namespace {

// readAll must mirror any change of keys or their order made here, or saved files can no longer be
// loaded.
bool writeAll(FILE* f, const CompassParameterBlock* b) {
    char key[kKeySize];
    // Chips without a base in their settings write no HBASE lines, so a file from one kind of chip
    // does not load on the other.
    bool base = CompassProfile().settingsHaveBase;
    for (int form = 0; form < 2; ++form) {
        stemKey(key, "HSUC_HDST_FORM%d", form);
        if (!SaveInt16(f, key, static_cast<int16_t>(b->hdst_form[form]))) return false;
        stemKey(key, "HSUC_HO_FORM%d", form);
        if (!SaveInt16Vector(f, key, b->ho_form[form])) return false;
        stemKey(key, "HFLUCV_HREF_FORM%d", form);
        if (!SaveInt16Vector(f, key, b->href_form[form])) return false;
        if (base) {
            stemKey(key, "HSUC_HBASE_FORM%d", form);
            if (!SaveInt32Vector(f, key, b->hbase_form[form])) return false;
        }
    }
    return true;
}

// Fills the block as it goes. When a later line fails, the values read before it stay in the
// block, so after a false result the caller cannot count on the old calibration being intact.
bool readAll(FILE* f, CompassParameterBlock* b) {
    char key[kKeySize];
    bool base = CompassProfile().settingsHaveBase;
    for (int form = 0; form < 2; ++form) {
        int16_t hdst = 0;
        stemKey(key, "HSUC_HDST_FORM%d", form);
        if (!LoadInt16(f, key, &hdst)) return false;
        b->hdst_form[form] = hdst;
        stemKey(key, "HSUC_HO_FORM%d", form);
        if (!LoadInt16Vector(f, key, b->ho_form[form])) return false;
        stemKey(key, "HFLUCV_HREF_FORM%d", form);
        if (!LoadInt16Vector(f, key, b->href_form[form])) return false;
        if (base) {
            stemKey(key, "HSUC_HBASE_FORM%d", form);
            if (!LoadInt32Vector(f, key, b->hbase_form[form])) return false;
        }
    }
    return true;
}

std::string tempPath(const char* path) { return std::string(path) + ".tmp"; }

// Makes a finished rename survive a power cut.
void syncFolder(const char* path) {
    std::string dir(path);
    size_t slash = dir.rfind('/');
    // The folder of /data/x.txt is /data, that of /x.txt is / and that of a bare x.txt is the
    // current folder.
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is passed over, as the rename has already taken place and the
    // save counts as done.
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

// The new contents go to a temporary file of one fixed name beside the old
// one, which is replaced only once every line is written and the file is
// closed: a failed or interrupted save leaves the previous calibration in
// place, and a temporary file left by a killed save is reused by the next
// save or removed at the next start.
int16_t SaveParametersTo(const char* path, CompassParameterBlock* block) {
    // The temporary file lies in the same folder because rename replaces a file in one step only
    // within one file system.
    std::string tmp = tempPath(path);
    // O_TRUNC empties a file left by an earlier save, so no old lines can follow the new ones.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (f == nullptr) {
        // If fdopen failed, the descriptor is still open and the file already exists, so both are
        // cleaned up here.
        if (fd >= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
        }
        stdout7163("%s Setting file open error.\n", "SaveParameters");
        return 0;
    }
    bool ok = writeAll(f, block);
    // The data must reach the disk before the rename; otherwise a power cut could leave the final
    // name on an empty or partial file.
    if (ok && (std::fflush(f) != 0 || ::fsync(::fileno(f)) != 0)) ok = false;
    // Closed after a failed write as well, so the stream is released on each path.
    if (std::fclose(f) != 0) {
        ::unlink(tmp.c_str());
        stdout7163("%s Setting file close error.\n", "SaveParameters");
        failed("SaveParameters");
        return 0;
    }
    if (!ok || std::rename(tmp.c_str(), path) != 0) {
        ::unlink(tmp.c_str());
        failed("SaveParameters");
        return 0;
    }
    syncFolder(path);
    return 1;
}

// The result is ignored, since having no temporary file is the normal case.
void RemoveSettingsTemporaryFrom(const char* path) { ::unlink(tempPath(path).c_str()); }

void RemoveSettingsTemporary() { RemoveSettingsTemporaryFrom(androidhost::devicePath(kSettingsFile).c_str()); }

// Returns 1 only if all expected lines were read. The file is closed before the outcome of readAll
// is looked at, so a bad file does not leave it open.
int16_t LoadParametersFrom(const char* path, CompassParameterBlock* block) {
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) {
        stdout7163("%s Setting file open error.\n", "LoadParameters");
        return 0;
    }
    bool ok = readAll(f, block);
    if (std::fclose(f) != 0) {
        stdout7163("%s Setting file close error.\n", "LoadParameters");
        failed("LoadParameters");
        return 0;
    }
    if (!ok) {
        failed("LoadParameters");
        return 0;
    }
    return 1;
}

int16_t SaveParameters(CompassParameterBlock* block) {
    return SaveParametersTo(androidhost::devicePath(kSettingsFile).c_str(), block);
}

int16_t LoadParameters(CompassParameterBlock* block) {
    return LoadParametersFrom(androidhost::devicePath(kSettingsFile).c_str(), block);
}
