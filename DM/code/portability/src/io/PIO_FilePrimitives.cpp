// The platform primitives of the file layer, over stdio and the POSIX file
// calls. The platform's error number is consulted only after a call failed.
#include "PIO_File.h"
#include "PLang_Status.h"
#include "Posal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

namespace {

// Directories the client makes hold its private state.
constexpr mode_t kDirMode = 0700;
// Reads go through a small chunk buffer, as the phone's file system likes.
constexpr uint32_t kReadChunk = 200;
// A tree deeper than this is not walked (each level holds a descriptor).
constexpr int kMaxTreeDepth = 64;

int gLastErrno;

DM_Status failWith(int err)
{
    gLastErrno = err;
    return Posal_mapPlatformErrToPosal(err);
}

// "e": the descriptor is closed on exec, so no child program inherits it.
const char *modeText(uint32_t mode)
{
    switch (mode) {
    case PIO_FILE_MODE_WRITE:
        return "we";
    case PIO_FILE_MODE_READWRITE:
        return "w+e";
    case PIO_FILE_MODE_APPEND:
        return "ae";
    default:
        return "re";
    }
}

} // namespace

namespace pio {

// Makes every missing directory of the part of path before its last '/',
// parents first, straight through mkdir. True when all of them exist after.
bool makeParents(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (slash == nullptr)
        return true;
    // Out of memory is the last error, which the callers answer with.
    try {
        std::string dirs(path, static_cast<size_t>(slash - path));
        for (size_t i = 1; i <= dirs.size(); ++i) {
            if (i < dirs.size() && dirs[i] != '/')
                continue;
            std::string prefix = dirs.substr(0, i);
            if (prefix.empty() || prefix.back() == '/')
                continue;
            if (mkdir(prefix.c_str(), kDirMode) != 0 && errno != EEXIST) {
                gLastErrno = errno;
                return false;
            }
        }
    } catch (const std::bad_alloc &) {
        gLastErrno = ENOMEM;
        return false;
    }
    return true;
}

void noteErrno(int err) { gLastErrno = err; }

} // namespace pio

namespace {

// Removes the entry name of the directory parentFd: a file or a symbolic
// link is unlinked (a link is never followed), a directory is emptied first.
bool removeEntryAt(int parentFd, const char *name, int depth)
{
    if (unlinkat(parentFd, name, 0) == 0)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    if (depth >= kMaxTreeDepth)
        return false;
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    // Names are collected first: removing while reading may skip entries.
    // Out of memory stops the walk with errno ENOMEM, the tree partly gone.
    bool ok = true;
    try {
        std::vector<std::string> names;
        while (struct dirent *e = readdir(dir)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        }
        for (const std::string &n : names)
            ok = removeEntryAt(dirfd(dir), n.c_str(), depth + 1) && ok;
    } catch (const std::bad_alloc &) {
        closedir(dir);
        errno = ENOMEM;
        return false;
    }
    closedir(dir);
    return ok && unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

} // namespace

extern "C" {

PIO_FileHandle *PIO_FILE_OPEN(PIO_FileMgr *, const PLang_Char *path, uint32_t mode)
{
    if (path == nullptr)
        return nullptr;
    FILE *f = fopen(path, modeText(mode));
    if (f == nullptr && mode == PIO_FILE_MODE_READWRITE && errno == ENOENT && pio::makeParents(path))
        f = fopen(path, "w+e");
    if (f == nullptr)
        gLastErrno = errno;
    return f;
}

DM_Status PIO_FILE_CHECK(PIO_FileMgr *, const PLang_Char *path)
{
    if (path == nullptr)
        return PLANG_FAILURE;
    FILE *f = fopen(path, "re");
    if (f == nullptr) {
        gLastErrno = errno;
        return PLANG_FAILURE;
    }
    fclose(f);
    return PLANG_OK;
}

DM_Status PIO_FILE_RELEASE(PIO_FileHandle *handle)
{
    if (handle == nullptr)
        return PLANG_FAILURE;
    if (fclose(handle) != 0) {
        gLastErrno = errno;
        return PLANG_FAILURE;
    }
    return PLANG_OK;
}

uint32_t PIO_FILE_READ(PIO_FileHandle *handle, void *buffer, int32_t n)
{
    if (handle == nullptr || buffer == nullptr || n < 1)
        return 0;
    unsigned char chunk[kReadChunk];
    uint32_t total = 0;
    uint32_t want = static_cast<uint32_t>(n);
    while (total < want) {
        uint32_t step = want - total < kReadChunk ? want - total : kReadChunk;
        size_t got = fread(chunk, 1, step, handle);
        if (got == 0) {
            if (ferror(handle))
                gLastErrno = errno;
            break;
        }
        memcpy(static_cast<unsigned char *>(buffer) + total, chunk, got);
        total += static_cast<uint32_t>(got);
        if (got < step)
            break;
    }
    return total;
}

uint32_t PIO_FILE_WRITE(PIO_FileHandle *handle, const void *buffer, uint32_t n)
{
    if (handle == nullptr || buffer == nullptr || n == 0)
        return 0;
    size_t put = fwrite(buffer, 1, n, handle);
    if (fflush(handle) != 0 || put < n) {
        gLastErrno = errno;
        // What stdio could not hand to the file does not count as written.
        if (put == n)
            put = 0;
    }
    return static_cast<uint32_t>(put);
}

DM_Status PIO_FILE_SEEK(PIO_FileHandle *handle, uint32_t origin, int32_t offset)
{
    if (handle == nullptr)
        return PLANG_E_NULL;
    int whence = origin == PIO_FILE_SEEK_START ? SEEK_SET : origin == PIO_FILE_SEEK_END ? SEEK_END : SEEK_CUR;
    if (fseek(handle, offset, whence) != 0)
        return failWith(errno);
    return PLANG_OK;
}

uint32_t PIO_FILE_TELL(PIO_FileHandle *handle)
{
    if (handle == nullptr)
        return PLANG_E_FILE;
    long pos = ftell(handle);
    if (pos < 0) {
        gLastErrno = errno;
        return PLANG_E_FILE;
    }
    return static_cast<uint32_t>(pos);
}

DM_Status PIO_FILE_TRUNCATE(PIO_FileHandle *handle, uint32_t length)
{
    if (handle == nullptr)
        return PLANG_E_NULL;
    if (fflush(handle) != 0 || ftruncate(fileno(handle), static_cast<off_t>(length)) != 0)
        return failWith(errno);
    return PLANG_OK;
}

DM_Status PIO_FILE_REMOVE(PIO_FileMgr *, const PLang_Char *path)
{
    if (path == nullptr || remove(path) != 0) {
        gLastErrno = path == nullptr ? EINVAL : errno;
        return PLANG_FAILURE;
    }
    return PLANG_OK;
}

DM_Status PIO_FILE_RENAME(PIO_FileMgr *, const PLang_Char *oldPath, const PLang_Char *newPath)
{
    if (oldPath == nullptr || newPath == nullptr || rename(oldPath, newPath) != 0) {
        gLastErrno = oldPath == nullptr || newPath == nullptr ? EINVAL : errno;
        return PLANG_FAILURE;
    }
    return PLANG_OK;
}

DM_Status PIO_FILE_GET_INFO_Ex(const PLang_Char *path, PIO_FileInfoEx *info)
{
    if (path == nullptr || info == nullptr)
        return PLANG_E_NULL;
    struct stat st;
    if (stat(path, &st) != 0)
        return failWith(errno);
    info->size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
    return PLANG_OK;
}

int32_t PIO_FILE_GET_LAST_ERROR(PIO_FileMgr *, PIO_FileHandle *) { return gLastErrno; }

DM_Status PIO_FILE_MAKE_DIR(PIO_FileMgr *, const PLang_Char *path)
{
    if (path == nullptr)
        return PLANG_E_NULL;
    if (mkdir(path, kDirMode) == 0)
        return PLANG_OK;
    int err = errno;
    if (err == ENOENT) {
        if (!pio::makeParents(path))
            return failWith(gLastErrno);
        size_t len = strlen(path);
        if (len > 0 && path[len - 1] == '/')
            return PLANG_OK; // the directory was the last parent
        if (mkdir(path, kDirMode) == 0)
            return PLANG_OK;
        err = errno;
    }
    return failWith(err);
}

DM_Status PIO_FILE_REMOVE_DIR(PIO_FileMgr *, const PLang_Char *path)
{
    if (path == nullptr)
        return PLANG_FAILURE;
    if (rmdir(path) == 0)
        return PLANG_OK;
    if (errno != ENOTEMPTY && errno != EEXIST) {
        gLastErrno = errno;
        return PLANG_FAILURE;
    }
    // Not empty: its content goes first, walked through descriptors so that
    // a symbolic link inside is removed itself and never followed.
    if (!removeEntryAt(AT_FDCWD, path, 0)) {
        gLastErrno = errno;
        return PLANG_FAILURE;
    }
    return PLANG_OK;
}

DM_Status PIO_FILE_INIT_ENUM(PIO_FileMgr *, const PLang_Char *) { return PLANG_OK; }

DM_Status PIO_FILE_NEXT_ENUM(PIO_FileMgr *, PLang_Char **entry)
{
    if (entry != nullptr)
        *entry = nullptr;
    return PLANG_OK;
}

DM_Status PIO_FILE_RELEASE_FILEMANAGER(PIO_FileMgr *) { return PLANG_OK; }

} // extern "C"
