#ifndef COMPASS_TESTS_SIMHARNESS_H
#define COMPASS_TESTS_SIMHARNESS_H

#include <cjson/cJSON.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A scratch folder that is removed with everything in it.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    const std::string& path() const { return path_; }
    std::string file(const std::string& rel) const { return path_ + rel; }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
void MakeDirs(const std::string& path);

using JsonPtr = std::unique_ptr<cJSON, void (*)(cJSON*)>;

// The sensor simulator as a separate process serving <root>/dev/msensor and
// <root>/dev/gsensor, driven through its control socket.
class SensorSim {
public:
    SensorSim(const std::string& root, const std::string& chip, const std::string& devices = "msensor,gsensor");
    ~SensorSim();

    // Sends one control command; fails the test when the reply is not ok.
    JsonPtr command(const std::string& json);
    // The same without judging the reply: true when it was ok.
    bool tryCommand(const std::string& json);
    // Requests recorded so far (from index since).
    JsonPtr records(int since = 0);
    int recordCount();
    JsonPtr state();
    // Polls until the named request has a caller blocked in it.
    bool waitBlocked(const std::string& request, int timeoutMs = 10000);
    // Polls until pred holds for the recorded requests.
    bool waitRecords(const std::function<bool(const cJSON*)>& pred, int timeoutMs = 10000);

private:
    JsonPtr exchange(const std::string& json, std::string* reply);
    std::string control_;
    pid_t pid_ = -1;
    int fd_ = -1;
};

// One request record's field as text ("" when absent).
std::string RecordText(const cJSON* rec, const char* field);
int RecordInt(const cJSON* rec, const char* field);
// The records whose "request" is name.
std::vector<const cJSON*> RecordsNamed(const cJSON* records, const std::string& name);

// A compass daemon started as its own process under the given root.
class DaemonProcess {
public:
    // With pipeStdin the daemon reads standard input from writeStdin().
    DaemonProcess(const std::string& program, const std::string& root, const std::vector<std::string>& args = {},
                  bool pipeStdin = false);
    ~DaemonProcess();
    void writeStdin(const std::string& text);
    void signal(int sig);
    // Exit status (WEXITSTATUS) or -1000 on timeout / abnormal end.
    int wait(int timeoutMs = 15000);
    std::string log() const;
    std::string out() const;

private:
    std::string root_;
    pid_t pid_ = -1;
    int stdin_ = -1;
};

#endif
