// A JVM peer process of the benchmarks: started once with a command whose
// program prints "READY" and then answers each "FILE COUNT" line with the
// nanoseconds it took.
#ifndef DM_BENCH_JVM_PEER_HPP
#define DM_BENCH_JVM_PEER_HPP

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

struct JvmPeer {
    pid_t pid = -1;
    FILE *to = nullptr, *from = nullptr;

    bool start(const std::string &command)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to = fdopen(in[1], "w");
        from = fdopen(out[0], "r");
        char line[64];
        return fgets(line, sizeof line, from) != nullptr && strncmp(line, "READY", 5) == 0;
    }
    ~JvmPeer()
    {
        if (to != nullptr)
            fclose(to);
        if (from != nullptr)
            fclose(from);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    // Nanoseconds for count runs on path, or -1.
    double run(const std::string &path, long count)
    {
        fprintf(to, "%s %ld\n", path.c_str(), count);
        fflush(to);
        char line[64];
        return fgets(line, sizeof line, from) != nullptr ? strtod(line, nullptr) : -1;
    }
};

#endif
