/*
 * Gives cache tests scratch folders, whole-file reads and writes, little-endian fields, repeatable
 * tile contents and the output of shell commands. The helpers share no state; file contents pass
 * between them as byte vectors.
 */
#ifndef ZMENGINE_TEST_CACHETESTUTIL_H
#define ZMENGINE_TEST_CACHETESTUTIL_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zmtest {

// A scratch folder with a short path, removed with everything in it.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the X's in place, so this must be a writable array.
        char tmpl[] = "/tmp/zmcacheXXXXXX";
        const char* made = mkdtemp(tmpl);
        path_ = made ? made : "";
    }
    ~TempDir() {
        // The path stays empty when the folder could not be made, and then nothing is removed.
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A file that cannot be opened gives an empty vector, just like an empty file.
inline std::vector<unsigned char> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t Le32(const std::vector<unsigned char>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The vector is not grown, so at + 4 must lie within it. 0x01020304 is stored as 04 03 02 01.
inline void PutLe32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// Deterministic tile bytes that differ per seed.
inline std::vector<unsigned char> TileBytes(int length, int seed) {
    std::vector<unsigned char> v(static_cast<size_t>(length));
    uint32_t s = 2166136261u ^ static_cast<uint32_t>(seed);
    for (auto& c : v) {
        s = s * 16777619u + 0x9E3779B9u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        c = static_cast<unsigned char>(s >> 24);
    }
    return v;
}

// Returns standard output only, zero bytes included; the exit status is dropped, and a failed
// popen gives an empty string.
inline std::string RunTool(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace zmtest

#endif
