// Offline map packages: a zip archive (its member names included) extracted
// into a scratch folder; nothing may appear outside it.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "VCMMap.h"
#include "FuzzEngine.h"
#include "FuzzScratch.h"
#include "VZip.h"

using namespace zmengine;

namespace {

std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }
const unsigned short* W(const std::u16string& s) { return reinterpret_cast<const unsigned short*>(s.c_str()); }

int Entries(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.' || (e->d_name[1] && (e->d_name[1] != '.' || e->d_name[2]))) ++n;
    closedir(d);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string root = [] {
        zmfuzz::Engine();
        ZipSetExtractLimit(1u << 20);
        return fuzz::scratchDir();
    }();
    const std::string zip = root + "/in.zip";
    FILE* f = std::fopen(zip.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    const std::string target = root + "/t";
    ZipExtract(W(U(zip)), W(U(target)));
    static const unsigned short kPattern[] = {'a', 0};
    ZipExtractAppointedFile(W(U(zip)), W(U(target)), kPattern);
    // Only the archive and the target may be in the scratch folder.
    if (Entries(root) > 2) std::abort();
    if (std::system(("rm -rf '" + target + "'").c_str()) != 0) std::abort();
    return 0;
}
