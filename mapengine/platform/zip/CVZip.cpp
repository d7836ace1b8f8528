/*
 * Extracts zip members below a target directory, reading the archive through minizip. ZipExtract
 * walks the archive twice, first to check names and add up sizes and then to write;
 * ZipExtractAppointedFile writes the first member whose name contains a pattern, and
 * ZipExtractCurrentFile the one the caller's handle stands on. All three pass through ReadMember,
 * FreeSpaceAllows and ExtractMember in that order. Archive and Target close their handles in their
 * destructors, so the early returns need no cleanup. The size limit is one atomic value shared by
 * the whole process.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unzip.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "VFile.h"
#include "VMem.h"
#include "VCMMap.h"
#include "VUtil.h"
#include "VZip.h"

namespace zmengine {

namespace {

const int kMaxName = 255;
const int kPathBuffer = 256;
const unsigned int kCopyBuffer = 4096;
const unsigned int kAppointedBuffer = 204800;
const int kAppointedAttempts = 18;

std::atomic<uint64_t> g_extractLimit{uint64_t(2) << 30};

struct Member {
    unz_file_info64 info;
    char name[kMaxName + 1];
    unsigned char extra[1024];
};

// Some writers leave the 32-bit size at 0xFFFFFFFF and keep the real one only
// in the zip64 block (id 1) of the central extra field, which minizip does not
// always apply; the declared size is then taken from that block.
void ApplyZip64Size(Member& m) {
    if (m.info.uncompressed_size != 0xFFFFFFFFu) return;
    // The stored field can be longer than the buffer, in which case just its first 1024 bytes are
    // there to parse.
    size_t n = m.info.size_file_extra < sizeof m.extra ? m.info.size_file_extra : sizeof m.extra;
    const unsigned char* p = m.extra;
    while (n >= 4) {
        const unsigned id = p[0] | p[1] << 8;
        const size_t len = static_cast<size_t>(p[2] | p[3] << 8);
        // Each block starts with a two-byte id and a two-byte length; a length reaching past the
        // remaining bytes ends the search with the size unchanged.
        if (len > n - 4) return;
        if (id == 1 && len >= 8) {
            uint64_t v = 0;
            // The bytes are little-endian, so the loop starts at the highest: 00 00 00 00 01 00 00
            // 00 gives 4294967296. The uncompressed size comes first in the block whenever its
            // 32-bit field holds the marker.
            for (int i = 7; i >= 0; --i) v = v << 8 | p[4 + i];
            m.info.uncompressed_size = v;
            return;
        }
        p += 4 + len;
        n -= 4 + len;
    }
}

// Reads the current member's information and name; 0 when the name does not
// fit or holds a NUL.
int ReadMember(unzFile zf, Member& m) {
    std::memset(&m, 0, sizeof m);
    if (unzGetCurrentFileInfo64(zf, &m.info, m.name, sizeof m.name, m.extra, sizeof m.extra, nullptr, 0) != UNZ_OK)
        return 0;
    ApplyZip64Size(m);
    // This test must come before the next line, which uses the length as an index into the
    // 256-byte name.
    if (m.info.size_filename == 0 || m.info.size_filename > static_cast<uLong>(kMaxName)) return 0;
    m.name[m.info.size_filename] = 0;
    // A name with a NUL inside is longer than strlen reports: seven stored bytes with a NUL after
    // the fifth give 5, and the member is refused.
    return std::strlen(m.name) == m.info.size_filename ? 1 : 0;
}

// Names that could leave the target, and links, are refused.
int SafeName(const Member& m) {
    const char* name = m.name;
    if (name[0] == '/' || std::strchr(name, '\\')) return 0;
    // The upper 16 bits of the external attributes hold the Unix file mode.
    if (((m.info.external_fa >> 16) & S_IFMT) == S_IFLNK) return 0;
    const char* part = name;
    for (;;) {
        const char* slash = std::strchr(part, '/');
        const size_t len = slash ? static_cast<size_t>(slash - part) : std::strlen(part);
        if (len == 0) return 0;
        if ((len == 1 && part[0] == '.') || (len == 2 && part[0] == '.' && part[1] == '.')) return 0;
        // One slash at the end marks a directory and is accepted, so "a/b/" passes, while "a//b"
        // comes round again with an empty part and is refused.
        if (!slash || slash[1] == 0) break;
        part = slash + 1;
    }
    return 1;
}

int FreeSpaceAllows(int dirfd, uint64_t bytes) {
    if (bytes > g_extractLimit.load()) return 0;
    struct statvfs vfs;
    if (fstatvfs(dirfd, &vfs) != 0) return 0;
    // f_bavail counts the blocks open to unprivileged processes, in units of f_frsize: 1000 blocks
    // of 4096 allow 4096000 bytes.
    return bytes <= static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize ? 1 : 0;
}

// A single write may take part of the data or be interrupted by a signal, so the loop goes on
// until all n bytes are out; other errors, and a write of zero bytes, fail.
int WriteAll(int fd, const unsigned char* p, size_t n) {
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return 0;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 1;
}

// Extracts the current member below dirfd, every level opened without
// following links. dirLength: bytes of the target path with its slash.
int ExtractMember(unzFile zf, const Member& m, int dirfd, size_t dirLength, unsigned char* buffer,
                  unsigned int bufferSize) {
    if (!SafeName(m)) return 0;
    // With a 40-byte target path the member name may have up to 215 bytes.
    if (dirLength + m.info.size_filename > static_cast<size_t>(kMaxName)) return 0;
    // The walk closes each level as it goes down; starting from a duplicate keeps the caller's
    // dirfd open for the next member.
    int cur = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (cur < 0) return 0;
    char part[kMaxName + 1];
    const char* p = m.name;
    const char* slash;
    while ((slash = std::strchr(p, '/')) != nullptr) {
        const size_t len = static_cast<size_t>(slash - p);
        std::memcpy(part, p, len);
        part[len] = 0;
        // An existing entry is accepted here whatever it is; the openat that follows fails if it
        // is a link or not a directory.
        if (mkdirat(cur, part, 0700) != 0 && errno != EEXIST) {
            close(cur);
            return 0;
        }
        const int next = openat(cur, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(cur);
        if (next < 0) return 0;
        cur = next;
        p = slash + 1;
    }
    if (*p == 0) {  // a directory entry
        close(cur);
        return 1;
    }
    // Opened before the output file is created, so a member minizip cannot open neither creates
    // nor truncates a file.
    if (unzOpenCurrentFile(zf) != UNZ_OK) {
        close(cur);
        return 0;
    }
    const int fd = openat(cur, p, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    close(cur);
    int ok = fd >= 0;
    const uint64_t declared = m.info.uncompressed_size;
    uint64_t total = 0;
    while (ok) {
        const int r = unzReadCurrentFile(zf, buffer, bufferSize);
        if (r < 0) ok = 0;
        if (r <= 0) break;
        // Tested before the write, so the file never grows past the declared size. A member that
        // ends early fails after the loop.
        if (total + static_cast<uint64_t>(r) > declared) {
            ok = 0;  // more data than the member declares
            break;
        }
        ok = WriteAll(fd, buffer, static_cast<size_t>(r));
        total += static_cast<uint64_t>(r);
    }
    if (ok && total != declared) ok = 0;
    if (unzCloseCurrentFile(zf) != UNZ_OK) ok = 0;  // a CRC mismatch ends here
    // close can report a write error that the system had delayed, so its result counts too.
    if (fd >= 0 && close(fd) != 0) ok = 0;
    return ok;
}

// The target directory: created with mode 0700 when missing, its narrow path
// with a trailing slash in path, opened as dirfd.
struct Target {
    char path[kPathBuffer];
    size_t length = 0;
    int dirfd = -1;
    ~Target() {
        if (dirfd >= 0) close(dirfd);
    }
    int Open(const unsigned short* directory) {
        if (!CVFile::NarrowPath(directory, path, kPathBuffer, 1)) return 0;
        if (mkdir(path, 0700) != 0 && errno != EEXIST) return 0;
        length = std::strlen(path);
        // The path has at least one character here, because mkdir fails on an empty one with
        // ENOENT.
        if (path[length - 1] != '/') {
            path[length++] = '/';
            path[length] = 0;
        }
        dirfd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return dirfd >= 0;
    }
};

struct Archive {
    unzFile zf = nullptr;
    unz_global_info64 info;
    ~Archive() {
        if (zf) unzClose(zf);
    }
    int Open(const unsigned short* zipPath) {
        char narrow[kPathBuffer];
        if (!CVFile::NarrowPath(zipPath, narrow, kPathBuffer, 0)) return 0;
        // A handle whose global information cannot be read is still closed by the destructor.
        zf = unzOpen64(narrow);
        return zf && unzGetGlobalInfo64(zf, &info) == UNZ_OK;
    }
};

}  // namespace

uint64_t ZipSetExtractLimit(uint64_t bytes) { return g_extractLimit.exchange(bytes); }

int ZipExtractCurrentFile(void* archive, char* directory) {
    if (!archive || !directory) return 0;
    Member m;
    if (!ReadMember(archive, m)) return 0;
    const int dirfd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return 0;
    unsigned char buffer[kCopyBuffer];
    const int ok = FreeSpaceAllows(dirfd, m.info.uncompressed_size) &&
                   ExtractMember(archive, m, dirfd, std::strlen(directory), buffer, kCopyBuffer);
    close(dirfd);
    return ok;
}

int ZipExtract(const unsigned short* zipPath, const unsigned short* directory) {
    Archive a;
    // The archive is opened before the target, so a missing archive does not leave a new directory
    // behind.
    if (!a.Open(zipPath)) return 0;
    Target t;
    if (!t.Open(directory)) return 0;
    // Every name is checked and the sizes added up before anything is written.
    uint64_t total = 0;
    Member m;
    int r = unzGoToFirstFile(a.zf);
    if (r == UNZ_END_OF_LIST_OF_FILE) return 1;  // no members
    while (r == UNZ_OK) {
        if (!ReadMember(a.zf, m) || !SafeName(m)) return 0;
        total += m.info.uncompressed_size;
        if (total > g_extractLimit.load()) return 0;
        r = unzGoToNextFile(a.zf);
    }
    // Leaving the loop with any other code means the member list could not be read to its end.
    if (r != UNZ_END_OF_LIST_OF_FILE || !FreeSpaceAllows(t.dirfd, total)) return 0;
    unsigned char buffer[kCopyBuffer];
    r = unzGoToFirstFile(a.zf);
    while (r == UNZ_OK) {
        // The member is read again because minizip's position, not the first pass, decides what is
        // extracted. A failure here ends the call and leaves the files already written in place.
        if (!ReadMember(a.zf, m) || !ExtractMember(a.zf, m, t.dirfd, t.length, buffer, kCopyBuffer)) return 0;
        r = unzGoToNextFile(a.zf);
    }
    return r == UNZ_END_OF_LIST_OF_FILE ? 1 : 0;
}

int ZipExtractAppointedFile(const unsigned short* zipPath, const unsigned short* directory,
                            const unsigned short* pattern) {
    if (!pattern) return 0;
    Archive a;
    if (!a.Open(zipPath)) return 0;
    Target t;
    if (!t.Open(directory)) return 0;
    char narrowPattern[kPathBuffer] = {0};
    int units = 0;
    while (pattern[units]) ++units;
    const int bytes = VUtil_WideCharToMultiByte(0, pattern, units, nullptr, 0, nullptr, nullptr);
    // At most 255 bytes are accepted, so the zero-filled buffer keeps a zero byte after the
    // pattern.
    if (bytes < 0 || bytes >= kPathBuffer) return 0;
    if (bytes) VUtil_WideCharToMultiByte(0, pattern, units, narrowPattern, bytes, nullptr, nullptr);

    Member m;
    int r = unzGoToFirstFile(a.zf);
    bool found = false;
    while (r == UNZ_OK) {
        if (!ReadMember(a.zf, m)) return 0;
        // The match is case-sensitive and may fall anywhere in the path, directories included; an
        // empty pattern takes the first member.
        if (std::strstr(m.name, narrowPattern)) {
            found = true;
            break;
        }
        r = unzGoToNextFile(a.zf);
    }
    if (!found || !FreeSpaceAllows(t.dirfd, m.info.uncompressed_size)) return 0;
    unsigned int size = kAppointedBuffer;
    unsigned char* buffer = nullptr;
    // Each failed allocation halves the request, from 204800 to 102400 to 51200 and so on.
    for (int i = 0; i < kAppointedAttempts && !buffer; ++i, size /= 2)
        buffer = static_cast<unsigned char*>(CVMem::Allocate(size));
    if (!buffer) return 0;
    size *= 2;  // the loop halved once more after the successful attempt
    const int ok = ExtractMember(a.zf, m, t.dirfd, t.length, buffer, size);
    CVMem::Deallocate(buffer);
    return ok;
}

int ZipAddFile(void*, const char*, const char*) { return 1; }

int ZipAddFiles(void*, const char*, const char*) { return 1; }

int ZipCompress(const unsigned short*, const unsigned short*) { return 1; }

}  // namespace zmengine
