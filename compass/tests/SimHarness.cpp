/*
 * Runs a simulator and a daemon as child processes for the tests and talks to them. Both are
 * started through one fork-and-exec helper and reaped through one polling wait, with their output
 * sent to files under the test's root. Simulator control is line based: a JSON line goes out on a
 * Unix socket and a line comes back, and the record, state and polling calls are all built on that
 * exchange. The daemon is steered by signals and an optional stdin pipe, and read through its log
 * and output files.
 */
#include "SimHarness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs argv[0] in a child with env added to the inherited environment. execv does not search PATH,
// so argv[0] must be a path. An exec that fails shows up as exit status 127. With no stdinFd the
// child reads /dev/null.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out,
            const std::string& err, int stdinFd = -1) {
    pid_t pid = ::fork();
    if (pid == 0) {
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int r = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = stdinFd >= 0 ? stdinFd : ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(r, 2);
        std::vector<char*> a;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        ::execv(a[0], a.data());
        ::_exit(127);
    }
    return pid;
}

// Returns the exit status, -1000 on timeout, or -1000 minus the signal number for a killed child,
// so SIGKILL gives -1009. Any result but -1000 means the child has been reaped and its pid must
// not be used again.
int waitPid(pid_t pid, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 5) {
        int st = 0;
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1000 - (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
        sleepMs(5);
    }
    return -1000;
}

}  // namespace

TempRoot::TempRoot() {
    char tmpl[] = "/tmp/compass-test.XXXXXX";
    char* p = ::mkdtemp(tmpl);
    path_ = p != nullptr ? p : "/tmp";
}

TempRoot::~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

SensorSim::SensorSim(const std::string& root, const std::string& chip, const std::string& devices) {
    control_ = root + "/sensorsim.ctl";
    pid_ = spawn({"/usr/bin/python3", SENSORSIM_PY, "run", "--root", root, "--chip", chip, "--devices", devices,
                  "--control", control_},
                 {}, root + "/sim.out", root + "/sim.err");
    // The simulator creates its socket some time after the fork, so connecting is retried with a
    // new socket each time, about 2000 times at 10 ms. On failure fd_ stays -1 and later commands
    // return null.
    for (int waited = 0; waited < 20000; waited += 10) {
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, control_.c_str(), sizeof addr.sun_path - 1);
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            fd_ = s;
            break;
        }
        ::close(s);
        sleepMs(10);
    }
    if (fd_ < 0) ADD_FAILURE() << "simulator did not come up: " << ReadFile(root + "/sim.err");
}

SensorSim::~SensorSim() {
    if (fd_ >= 0) {
        const char bye[] = "{\"cmd\":\"shutdown\"}\n";
        (void)!::write(fd_, bye, sizeof bye - 1);
        ::close(fd_);
    }
    // Exactly -1000 means the process is still running. Only then is it killed, and the second
    // wait reaps it.
    if (pid_ > 0 && waitPid(pid_, 5000) == -1000) {
        ::kill(pid_, SIGKILL);
        waitPid(pid_, 5000);
    }
}

// Sends one line and reads up to the newline, byte by byte, so that nothing of a later reply is
// consumed. The result is null without a connection, after a short write or when the reply does
// not parse; the raw text stays in reply for the failure message.
JsonPtr SensorSim::exchange(const std::string& json, std::string* reply) {
    JsonPtr none(nullptr, cJSON_Delete);
    if (fd_ < 0) return none;
    std::string line = json + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return none;
    char c;
    while (::read(fd_, &c, 1) == 1 && c != '\n') reply->push_back(c);
    return JsonPtr(cJSON_Parse(reply->c_str()), cJSON_Delete);
}

namespace {

bool replyOk(const JsonPtr& j) {
    cJSON* ok = j ? cJSON_GetObjectItem(j.get(), "ok") : nullptr;
    return ok != nullptr && cJSON_IsTrue(ok);
}

}  // namespace

JsonPtr SensorSim::command(const std::string& json) {
    std::string reply;
    JsonPtr j = exchange(json, &reply);
    EXPECT_TRUE(replyOk(j)) << json << " -> " << reply;
    return j;
}

bool SensorSim::tryCommand(const std::string& json) {
    std::string reply;
    return replyOk(exchange(json, &reply));
}

JsonPtr SensorSim::records(int since) {
    JsonPtr r = command("{\"cmd\":\"records\",\"since\":" + std::to_string(since) + "}");
    // The array is detached from the reply so that it outlives r, which frees the rest on return.
    JsonPtr out(r ? cJSON_DetachItemFromObject(r.get(), "records") : nullptr, cJSON_Delete);
    return out;
}

int SensorSim::recordCount() {
    JsonPtr s = state();
    return s ? cJSON_GetObjectItem(s.get(), "records")->valueint : -1;
}

JsonPtr SensorSim::state() {
    JsonPtr r = command("{\"cmd\":\"state\"}");
    JsonPtr out(r ? cJSON_DetachItemFromObject(r.get(), "state") : nullptr, cJSON_Delete);
    return out;
}

bool SensorSim::waitBlocked(const std::string& request, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        JsonPtr s = state();
        if (s) {
            // cJSON lookups accept a null object, so a state without "waiting" just counts as not
            // blocked yet.
            cJSON* w = cJSON_GetObjectItem(cJSON_GetObjectItem(s.get(), "waiting"), request.c_str());
            if (w != nullptr && w->valueint > 0) return true;
        }
        sleepMs(10);
    }
    return false;
}

bool SensorSim::waitRecords(const std::function<bool(const cJSON*)>& pred, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        // Each poll fetches the whole list from index 0, and the list is freed after pred returns,
        // so pred must not keep pointers into it.
        JsonPtr r = records();
        if (r && pred(r.get())) return true;
        sleepMs(10);
    }
    return false;
}

std::string RecordText(const cJSON* rec, const char* field) {
    const cJSON* f = cJSON_GetObjectItem(rec, field);
    return f != nullptr && cJSON_IsString(f) ? f->valuestring : "";
}

int RecordInt(const cJSON* rec, const char* field) {
    const cJSON* f = cJSON_GetObjectItem(rec, field);
    return f != nullptr && cJSON_IsNumber(f) ? f->valueint : -99999;
}

// The returned pointers belong to records and are valid only while that tree lives.
std::vector<const cJSON*> RecordsNamed(const cJSON* records, const std::string& name) {
    std::vector<const cJSON*> out;
    const cJSON* r;
    cJSON_ArrayForEach(r, records) {
        if (RecordText(r, "request") == name) out.push_back(r);
    }
    return out;
}

DaemonProcess::DaemonProcess(const std::string& program, const std::string& root,
                             const std::vector<std::string>& args, bool pipeStdin)
    : root_(root) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    int p[2] = {-1, -1};
    // With O_CLOEXEC the child's copy of the write end closes at exec, so closing stdin_ here
    // gives the daemon end of file. The read end survives as descriptor 0 because dup2 clears the
    // flag on the copy.
    if (pipeStdin && ::pipe2(p, O_CLOEXEC) != 0) p[0] = p[1] = -1;
    pid_ = spawn(argv, {"ANDROIDHOST_ROOT=" + root, "ANDROIDHOST_LOG=" + root + "/log.txt"}, root + "/out.txt",
                 root + "/err.txt", p[0]);
    if (p[0] >= 0) ::close(p[0]);
    stdin_ = p[1];
}

void DaemonProcess::writeStdin(const std::string& text) {
    if (stdin_ >= 0) (void)!::write(stdin_, text.data(), text.size());
}

DaemonProcess::~DaemonProcess() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitPid(pid_, 5000);
    }
}

void DaemonProcess::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

int DaemonProcess::wait(int timeoutMs) {
    if (pid_ <= 0) return -1000;
    int st = waitPid(pid_, timeoutMs);
    // Once reaped, the pid may be reused by the system, so it is dropped to keep signal() and the
    // destructor off it. After a timeout it stays, and wait() can be called again.
    if (st != -1000) pid_ = -1;
    return st;
}

std::string DaemonProcess::log() const { return ReadFile(root_ + "/log.txt"); }
std::string DaemonProcess::out() const { return ReadFile(root_ + "/out.txt"); }
