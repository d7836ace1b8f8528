#ifndef ANDROIDHOST_TESTS_BINDERTESTENV_H
#define ANDROIDHOST_TESTS_BINDERTESTENV_H

// For tests of binder services: starts the service manager and services as
// real processes in a scratch runtime folder, and runs client code in forked
// processes (under other uids too). Link androidhost_binder_testenv.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>

namespace binder_test {

// Scratch folders made by this process, removed when it exits normally
// (a failed assertion included). Forked children share the list but not the
// ownership: only the process that made a folder removes it.
struct ScratchDirs {
    pid_t owner = getpid();
    std::vector<std::string> dirs;
};

inline ScratchDirs& scratchDirs() {
    static ScratchDirs* s = [] {
        auto* made = new ScratchDirs;
        std::atexit([] {
            ScratchDirs& d = scratchDirs();
            if (getpid() != d.owner) return;
            for (const std::string& dir : d.dirs) {
                const std::string cmd = "rm -rf '" + dir + "'";
                if (std::system(cmd.c_str()) != 0) {
                    // nothing more to do at exit
                }
            }
        });
        return made;
    }();
    return *s;
}

inline std::string makeScratchDir() {
    char tmpl[] = "/tmp/ahbinderXXXXXX";
    const char* d = mkdtemp(tmpl);
    if (d == nullptr) std::abort();
    // Clients of other uids must reach the sockets and host their own.
    chmod(d, 01777);
    scratchDirs().dirs.push_back(d);
    return d;
}

inline pid_t spawn(const std::vector<std::string>& argv) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A test that dies early must not leave its peers running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

inline void stop(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// Polls cond every 10 ms for at most timeout.
inline bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs body in a forked child and answers its exit status (0-255), or -1
// when it did not exit normally.
inline int runInChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        int rc = 1;
        rc = body();
        _exit(rc);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// As runInChild, but a child still running after timeout is killed and
// answers -1: for calls that must come back quickly.
inline int runInChildWithin(std::chrono::milliseconds timeout, const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    const bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool becomeUid(uid_t uid) { return setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0; }

struct Env {
    std::string dir;
    pid_t manager = -1;
    std::vector<pid_t> services;

    // Call before this process uses binder: the runtime folder is chosen on
    // first use.
    void start() {
        dir = makeScratchDir();
        setenv("ANDROIDHOST_BINDER_DIR", dir.c_str(), 1);
        // The manager runs as this user: clients trust the manager's socket
        // when this uid holds it (root, when the tests run as root).
        setenv("ANDROIDHOST_SERVICEMANAGER_UID", std::to_string(geteuid()).c_str(), 1);
        manager = spawn({ANDROIDHOST_SERVICEMANAGER_PATH});
        const std::string sock = dir + "/manager/servicemanager";
        if (!waitFor([&] { return access(sock.c_str(), F_OK) == 0; })) std::abort();
    }

    // Starts a service program and waits until name is registered.
    //
    // The name shows at the manager before the manager's answer has reached
    // the program: a test that stalls the manager in between makes the
    // program's registration call run out of time, and the program give up.
    // A program that can report when that call has returned (one byte to the
    // descriptor named by the environment variable registeredFdEnv) is
    // waited for until it has.
    pid_t startService(const std::vector<std::string>& argv, const std::string& name,
                       const char* registeredFdEnv = nullptr) {
        int registered[2] = {-1, -1};
        if (registeredFdEnv != nullptr) {
            if (pipe(registered) != 0) std::abort();
            fcntl(registered[0], F_SETFD, FD_CLOEXEC);
            setenv(registeredFdEnv, std::to_string(registered[1]).c_str(), 1);
        }
        const pid_t pid = spawn(argv);
        services.push_back(pid);
        if (registeredFdEnv != nullptr) {
            unsetenv(registeredFdEnv);
            close(registered[1]);
        }
        bool up = waitFor([&] {
            return android::defaultServiceManager()->checkService(android::String16(name.c_str())) != nullptr;
        });
        if (registeredFdEnv != nullptr) {
            struct pollfd p{registered[0], POLLIN, 0};
            char c;
            up = up && poll(&p, 1, 10000) > 0 && read(registered[0], &c, 1) == 1;
            close(registered[0]);
        }
        if (!up) std::abort();
        return pid;
    }

    void stopAll() {
        for (pid_t& p : services) stop(p);
        stop(manager);
        if (!dir.empty()) {
            const std::string cmd = "rm -rf '" + dir + "'";
            if (std::system(cmd.c_str()) != 0) {
                // left for the system's temp cleaning
            }
        }
    }
};

}  // namespace binder_test

#endif
