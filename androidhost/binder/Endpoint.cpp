// The socket this process is reached on, the runtime folder it lives in, and
// the service manager's place there.
#include "Runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <dirent.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <android/log.h>

namespace android {
namespace binder_host {

namespace {

// How often the serving threads look at frame deadlines and a paused
// listener.
constexpr long kTickMs = 100;

// Creates the folder and the parents it lacks. Parents are made 0755 and
// never opened to others: a folder every uid may write to would let anyone
// plant names (a device, a link) beside what the system keeps there. The
// runtime folder itself, when this process makes it, is open to every uid
// (sticky, as /tmp) so that clients of any uid can host their endpoint.
bool makeFolder(const std::string& dir, bool leaf) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (!makeFolder(dir.substr(0, slash), false)) return false;
    }
    if (::mkdir(dir.c_str(), 0755) != 0) return errno == EEXIST;
    if (leaf) ::chmod(dir.c_str(), 01777);
    return true;
}

// An endpoint name this runtime makes: "p<pid>-<16 hex digits>", possibly
// with ".new" while it is being set up. Answers the pid, or -1.
pid_t endpointOwner(const char* name) {
    if (name[0] != 'p') return -1;
    char* end = nullptr;
    const long pid = std::strtol(name + 1, &end, 10);
    if (end == name + 1 || *end != '-' || pid <= 0) return -1;
    const char* hex = end + 1;
    size_t n = 0;
    while (std::isxdigit(static_cast<unsigned char>(hex[n]))) ++n;
    if (n != 16 || (hex[n] != '\0' && std::strcmp(hex + n, ".new") != 0)) return -1;
    return static_cast<pid_t>(pid);
}

}  // namespace

std::string Runtime::pathFor(const std::string& name) const {
    if (name == kContextManagerName) return mDir + "/" + kManagerFolder + "/" + name;
    return mDir + "/" + name;
}

void Runtime::removeStaleEndpoints() {
    // Sockets of processes that died without removing theirs. A process
    // that is gone cannot come back under the name; a live one (or one whose
    // pid was reused) keeps its socket.
    DIR* d = ::opendir(mDir.c_str());
    if (d == nullptr) return;
    while (struct dirent* e = ::readdir(d)) {
        const pid_t pid = endpointOwner(e->d_name);
        if (pid < 0 || pid == mPid || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        const std::string path = mDir + "/" + e->d_name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
    }
    ::closedir(d);
}

status_t Runtime::bindEndpointLocked(const std::string& name, const std::string& path) {
    // The socket is made under a passing name and renamed once it listens,
    // so that whoever finds the name can connect.
    struct sockaddr_un addr;
    const std::string temp = path + ".new";
    if (!fillAddress(temp, &addr)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "runtime folder path too long: %s", path.c_str());
        return BAD_VALUE;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -errno;
    ::unlink(temp.c_str());
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(temp.c_str(), 0666) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot listen on %s: %s", path.c_str(), std::strerror(e));
        return -e;
    }
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (ep < 0 || timer < 0) {
        const int e = errno;
        if (ep >= 0) ::close(ep);
        if (timer >= 0) ::close(timer);
        ::close(fd);
        ::unlink(path.c_str());
        return -e;
    }
    struct itimerspec its;
    std::memset(&its, 0, sizeof its);
    its.it_interval.tv_nsec = kTickMs * 1000000;
    its.it_value.tv_nsec = kTickMs * 1000000;
    ::timerfd_settime(timer, 0, &its, nullptr);
    mListenFd = fd;
    mEpollFd = ep;
    mTimerFd = timer;
    arm(EPOLL_CTL_ADD, fd, nullptr, EPOLLIN);
    arm(EPOLL_CTL_ADD, timer, &mTimerFd, EPOLLIN);
    mEndpoint = name;
    return NO_ERROR;
}

status_t Runtime::ensureEndpointLocked() {
    if (!mEndpoint.empty()) return NO_ERROR;
    if (!makeFolder(mDir, true)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot create runtime folder %s: %s", mDir.c_str(),
                            std::strerror(errno));
        return errno != 0 ? -errno : UNKNOWN_ERROR;
    }
    removeStaleEndpoints();
    char name[48];
    std::snprintf(name, sizeof name, "p%d-%016llx", static_cast<int>(mPid),
                  static_cast<unsigned long long>(randomToken()));
    const status_t err = bindEndpointLocked(name, pathFor(name));
    if (err == NO_ERROR) {
        static std::atomic<bool> cleanupInstalled{false};
        if (!cleanupInstalled.exchange(true)) {
            std::atexit([] {
                Runtime& r = Runtime::get();
                if (r.mPid == getpid() && !r.mEndpoint.empty()) ::unlink(r.pathFor(r.mEndpoint).c_str());
            });
        }
    }
    return err;
}

status_t Runtime::becomeContextManager(const sp<IBinder>& manager) {
    if (manager == nullptr) return BAD_VALUE;
    std::lock_guard<std::mutex> g(mLock);
    if (!mEndpoint.empty()) return INVALID_OPERATION;
    if (!makeFolder(mDir, true)) return -errno;

    // The manager's folder must be this uid's alone: whoever can write there
    // could put a socket of its own in the manager's place. One made by
    // another uid (a squatter, while no manager ran) is moved aside.
    const uid_t me = geteuid();
    const std::string folder = mDir + "/" + kManagerFolder;
    struct stat st;
    if (::lstat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode) || st.st_uid != me) {
            const std::string aside = folder + ".foreign-" + std::to_string(randomToken() & 0xFFFFFFu);
            if (::rename(folder.c_str(), aside.c_str()) != 0) {
                __android_log_print(ANDROID_LOG_ERROR, kTag, "%s belongs to uid %u and cannot be moved aside",
                                    folder.c_str(), static_cast<unsigned>(st.st_uid));
                return PERMISSION_DENIED;
            }
            __android_log_print(ANDROID_LOG_WARN, kTag, "%s belonged to uid %u: moved to %s", folder.c_str(),
                                static_cast<unsigned>(st.st_uid), aside.c_str());
        } else if ((st.st_mode & 022) != 0) {
            ::chmod(folder.c_str(), 0755);
        }
    }
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return -errno;
    // Whoever got there between the move and the mkdir has made it theirs.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me || (st.st_mode & 022) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s is not this uid's own folder", folder.c_str());
        return PERMISSION_DENIED;
    }

    const std::string path = pathFor(kContextManagerName);
    struct sockaddr_un addr;
    if (!fillAddress(path, &addr)) return BAD_VALUE;
    // A live manager answers a connect; a stale socket file does not.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe >= 0) {
        const int rc = ::connect(probe, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
        const int e = errno;
        ::close(probe);
        if (rc == 0 || e == EAGAIN) return ALREADY_EXISTS;
    }
    ::unlink(path.c_str());
    removeStaleEndpoints();
    const status_t err = bindEndpointLocked(kContextManagerName, path);
    if (err != NO_ERROR) return err;
    mContextManager = true;
    mExported[0] = manager;
    mTokens[manager.get()] = 0;
    return NO_ERROR;
}

}  // namespace binder_host
}  // namespace android
