// Asks "MiscAgent" to arm the wipe once and prints what came back.
//   miscagent_request [--uid N] [--token TEXT]
//   miscagent_request --check      exit 0 when "MiscAgent" is registered
// --uid drops to that uid (and gid) first, which needs root; --token sends
// another interface token than "MiscAgent".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

using namespace android;

namespace {

int usage() {
    std::fprintf(stderr, "usage: miscagent_request [--uid N] [--token TEXT] | --check\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string token = "MiscAgent";
    long uid = -1;
    if (argc == 2 && std::string(argv[1]) == "--check") {
        return defaultServiceManager()->checkService(String16("MiscAgent")) != nullptr ? 0 : 1;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--uid") {
            char* end = nullptr;
            uid = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || uid < 0) return usage();
        } else if (arg == "--token") {
            token = argv[++i];
        } else {
            return usage();
        }
    }
    if (uid >= 0) {
        const auto id = static_cast<uid_t>(uid);
        if (setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) {
            std::fprintf(stderr, "cannot become uid %ld: %s\n", uid, std::strerror(errno));
            return 3;
        }
    }

    sp<IBinder> agent = defaultServiceManager()->getService(String16("MiscAgent"));
    if (agent == nullptr) {
        std::fprintf(stderr, "no service MiscAgent\n");
        return 4;
    }
    Parcel data;
    Parcel reply;
    data.writeInterfaceToken(String16(token.c_str()));
    const status_t status = agent->transact(1, data, &reply);
    if (status != NO_ERROR) {
        std::printf("uid %d: transaction status %d, no reply\n", static_cast<int>(getuid()), static_cast<int>(status));
    } else {
        std::printf("uid %d: transaction status 0, reply %d\n", static_cast<int>(getuid()),
                    static_cast<int>(reply.readInt32()));
    }
    return 0;
}
