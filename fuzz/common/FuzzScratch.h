// A scratch folder for a fuzz target's files, in memory where the machine
// has /dev/shm, made once per process and removed at exit.
#ifndef FUZZ_COMMON_FUZZSCRATCH_H
#define FUZZ_COMMON_FUZZSCRATCH_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

inline const std::string& scratchDir() {
    static const std::string dir = [] {
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = base + "/fuzzXXXXXX";
        if (mkdtemp(&tmpl[0]) == nullptr) std::abort();
        static std::string keep = tmpl;
        std::atexit([] {
            const std::string cmd = "rm -rf '" + keep + "'";
            if (std::system(cmd.c_str()) != 0) {
                // left for the system's temp cleaning
            }
        });
        return tmpl;
    }();
    return dir;
}

// dir/name, with the folders between made.
inline std::string scratchPath(const std::string& name) {
    std::string path = scratchDir();
    size_t from = 0;
    for (size_t slash; (slash = name.find('/', from)) != std::string::npos; from = slash + 1) {
        path = scratchDir() + "/" + name.substr(0, slash);
        mkdir(path.c_str(), 0755);
    }
    return scratchDir() + "/" + name;
}

inline bool writeFile(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace fuzz

#endif
