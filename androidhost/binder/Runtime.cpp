/*
 * Keeps the tables that turn binder objects into wire names, an endpoint plus a 64-bit token, and
 * back, and puts the process-wide and per-thread calls of ProcessState and IPCThreadState on top
 * of them. An object on its way out gets a token in exportBinder; a name on its way in goes
 * through resolve, which yields the local object or a shared proxy. The tables are touched only
 * under mLock, which is not recursive, so calls that take it themselves are made after it is let
 * go. Caller identity and call timeout live in a thread-local IPCThreadState and need no lock.
 */
#include "Runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/epoll.h>
#include <sys/random.h>
#include <unistd.h>

#include <androidhost/devpath.h>
#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>

#if defined(__SANITIZE_THREAD__)
#define ANDROIDHOST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The feature test is nested because a preprocessor without __has_feature could not parse the
// call, even behind a defined() check on the same line.
#define ANDROIDHOST_TSAN 1
#endif
#endif
#ifdef ANDROIDHOST_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

namespace android {
namespace binder_host {

const char* const kTag = "binder";

namespace {

std::string runtimeDirectory() {
    const char* env = std::getenv("ANDROIDHOST_BINDER_DIR");
    if (env != nullptr && *env != '\0') return env;
    return androidhost::devicePath("/dev/socket/binder");
}

// A number from the environment, or def when unset or not a number.
int64_t setting(const char* name, int64_t def) {
    const char* env = std::getenv(name);
    if (env == nullptr || *env == '\0') return def;
    char* end = nullptr;
    const long long v = std::strtoll(env, &end, 10);
    // The whole string must be a number: "250" gives 250, while "250ms" and "-1" give def. Zero
    // passes, and some settings use it to mean no limit.
    if (end == env || *end != '\0' || v < 0) return def;
    return v;
}

}  // namespace

uint64_t randomToken() {
    uint64_t t = 0;
    // Zero is never handed out: it is the token of the context object, which contextObject looks
    // up as mExported[0].
    while (t == 0) {
        if (getrandom(&t, sizeof t, 0) != static_cast<ssize_t>(sizeof t)) {
            // Without the kernel's generator, fall back to something unique.
            static std::atomic<uint64_t> counter{1};
            t = (static_cast<uint64_t>(getpid()) << 32) ^ counter.fetch_add(1) ^ reinterpret_cast<uintptr_t>(&t);
        }
    }
    return t;
}

bool fillAddress(const std::string& path, struct sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // The terminating NUL must fit too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 fail. On failure the address is left with an empty path.
    if (path.size() + 1 > sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

#ifdef ANDROIDHOST_TSAN
// The kernel orders what one thread did before arming a descriptor and what
// the thread woken for it does after; the sanitizer cannot see through epoll.
void handOver(void* object) { __tsan_release(object); }
void takeOver(void* object) { __tsan_acquire(object); }
// Arming reads the descriptor, and the thread woken for it may close it at
// once: epoll orders the two, which the sanitizer's model of epoll_ctl does
// not know for a re-arm.
void armUnseen(int epfd, int op, int fd, struct epoll_event* ev) {
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    ::epoll_ctl(epfd, op, fd, ev);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
}
#else
void handOver(void*) {}
void takeOver(void*) {}
void armUnseen(int epfd, int op, int fd, struct epoll_event* ev) { ::epoll_ctl(epfd, op, fd, ev); }
#endif

Runtime::Runtime()
    : mDir(runtimeDirectory()),
      mPid(getpid()),
      mCallTimeoutMs(setting("ANDROIDHOST_BINDER_CALL_TIMEOUT_MS", 30000)),
      mFrameTimeoutMs(setting("ANDROIDHOST_BINDER_FRAME_TIMEOUT_MS", 10000)),
      mManagerUid(static_cast<uid_t>(setting("ANDROIDHOST_SERVICEMANAGER_UID", 0))) {}

std::string Runtime::endpointName() {
    std::lock_guard<std::mutex> g(mLock);
    return mEndpoint;
}

status_t Runtime::exportBinder(const sp<IBinder>& local, pid_t recipient, std::string* endpoint, uint64_t* token) {
    bool startPool = false;
    {
        std::lock_guard<std::mutex> g(mLock);
        const status_t err = ensureEndpointLocked();
        if (err != NO_ERROR) return err;
        *endpoint = mEndpoint;
        // An object already in the table keeps its token, so a peer that receives it twice sees
        // the same name and finds the same proxy.
        auto it = mTokens.find(local.get());
        if (it != mTokens.end()) {
            *token = it->second;
        } else {
            uint64_t t;
            do {
                t = randomToken();
            } while (mExported.count(t) != 0);
            // This strong reference keeps the object's address from being reused, which is what
            // makes the raw pointer a valid key in mTokens. The two entries must come and go
            // together, as in handleRelease.
            mExported[t] = local;
            mTokens[local.get()] = t;
            *token = t;
        }
        // Counts one reference per export: an object sent twice to pid 500 stands at 2, and stays
        // exported until that process has given back both. This process itself, or a recipient of
        // zero or less, is not counted.
        if (recipient > 0 && recipient != mPid) ++mHolders[*token][recipient];
        // Only read here, since startThreadPool takes mLock itself and would deadlock inside this
        // block. Two threads may both see false; startThreadPool checks the flag again.
        startPool = !mPoolStarted;
    }
    // Someone else may now call this object: make sure a thread serves.
    if (startPool) startThreadPool();
    return NO_ERROR;
}

sp<IBinder> Runtime::resolve(const std::string& endpoint, uint64_t token, bool received) {
    // Declared before the lock: should this be the last reference, the
    // proxy's destructor (which takes the lock) runs after it is released.
    sp<BpBinder> existing;
    std::lock_guard<std::mutex> g(mLock);
    if (!mEndpoint.empty() && endpoint == mEndpoint) {
        // One of ours came back: the object itself, no transaction needed.
        auto it = mExported.find(token);
        return it != mExported.end() ? it->second : nullptr;
    }
    const auto key = std::make_pair(endpoint, token);
    auto it = mProxies.find(key);
    if (it != mProxies.end()) {
        existing = it->second.promote();
        // A dead proxy is still returned for an ordinary endpoint. The manager's name is fixed, so
        // a dead proxy for it is replaced, or a restarted manager would stay out of reach.
        if (existing != nullptr && (existing->isBinderAlive() || endpoint != kContextManagerName)) {
            // Every received reference adds one here, to match the one the sender counted in
            // mHolders when it exported the object.
            if (received) existing->mReceived.fetch_add(1);
            return existing;
        }
    }
    sp<BpBinder> proxy = new BpBinder(endpoint, token);
    if (received) proxy->mReceived.store(1);
    // This may overwrite the entry of an older proxy that is dead or being destroyed; forgetProxy
    // allows for that.
    mProxies[key] = proxy;
    return proxy;
}

sp<IBinder> Runtime::contextObject() {
    {
        std::lock_guard<std::mutex> g(mLock);
        // The manager's own process gets the object itself. Otherwise the block ends first,
        // because resolve locks mLock again.
        if (mContextManager) return mExported[0];
    }
    return resolve(kContextManagerName, 0);
}

void Runtime::forgetProxy(BpBinder* proxy) {
    std::lock_guard<std::mutex> g(mLock);
    auto it = mProxies.find(std::make_pair(proxy->endpoint(), proxy->token()));
    // The pointer is compared because a newer proxy may have taken this key, and its entry must
    // survive the old one's end. unsafe_get is enough: the pointer is only compared, not used.
    if (it != mProxies.end() && it->second.unsafe_get() == proxy) mProxies.erase(it);
}

}  // namespace binder_host

// ---- ProcessState and IPCThreadState ------------------------------------------

using binder_host::Runtime;

ProcessState::ProcessState() = default;
ProcessState::~ProcessState() = default;

sp<ProcessState> ProcessState::self() {
    static ProcessState* const gProcess = [] {
        ProcessState* p = new ProcessState();
        p->incStrong(p);  // lives as long as the process
        return p;
    }();
    Runtime::get();
    return gProcess;
}

sp<IBinder> ProcessState::getContextObject(const sp<IBinder>&) { return Runtime::get().contextObject(); }
void ProcessState::startThreadPool() { Runtime::get().startThreadPool(); }
// Zero is taken as 1. The pool loop adds threads while fewer than the maximum plus one exist, the
// extra one being for a joined main thread.
status_t ProcessState::setThreadPoolMaxThreadCount(size_t maxThreads) { return Runtime::get().setMaxThreads(maxThreads); }
void ProcessState::spawnPooledThread(bool isMain) { Runtime::get().spawnPooledThread(isMain); }
status_t ProcessState::becomeContextManager(const sp<IBinder>& manager) {
    return Runtime::get().becomeContextManager(manager);
}
String8 ProcessState::endpointName() const { return String8(Runtime::get().endpointName().c_str()); }
String8 ProcessState::runtimeDirectory() const { return String8(Runtime::get().directory().c_str()); }

namespace {
thread_local IPCThreadState* tState = nullptr;
}

IPCThreadState::IPCThreadState() : mHasCaller(false), mCallTimeout(-1), mCallingPid(0), mCallingUid(0) {}

IPCThreadState* IPCThreadState::self() {
    if (tState == nullptr) {
        tState = new IPCThreadState();
        // Freed with the thread.
        static thread_local struct Reaper {
            ~Reaper() {
                delete tState;
                // Cleared so that code running later in the thread's exit does not get the freed
                // object from selfOrNull.
                tState = nullptr;
            }
        } reaper;
        (void)reaper;
    }
    return tState;
}

IPCThreadState* IPCThreadState::selfOrNull() { return tState; }

sp<ProcessState> IPCThreadState::process() { return ProcessState::self(); }

// Outside a transaction, or after clearCallingIdentity, the caller is this process itself.
pid_t IPCThreadState::getCallingPid() const { return mHasCaller ? mCallingPid : getpid(); }
uid_t IPCThreadState::getCallingUid() const { return mHasCaller ? mCallingUid : getuid(); }

int64_t IPCThreadState::clearCallingIdentity() {
    // Packs the uid in the high half and the pid in the low one: uid 1000 and pid 1234 give
    // 4294967297234. The pid goes through uint32_t so that a negative one cannot spread its sign
    // over the uid. -1 stands for no caller.
    const int64_t token = mHasCaller ? static_cast<int64_t>((static_cast<uint64_t>(mCallingUid) << 32) |
                                                            static_cast<uint32_t>(mCallingPid))
                                     : -1;
    mHasCaller = false;
    return token;
}

void IPCThreadState::restoreCallingIdentity(int64_t token) {
    // A token taken when there was no caller brings that state back, rather than a caller with
    // made-up ids.
    if (token == -1) {
        mHasCaller = false;
        return;
    }
    mHasCaller = true;
    mCallingUid = static_cast<uid_t>(static_cast<uint64_t>(token) >> 32);
    mCallingPid = static_cast<pid_t>(static_cast<uint32_t>(token));
}

// handleTransaction calls this with the connection's kernel-reported credentials, between a clear
// and a restore, so a nested call on the same thread gets the outer caller back.
void IPCThreadState::setCallingIdentity(pid_t pid, uid_t uid) {
    mHasCaller = true;
    mCallingPid = pid;
    mCallingUid = uid;
}

void IPCThreadState::clearCaller() { mHasCaller = false; }

// Every negative value becomes -1, the constructor's value, so a saved -1 restores the unset
// state. Zero is kept as it is.
void IPCThreadState::setCallTimeout(int64_t ms) { mCallTimeout = ms < 0 ? -1 : ms; }
int64_t IPCThreadState::callTimeout() const { return mCallTimeout; }
int64_t IPCThreadState::defaultCallTimeout() { return Runtime::get().callTimeoutMs(); }

// The old value is read before the new one is set, so scopes nest. The state is per thread: the
// object must be destroyed on the thread that made it, inner scopes first.
ScopedCallTimeout::ScopedCallTimeout(int64_t ms) : mSaved(IPCThreadState::self()->callTimeout()) {
    IPCThreadState::self()->setCallTimeout(ms);
}

ScopedCallTimeout::~ScopedCallTimeout() { IPCThreadState::self()->setCallTimeout(mSaved); }

void IPCThreadState::joinThreadPool(bool isMain) { Runtime::get().joinThreadPool(isMain); }

void IPCThreadState::flushCommands() {}

}  // namespace android
