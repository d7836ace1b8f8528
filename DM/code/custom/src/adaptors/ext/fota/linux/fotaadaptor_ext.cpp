// The FOTA porting adaptor: the firmware package in the application's data
// directory, and the platform's restart into its updater. The package is
// downloaded into "package_temp.app" and staged as "package.app"; the
// platform restarts only for a package staged in full, its length being the
// one its descriptor announced.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "CustomUtil.h"
#include "JniAppAdaptor.h"
#include "MHA_ILogger.h"
#include "PDS_FOTAAdaptorExt.h"
#include "PDS_PortingAdaptor.h"
#include "PLang_Status.h"
#include "androidhost/updater.h"

using dmcustom::dataDirPath;

namespace {

const char kTempPackage[] = "package_temp.app";
const char kPackage[] = "package.app";
// The descriptor's size of the package being downloaded, as decimal text.
const char kPackageSize[] = "package_size.txt";

const uint32_t kCanStartDownload = 1015u;
const uint32_t kCanStartUpdate = 1016u;
const uint32_t kUpdateStarted = 1025u;

// The download arrives in blocks of a few KB, and opening and closing the
// file for each costs about as much as writing it. The descriptor is kept
// from one block to the next while it still names the file at the path,
// and dropped before this adaptor removes or renames it. Anything that
// removed or replaced the file since gets a new one: a change of any entry
// on the way to it (the file's, or a folder's above it) shows in a watch of
// the folders, read without waiting before each block; where the folders
// cannot be watched the file at the path is compared with the one held
// (same device and inode). Writes are unbuffered, so a process killed
// mid-download leaves every block it was told was written.
class AppendFile {
public:
    int fdFor(const std::string &path)
    {
        if (fd_ >= 0 && path == path_ && stillNamed(path))
            return fd_;
        drop();
        fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            path_ = path;
            watchPath();
        }
        return fd_;
    }
    void drop()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        path_.clear();
        unwatch();
    }

private:
    // One watch per folder from the root down to the file's, each for the
    // entry of the next step of the path. Only a path that names itself
    // (absolute, no links, no "." or "..") is watched this way: the entries
    // of a link's target would not be seen.
    void watchPath()
    {
        size_t slash = path_.rfind('/');
        if (path_.empty() || path_[0] != '/' || slash == 0 || slash == std::string::npos)
            return;
        char *real = realpath(path_.substr(0, slash).c_str(), nullptr);
        bool plain = real != nullptr && path_.compare(0, slash, real) == 0;
        free(real);
        if (!plain)
            return;
        notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notify_ < 0)
            return;
        const uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                              IN_ONLYDIR | IN_DONT_FOLLOW;
        for (size_t at = 0; at != std::string::npos && at < path_.size();) {
            size_t next = path_.find('/', at + 1);
            std::string folder = at == 0 ? "/" : path_.substr(0, at);
            std::string entry = path_.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            int wd = inotify_add_watch(notify_, folder.c_str(), mask);
            if (wd < 0) {
                unwatch();
                return;
            }
            watched_.push_back({wd, entry});
            at = next;
        }
        // A change between the open and the watches is not in the watches.
        if (!heldIsNamed(path_))
            unwatch();
    }
    void unwatch()
    {
        if (notify_ >= 0)
            close(notify_);
        notify_ = -1;
        watched_.clear();
    }
    bool heldIsNamed(const std::string &path) const
    {
        struct stat held, named;
        return fstat(fd_, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
               held.st_ino == named.st_ino;
    }
    bool stillNamed(const std::string &path)
    {
        if (notify_ < 0)
            return heldIsNamed(path);
        alignas(struct inotify_event) char events[4096];
        for (;;) {
            ssize_t n = read(notify_, events, sizeof events);
            if (n < 0)
                return errno == EAGAIN;
            for (ssize_t at = 0; at < n;) {
                const auto *ev = reinterpret_cast<const struct inotify_event *>(events + at);
                if (changesPath(*ev))
                    return false;
                at += static_cast<ssize_t>(sizeof *ev + ev->len);
            }
        }
    }
    bool changesPath(const struct inotify_event &ev) const
    {
        if ((ev.mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0 || ev.len == 0)
            return true;
        for (const Watched &w : watched_)
            if (w.wd == ev.wd && w.entry == ev.name)
                return true;
        return false;
    }

    struct Watched {
        int wd;
        std::string entry;
    };
    int fd_ = -1;
    std::string path_;
    int notify_ = -1;
    std::vector<Watched> watched_;
};

// The adaptor runs on the DM thread; the lock is for the start of an update
// that a Java thread may make.
std::mutex g_appendLock;
AppendFile g_append;

void dropAppendFile()
{
    std::lock_guard<std::mutex> hold(g_appendLock);
    g_append.drop();
}

bool writeAll(int fd, const uint8_t *bytes, uint32_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<uint32_t>(n);
    }
    return true;
}

bool sizeOf(const std::string &path, uint64_t *out)
{
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *out = static_cast<uint64_t>(st.st_size);
    return true;
}

bool exists(const std::string &path)
{
    uint64_t size = 0;
    return sizeOf(path, &size);
}

bool readExpectedSize(uint64_t *out)
{
    std::string path = dataDirPath(kPackageSize);
    FILE *f = path.empty() ? nullptr : fopen(path.c_str(), "r");
    if (f == nullptr)
        return false;
    char buf[32] = {0};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(buf, &end, 10);
    if (end == buf || errno != 0 || (*end != '\0' && *end != '\n'))
        return false;
    *out = static_cast<uint64_t>(v);
    return true;
}

// The staged package when it is there in full: the download is renamed
// into place when its length is the announced one; one staged before (a
// restart that did not happen) counts when its length is.
bool stageInFull(std::string *staged)
{
    uint64_t expected = 0;
    if (!readExpectedSize(&expected)) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "no package size recorded: update not started");
        return false;
    }
    std::string temp = dataDirPath(kTempPackage);
    std::string package = dataDirPath(kPackage);
    uint64_t size = 0;
    if (sizeOf(temp, &size)) {
        if (size != expected) {
            DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "package holds %" PRIu64 " of %" PRIu64 " bytes: update not started",
                   size, expected);
            return false;
        }
        dropAppendFile();
        if (rename(temp.c_str(), package.c_str()) != 0) {
            DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "package not staged, errno %d", errno);
            return false;
        }
    } else if (!sizeOf(package, &size) || size != expected) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "no package staged: update not started");
        return false;
    }
    *staged = package;
    return true;
}

} // namespace

extern "C" {

uint32_t PDS_FOTAAdaptor_initDownload(void)
{
    std::string temp = dataDirPath(kTempPackage);
    if (exists(temp) && truncate(temp.c_str(), 0) != 0)
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "package_temp.app not truncated, errno %d", errno);
    return 1;
}

uint32_t PDS_FOTAAdaptor_writeDownloadedContent(const uint8_t *bytes, uint32_t length)
{
    std::string temp = dataDirPath(kTempPackage);
    if (temp.empty())
        return 1;
    std::lock_guard<std::mutex> hold(g_appendLock);
    int fd = g_append.fdFor(temp);
    if (fd < 0)
        return 1;
    if (length == 0)
        return 0;
    if (bytes == nullptr || !writeAll(fd, bytes, length)) {
        // The next block starts over with a fresh descriptor.
        g_append.drop();
        return 1;
    }
    return 0;
}

uint32_t PDS_FOTAAdaptor_getDownloadedPkgsize(uint64_t *out)
{
    if (out == nullptr)
        return 1;
    return sizeOf(dataDirPath(kTempPackage), out) ? 0 : 1;
}

uint64_t PDS_FOTAAdaptor_getAvailableSize(void)
{
    std::string dir = dataDirPath("");
    struct statvfs fs;
    if (dir.empty() || statvfs(dir.c_str(), &fs) != 0) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "free space of the package folder unknown, errno %d", errno);
        return 0;
    }
    uint64_t block = fs.f_frsize;
    uint64_t count = fs.f_bavail;
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "block size %" PRIu64 ", free blocks %" PRIu64 ", free bytes %" PRIu64,
           block, count, block * count);
    return block * count;
}

int32_t PDS_FOTAAdaptor_clearDownloadContent(void)
{
    std::string package = dataDirPath(kPackage);
    std::string temp = dataDirPath(kTempPackage);
    dropAppendFile();
    if (exists(package))
        remove(package.c_str());
    if (!exists(temp))
        return 1;
    return remove(temp.c_str()) == 0 ? 0 : 1;
}

void PDS_FOTAAdaptor_downloadComplete(uint32_t) {}

void PDS_FOTAAdaptor_canStartDownload(void)
{
    jniappadaptorHandleAppResp(nullptr, kCanStartDownload, reinterpret_cast<void *>(uintptr_t{1}));
}

void PDS_FOTAAdaptor_canStartUpdate(void)
{
    jniappadaptorHandleAppResp(nullptr, kCanStartUpdate, reinterpret_cast<void *>(uintptr_t{2}));
}

uint32_t PDS_FOTAAdaptor_setExpectedPackageSize(uint64_t size)
{
    std::string path = dataDirPath(kPackageSize);
    FILE *f = path.empty() ? nullptr : fopen(path.c_str(), "w");
    if (f == nullptr)
        return 1;
    bool ok = fprintf(f, "%" PRIu64 "\n", size) > 0;
    if (fclose(f) != 0)
        ok = false;
    return ok ? 0 : 1;
}

uint32_t PDS_FOTAAdaptor_startFotaUpdateEnv(void *env, const PLang_UChar *)
{
    std::string staged;
    if (!stageInFull(&staged))
        return 0;
    // The result the updater leaves must be this run's.
    androidhost_clear_update_result();
    if (androidhost_reboot_to_update(staged.c_str()) != 0) {
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "the platform refused the restart");
        return 0;
    }
    jniappadaptorHandleAppResp(env, kUpdateStarted, nullptr);
    return 1;
}

uint32_t PDS_FOTAAdaptor_startFotaUpdate(const PLang_UChar *path) { return PDS_FOTAAdaptor_startFotaUpdateEnv(nullptr, path); }

uint32_t PDS_FOTAAdaptor_getFotaUpdateStatus(uint32_t *out)
{
    if (out == nullptr)
        return 0;
    char text[16];
    if (androidhost_update_result(text, sizeof text) < 0) {
        // No result: the updater did not run or did not finish.
        DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_ERROR, "no update result: reported as failed");
        *out = 410;
        return 1;
    }
    static const uint32_t kKnown[] = {200, 402, 403, 404, 405, 410};
    *out = 411;
    for (uint32_t code : kKnown) {
        char want[8];
        snprintf(want, sizeof want, "%u", code);
        if (strncasecmp(text, want, 3) == 0)
            *out = code;
    }
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "update result %s: %u", text, *out);
    return 1;
}

uint32_t PDS_FOTAAdaptor_resetFOTAUpdateStatus(void)
{
    androidhost_clear_update_result();
    DM_LOG(MHA_MODULE_FOTA, MHA_LEVEL_FLOW, "Reset the FOTA status=%d", 0);
    return 1;
}

} // extern "C"
