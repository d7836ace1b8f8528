/*
 * Turns the engine's 16-bit paths into GBK bytes and runs file and directory operations on them
 * through C streams and POSIX calls. Each path goes through NarrowPath first, so an operation
 * either works on the exact name or returns 0 before any call is made with it. The stream methods
 * share m_pFile, which is null until Open succeeds and null again after Close, and each of them
 * tests it before use. The static operations hold no state and convert into stack buffers.
 */
#include "VFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "VCMMap.h"

namespace zmengine {

namespace {

// The low three bits are compared as one value, so 0 and combinations such as 3 or 5 reach the
// default, which creates the file or empties an existing one. The create flag matters only for 2
// and 4: 2 gives "r+b", which needs an existing file, while 0x1002 gives "w+b".
const char* ModeOf(unsigned long flags) {
    switch (flags & 7) {
        case 1:
            return "rb";
        case 2:
        case 4:
            return (flags & CVFile::kCreate) ? "w+b" : "r+b";
        default:
            return "w+b";
    }
}

int UnitCount(const unsigned short* s) {
    int n = 0;
    while (s[n]) ++n;
    return n;
}

// Appends "/" unless the path ends with one; 0 when there is no room.
int EnsureSlash(char* path, int capacity) {
    size_t n = std::strlen(path);
    if (n > 0 && path[n - 1] == '/') return 1;
    // The 2 stands for the slash and the terminator: in 256 bytes a path of 254 still fits, one of
    // 255 does not.
    if (static_cast<int>(n) + 2 > capacity) return 0;
    path[n] = '/';
    path[n + 1] = 0;
    return 1;
}

}  // namespace

int CVFile::NarrowPath(const unsigned short* path, char* out, int capacity, int spare) {
    if (!path || !out || capacity <= 0) return 0;
    out[0] = 0;
    const int units = UnitCount(path);
    // For capacities up to kStaticPathBuffer, which is what the callers here pass, this bound also
    // ensures that back can hold the whole path.
    if (units == 0 || units >= capacity) return 0;
    // The first call only measures. Nothing is written to out until the size is known to fit with
    // the spare bytes and the terminator.
    const int bytes = VUtil_WideCharToMultiByte(0, path, units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0 || bytes + spare + 1 > capacity) return 0;
    VUtil_WideCharToMultiByte(0, path, units, out, bytes, nullptr, nullptr);
    out[bytes] = 0;
    // Characters without a GBK form are dropped by the conversion, which
    // would name another file: the path must come back unit for unit.
    unsigned short back[kStaticPathBuffer];
    const int n = VUtil_MultiByteToWideChar(0, out, bytes, back, kStaticPathBuffer);
    if (n != units || std::memcmp(back, path, sizeof(unsigned short) * static_cast<size_t>(units)) != 0) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

CVFile::CVFile() : m_pFile(nullptr) {}

CVFile::~CVFile() {
    if (m_pFile) std::fclose(m_pFile);
}

int CVFile::Open(const CVString& path, unsigned long flags) {
    // The old stream goes before the new path is looked at, so a refused path or a failed fopen
    // leaves the object closed.
    if (m_pFile) Close();
    char narrow[kMaxOpenPath + 1];
    if (!NarrowPath(path, narrow, sizeof narrow, 0)) return 0;
    FILE* f = std::fopen(narrow, ModeOf(flags));
    if (!f) return 0;
    std::fseek(f, 0, SEEK_SET);
    m_pFile = f;
    return 1;
}

int CVFile::Close() {
    if (!m_pFile) return 0;
    const int r = std::fclose(m_pFile);
    // The stream is gone whatever fclose answered.
    m_pFile = nullptr;
    return r;
}

unsigned long CVFile::Read(void* buffer, unsigned long n) {
    if (!m_pFile || n == 0 || !buffer) return 0;
    return std::fread(buffer, 1, n, m_pFile);
}

unsigned long CVFile::Write(const void* data, unsigned long n) {
    if (!m_pFile || n == 0 || !data) return 0;
    return std::fwrite(data, 1, n, m_pFile);
}

int CVFile::Flush() {
    if (!m_pFile) return 0;
    return std::fflush(m_pFile);
}

long CVFile::Seek(long offset, int origin) {
    if (!m_pFile) return 0;
    std::fseek(m_pFile, offset, origin);
    return std::ftell(m_pFile);
}

int CVFile::SeekToBegin() {
    if (!m_pFile) return 0;
    return std::fseek(m_pFile, 0, SEEK_SET);
}

long CVFile::SeekToEnd() {
    if (!m_pFile) return 0;
    std::fseek(m_pFile, 0, SEEK_END);
    return std::ftell(m_pFile);
}

long CVFile::GetPosition() const {
    if (!m_pFile) return 0;
    return std::ftell(m_pFile);
}

long CVFile::GetLength() const {
    if (!m_pFile) return 0;
    // Measuring moves the stream to its end, so the position is saved here and put back
    // afterwards.
    const long pos = std::ftell(m_pFile);
    std::fseek(m_pFile, 0, SEEK_END);
    const long length = std::ftell(m_pFile);
    std::fseek(m_pFile, pos, SEEK_SET);
    return length;
}

// Only ever grows the file: a length at or below the current one changes nothing. Growing from 10
// to 1310 appends zeros in chunks of 512, 512 and 276 bytes, then restores the position.
int CVFile::SetLength(unsigned long n) {
    if (!m_pFile) return 1;
    const long length = GetLength();
    if (length < 0 || n <= static_cast<unsigned long>(length)) return 1;
    const long pos = std::ftell(m_pFile);
    std::fseek(m_pFile, 0, SEEK_END);
    static const char zeros[512] = {};
    unsigned long missing = n - static_cast<unsigned long>(length);
    while (missing > 0) {
        const size_t chunk = missing < sizeof zeros ? missing : sizeof zeros;
        if (std::fwrite(zeros, 1, chunk, m_pFile) != chunk) break;
        missing -= chunk;
    }
    std::fseek(m_pFile, pos, SEEK_SET);
    return 1;
}

int CVFile::IsDirectoryExit(const unsigned short* path) {
    char narrow[kStaticPathBuffer];
    // With a trailing slash, access fails for a plain file, so only a directory answers 1.
    if (!NarrowPath(path, narrow, sizeof narrow, 1) || !EnsureSlash(narrow, sizeof narrow)) return 0;
    return access(narrow, F_OK) == 0 ? 1 : 0;
}

int CVFile::CreateDirectory(const unsigned short* path) {
    char narrow[kStaticPathBuffer];
    if (!NarrowPath(path, narrow, sizeof narrow, 1) || !EnsureSlash(narrow, sizeof narrow)) return 0;
    // Each slash is turned into a terminator for a moment, so "/a/b/" tries "/a" and then "/a/b";
    // the appended slash is what gets the last level made. Starting at the second character keeps
    // the leading slash from yielding an empty name.
    for (char* p = narrow + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = 0;
        const bool ok = access(narrow, F_OK) == 0 || mkdir(narrow, 0755) == 0;
        *p = '/';
        if (!ok) return 0;
    }
    return 1;
}

int CVFile::Remove(const unsigned short* path) {
    char narrow[kStaticPathBuffer];
    if (!NarrowPath(path, narrow, sizeof narrow, 0)) return 0;
    return std::remove(narrow) == 0 ? 1 : 0;
}

int CVFile::Rename(const unsigned short* from, const unsigned short* to) {
    char a[kStaticPathBuffer], b[kStaticPathBuffer];
    if (!NarrowPath(from, a, sizeof a, 0) || !NarrowPath(to, b, sizeof b, 0)) return 0;
    return std::rename(a, b) == 0 ? 1 : 0;
}

int CVFile::GetDir(CVString& directory, CVString& extension, CVArray<CVString, CVString&>& names) {
    if (directory.GetLength() >= kStaticPathBuffer || extension.GetLength() >= 32) return 0;
    // Cleared after the length checks but before the conversion: over-long arguments leave names
    // as it was, later failures leave it empty.
    names.SetSize(0);
    directory.Replace(static_cast<unsigned short>('\\'), static_cast<unsigned short>('/'));
    char dir[kStaticPathBuffer];
    if (!NarrowPath(directory, dir, sizeof dir, 1) || !EnsureSlash(dir, sizeof dir)) return 0;

    char filter[32] = {0};
    if (!extension.IsEmpty()) {
        char ext[kStaticPathBuffer];
        if (!NarrowPath(extension, ext, sizeof ext, 0)) return 0;
        size_t n = 0;
        if (ext[0] != '.') filter[n++] = '.';
        for (const char* e = ext; *e && n + 1 < sizeof filter; ++e) filter[n++] = *e;
        filter[n] = 0;
    }

    DIR* d = opendir(dir);
    if (!d) return 0;
    while (struct dirent* entry = readdir(d)) {
        const char* name = entry->d_name;
        if (name[0] == '.') continue;
        // The filter may match anywhere in the name, so ".dat" also accepts "b.dat.bak".
        if (filter[0] && !std::strstr(name, filter)) continue;
        CVString s(name);
        names.SetAtGrow(names.GetSize(), s);
    }
    closedir(d);
    // No match and a failure both answer 0.
    return names.GetSize();
}

}  // namespace zmengine
