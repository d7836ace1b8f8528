// A test service in its own process: registers under the name given as
// argv[1] and answers the transactions of EchoProtocol.h.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "EchoProtocol.h"

using namespace android;

namespace {

// One instance is linked to every object given to WATCH, so the count says how many died, not
// which.
class DeathCounter : public IBinder::DeathRecipient {
public:
    void binderDied(const wp<IBinder>&) override {
        std::lock_guard<std::mutex> g(lock);
        ++deaths;
    }
    // Death notices come in on pool threads, so binderDied and the DEATHS case both hold this
    // around deaths.
    std::mutex lock;
    int deaths = 0;
};

// Pool threads call the one instance at the same time: mLock covers mInside, mList and mWatched,
// while the death count has its own lock in DeathCounter.
class EchoService : public BBinder {
public:
    EchoService() : mDescriptor(echo::kDescriptor), mDeaths(new DeathCounter()) {}

    const String16& getInterfaceDescriptor() const override { return mDescriptor; }

    status_t dump(int fd, const Vector<String16>& args) override {
        std::string text = "echo dump";
        for (size_t i = 0; i < args.size(); ++i) text += " " + std::string(String8(args[i]).string());
        text += "\n";
        return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? NO_ERROR : -errno;
    }

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        // Codes outside the echo range go to BBinder before the token check, since platform
        // requests such as ping carry no token.
        if (code < echo::ECHO || code > echo::LAST) return BBinder::onTransact(code, data, reply, flags);
        if (!data.checkInterface(this)) return -1;
        Parcel noReply;  // a one-way call: the work is done, the answer dropped
        if (reply == nullptr) reply = &noReply;
        switch (code) {
        // A parcel holds no field names, so these reads must keep the order in which the client
        // wrote.
        case echo::ECHO: {
            reply->writeInt32(data.readInt32());
            reply->writeUint32(data.readUint32());
            reply->writeInt64(data.readInt64());
            reply->writeUint64(data.readUint64());
            reply->writeFloat(data.readFloat());
            reply->writeDouble(data.readDouble());
            reply->writeBool(data.readBool());
            const char* c = data.readCString();
            reply->writeCString(c ? c : "");
            reply->writeString8(data.readString8());
            reply->writeString16(data.readString16());
            const int32_t n = data.readInt32();
            // This points into data instead of copying. A null result goes back as length -1 with
            // no bytes after it.
            const void* bytes = data.readInplace(static_cast<size_t>(n));
            reply->writeInt32(bytes ? n : -1);
            if (bytes) reply->write(bytes, static_cast<size_t>(n));
            reply->writeStrongBinder(data.readStrongBinder());
            const int fd = data.readFileDescriptor();
            // data still owns fd, so the reply takes a duplicate. A negative result travels as a
            // plain int in its place.
            if (fd >= 0) {
                reply->writeDupFileDescriptor(fd);
            } else {
                reply->writeInt32(fd);
            }
            return NO_ERROR;
        }
        case echo::WHOAMI:
            reply->writeInt32(IPCThreadState::self()->getCallingPid());
            reply->writeInt32(static_cast<int32_t>(IPCThreadState::self()->getCallingUid()));
            return NO_ERROR;
        // The loop runs to end of file, so a pipe's write end must be closed or this call blocks.
        // A negative fd gives an empty string.
        case echo::READ_FD: {
            const int fd = data.readFileDescriptor();
            std::string text;
            char buf[256];
            ssize_t n;
            while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
            reply->writeString8(String8(text.data(), text.size()));
            return NO_ERROR;
        }
        // The write leaves the offset at the end and the receiver shares that offset, hence the
        // seek to 0 before the descriptor goes out.
        case echo::OPEN_FD: {
            const String8 text = data.readString8();
            const int fd = memfd_create("echo", MFD_CLOEXEC);
            if (fd < 0 || ::write(fd, text.string(), text.size()) != static_cast<ssize_t>(text.size())) return -errno;
            ::lseek(fd, 0, SEEK_SET);
            // true passes ownership of fd to the reply, so it is not closed here.
            return reply->writeFileDescriptor(fd, true);
        }
        case echo::CALLBACK: {
            const sp<IBinder> listener = data.readStrongBinder();
            const int32_t value = data.readInt32();
            if (listener == nullptr) return BAD_VALUE;
            Parcel req;
            Parcel ans;
            req.writeInt32(value);
            // When the listener lives in the calling process, that process must serve this call
            // while its own is still waiting. A failure goes into the reply, not the return
            // status.
            const status_t err = listener->transact(echo::LISTENER_NOTIFY, req, &ans);
            reply->writeInt32(err);
            reply->writeInt32(ans.readInt32());
            return NO_ERROR;
        }
        case echo::WATCH: {
            const sp<IBinder> b = data.readStrongBinder();
            if (b == nullptr) return BAD_VALUE;
            {
                std::lock_guard<std::mutex> g(mLock);
                // A proxy that is freed loses its death links, so a strong reference stays here
                // after the call.
                mWatched.push_back(b);
            }
            reply->writeInt32(b->linkToDeath(mDeaths));
            return NO_ERROR;
        }
        case echo::DEATHS: {
            std::lock_guard<std::mutex> g(mDeaths->lock);
            reply->writeInt32(mDeaths->deaths);
            return NO_ERROR;
        }
        case echo::BARRIER: {
            const int32_t n = data.readInt32();
            std::unique_lock<std::mutex> g(mLock);
            ++mInside;
            mCond.notify_all();
            // The wait releases mLock so others can enter. With n = 8, seven calls sleep and the
            // eighth raises mInside to 8 and wakes them; after 20 seconds without that the answer
            // is 0.
            const bool met = mCond.wait_for(g, std::chrono::seconds(20), [&] { return mInside >= n; });
            reply->writeInt32(met ? 1 : 0);
            return NO_ERROR;
        }
        case echo::APPEND: {
            std::lock_guard<std::mutex> g(mLock);
            mList.push_back(data.readInt32());
            return NO_ERROR;
        }
        case echo::LIST: {
            std::lock_guard<std::mutex> g(mLock);
            // The count goes first, and one lock over both keeps it equal to the values that
            // follow.
            reply->writeInt32(static_cast<int32_t>(mList.size()));
            for (int32_t v : mList) reply->writeInt32(v);
            return NO_ERROR;
        }
        case echo::PERMISSION:
            reply->writeInt32(checkCallingPermission(data.readString16()) ? 1 : 0);
            return NO_ERROR;
        default:
            return BBinder::onTransact(code, data, reply, flags);
        }
    }

private:
    const String16 mDescriptor;
    sp<DeathCounter> mDeaths;
    std::mutex mLock;
    std::condition_variable mCond;
    int mInside = 0;
    std::vector<int32_t> mList;
    std::vector<sp<IBinder>> mWatched;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <service name>\n", argv[0]);
        return 2;
    }
    sp<ProcessState> proc = ProcessState::self();
    const status_t err = defaultServiceManager()->addService(String16(argv[1]), new EchoService());
    if (err != NO_ERROR) {
        std::fprintf(stderr, "addService failed: %d\n", static_cast<int>(err));
        return 1;
    }
    // The byte goes out only after addService succeeded, so the holder of the other end can take
    // it as proof that the name is registered.
    if (const char* fd = std::getenv(echo::kRegisteredFdEnv)) {
        const int out = std::atoi(fd);
        if (::write(out, "r", 1) != 1) std::fprintf(stderr, "cannot report the registration\n");
        ::close(out);
    }
    proc->startThreadPool();
    // The main thread serves calls too and stays in here; returning would end the process.
    IPCThreadState::self()->joinThreadPool(true);
    return 0;
}
