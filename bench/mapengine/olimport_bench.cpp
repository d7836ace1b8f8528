// The folder import of a 50 MB offline package (25 region files of 2 MiB in
// one folder: size and digest checks of each, then the moves) against a
// shell doing md5sum over the same bytes (first and last KiB) and mv, in the
// same run; ours/shell is the shell's time over ours. Both sides end by
// putting the package back the same way.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "EngineEnv.h"
#include "OLEngine.h"
#include "OLGridMan.h"
#include "VZip.h"
#include "../peer_ratio.h"

using namespace zmengine;

namespace {

const int kFiles = 25;
const size_t kFileBytes = 2 * 1024 * 1024;

// Stands in for the application: notifications are dropped, and a task search returns 1 and leaves
// the array as it was.
struct NoHost : IOLEngineHost {
    void PostMessage(int, unsigned int, unsigned int, long) override {}
    int OfflineTaskSearch(CVArray<int, int>&) override { return 1; }
    void ConfigureFileUpdated(const CVString&) override {}
    void GridManCommand(int, int) override {}
};

// MD5 as text: 32 digits, with the zeroed 33rd byte ending the string.
std::string Hex(const unsigned char* b, size_t n) {
    unsigned char out[33] = {};
    MD5().MD5Check(out, const_cast<unsigned char*>(b), static_cast<unsigned>(n));
    return reinterpret_cast<char*>(out);
}

int Run(const std::string& cmd) { return std::system(cmd.c_str()); }

// Builds a complete package under a fresh temporary root, which the destructor removes with all
// its contents.
struct Package {
    Package() {
        char tmpl[] = "/tmp/zmolbenchXXXXXX";
        root = mkdtemp(tmpl);
        mapdata = root + "/ZorvanMapSdk/Mapdata/";
        data = root + "/ZorvanMapSdk/data/";
        // Directories come first, since fopen creates files but no folders, and the moves need the
        // target folder too.
        Run("mkdir -p '" + mapdata + "1_3' '" + data + "1_3' '" + root + "/eng'");
        std::vector<unsigned char> b(kFileBytes);
        std::string chk = "[", grids;
        for (int i = 0; i < kFiles; ++i) {
            // k * 131 repeats every 256 bytes, so alone it would make all KiB blocks equal. The k
            // >> 10 term adds 0 in the first KiB and 2047, or 255 in a byte, in the last, so the
            // two digests of a file differ; i * 7 sets the files apart.
            for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<unsigned char>(k * 131 + i * 7 + (k >> 10));
            // The keys form a 5 by 5 block: i = 7 gives "11_32".
            const std::string key = std::to_string(10 + i / 5) + "_" + std::to_string(30 + i % 5);
            const std::string name = key + ".map";
            FILE* f = std::fopen((mapdata + "1_3/" + name).c_str(), "wb");
            std::fwrite(b.data(), 1, b.size(), f);
            std::fclose(f);
            names.push_back(name);
            // Size and digests are taken from the same buffer that was written, so the checks of
            // the import can succeed.
            chk += std::string(i ? "," : "") + "{\"size\":" + std::to_string(kFileBytes) + ",\"name\":\"" + name +
                   "\",\"smd5\":\"" + Hex(b.data(), 1024) + "\",\"emd5\":\"" + Hex(b.data() + b.size() - 1024, 1024) +
                   "\"}";
            grids += std::string(i ? "," : "") + "{\"d\":\"" + key + "\"}";
        }
        Write(mapdata + "city.chk", chk + "]");
        std::string side[2];
        for (int s = 0; s < 2; ++s) {
            const char c = s ? 's' : 'l';
            // Every pair ends in a comma, which is valid only because the "t" array is appended
            // after the last one.
            auto kv = [&](const char* k, const std::string& v) { side[s] += std::string("\"") + c + k + "\":" + v + ","; };
            kv("i", "\"1\""), kv("n", "\"city\""), kv("r", "100"), kv("u", "50"), kv("l", "4"), kv("x", "0");
            kv("y", "0"), kv("dv", "\"1\""), kv("mv", "\"1\""), kv("b", "3"), kv("s", "3"), kv("e", "10");
            kv("cv", "\"1\"");
            side[s] += std::string("\"") + c + "t\":[" + grids + "]";
        }
        // One object holds both sets of keys, prefixed "l" and "s", over the same grid list. The
        // text is kept because Restore() writes it again each round.
        cfg = "[{" + side[0] + "," + side[1] + "}]";
        Write(mapdata + "city.cfg", cfg);
        Write(root + "/eng/OfflineUpdate.dat", "[]");
    }
    ~Package() { Run("rm -rf '" + root + "'"); }
    static void Write(const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // The moved files back where the package had them, and its descriptor.
    void Restore() {
        // "10_30.map" comes back from "10_30.dat". Source and target share one root, so these are
        // renames with no data copied.
        for (const std::string& n : names) {
            const std::string dat = n.substr(0, n.size() - 4) + ".dat";
            std::rename((data + "1_3/" + dat).c_str(), (mapdata + "1_3/" + n).c_str());
        }
        Write(mapdata + "city.cfg", cfg);
    }
    std::string root, mapdata, data, cfg;
    std::vector<std::string> names;
};

void BM_FolderImport50MB(benchmark::State& st) {
    // Declaration order matters: the grid manager uses the engine and the engine its host, so they
    // are destroyed in reverse, with the environment last.
    zmtest::EngineEnv env;
    Package p;
    NoHost host;
    COLEngine engine(&host);
    engine.Init(CVString((p.root + "/eng/").c_str()), 0);
    COLGridMan gm(&engine, 1);
    const CVString root((p.root + "/").c_str());
    // The paths sit in single quotes, while the file name stays in double quotes for the shell to
    // expand; ${f%.map} strips the ending before .dat is added.
    std::string shell = "cd '" + p.mapdata + "1_3' && for f in *.map; do head -c 1024 \"$f\" | md5sum >/dev/null; "
                        "tail -c 1024 \"$f\" | md5sum >/dev/null; mv \"$f\" '" + p.data + "1_3/'\"${f%.map}.dat\"; "
                        "done; rm -f '" + p.mapdata + "city.cfg'";
    bool failed = false;
    benchpeer::Compare(
        st,
        [&] {
            // Restore() has to run every round, as the next scan needs the files and descriptor
            // back in place.
            if (gm.ScanOfflineMap(root) != 1) failed = true;
            p.Restore();
        },
        {{"shell", [&] {
              if (Run(shell) != 0) failed = true;
              p.Restore();
          }}});
    if (failed) st.SkipWithError("an import failed");
    // The rate counts the full package per iteration, not the bytes digested. The 64-bit casts
    // matter: at 52428800 bytes a round, 41 rounds already exceed a 32-bit int.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * kFiles * static_cast<int64_t>(kFileBytes));
}
// Real time is used because the shell works in child processes, whose CPU time this process's
// clock leaves out.
BENCHMARK(BM_FolderImport50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
