// The one runtime of the process, and what a fork does to it: the parent's
// threads are held at a quiet point while it is copied, and the child starts
// over with none of the parent's sockets.
#include "Runtime.h"

#include <pthread.h>
#include <thread>
#include <unistd.h>

#include <binder/IPCThreadState.h>

namespace android {
namespace binder_host {

namespace {

// The runtime is created on first use and never destroyed: pool threads may
// still run while the process exits.
std::atomic<Runtime*> gRuntime{nullptr};
// Guards the one creation of the runtime (and the fork handlers' install);
// readers of a created runtime take no lock. Taken before any of the
// runtime's own locks exist, never while one is held.
pthread_mutex_t gRuntimeLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> gAtforkInstalled{false};

void childAfterFork() { Runtime::resetInChild(); }
void prepareFork() { Runtime::beforeFork(); }
void parentAfterFork() { Runtime::afterForkInParent(); }

// Whether this thread counts in mBusy.
thread_local bool tBusy = false;

// How long a fork waits for the runtime's threads to reach a quiet point: a
// thread inside a long transaction is not waited for beyond this.
constexpr int kForkQuietWaitMs = 500;

}  // namespace

Runtime& Runtime::get() {
    Runtime* r = gRuntime.load(std::memory_order_acquire);
    if (r != nullptr) return *r;
    pthread_mutex_lock(&gRuntimeLock);
    r = gRuntime.load(std::memory_order_relaxed);
    if (r == nullptr) {
        if (!gAtforkInstalled.exchange(true)) pthread_atfork(prepareFork, parentAfterFork, childAfterFork);
        r = new Runtime();
        gRuntime.store(r, std::memory_order_release);
    }
    pthread_mutex_unlock(&gRuntimeLock);
    return *r;
}

void Runtime::resetInChild() {
    // Only this thread survived the fork. Close every socket inherited from
    // the parent, so that the parent's peers see its death on time and this
    // process never answers or reads on the parent's behalf, then start
    // afresh. The old state is left as it is (its locks may be held).
    Runtime* old = gRuntime.exchange(nullptr);
    gRuntimeLock = PTHREAD_MUTEX_INITIALIZER;
    if (old == nullptr) return;
    if (old->mListenFd >= 0) ::close(old->mListenFd);
    if (old->mEpollFd >= 0) ::close(old->mEpollFd);
    if (old->mTimerFd >= 0) ::close(old->mTimerFd);
    if (old->mWatchEpoll >= 0) ::close(old->mWatchEpoll);
    for (auto& w : old->mWatches) {
        if (w.second.fd >= 0) ::close(w.second.fd);
    }
    for (auto& c : old->mConns) ::close(c.first->conn.fd);
    for (auto& p : old->mPools) {
        for (auto& c : p.second->idle) {
            ::close(c->fd);
            c->fd = -1;
        }
    }
    if (IPCThreadState* t = IPCThreadState::selfOrNull()) t->clearCaller();
}

void Runtime::beforeFork() {
    Runtime* r = gRuntime.load();
    if (r == nullptr) return;
    r->mForkPending.store(true);
    const int self = tBusy ? 1 : 0;
    for (int i = 0; i < kForkQuietWaitMs && r->mBusy.load() > self; ++i) usleep(1000);
}

void Runtime::afterForkInParent() {
    Runtime* r = gRuntime.load();
    if (r != nullptr) r->mForkPending.store(false);
}

void Runtime::enterBusy() {
    for (;;) {
        mBusy.fetch_add(1);
        if (!mForkPending.load()) break;
        mBusy.fetch_sub(1);
        while (mForkPending.load()) usleep(200);
    }
    tBusy = true;
}

void Runtime::startThread(const char* name, std::function<void()> body) {
    mBusy.fetch_add(1);
    std::string title(name);
    std::thread([title, body] {
        tBusy = true;
        pthread_setname_np(pthread_self(), title.c_str());
        body();
    }).detach();
}

void Runtime::leaveBusy() {
    tBusy = false;
    mBusy.fetch_sub(1);
}

}  // namespace binder_host
}  // namespace android
