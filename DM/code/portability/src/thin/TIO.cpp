// Thin stdio helpers of the download code. Errors are folded into the
// layer's small TBL code set; the last one is kept process-wide.
#include "TIO.h"
#include "PLang_Status.h"
#include "PLang_String.h"
#include "Posal.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

// Wraps stdio streams in a small heap handle that TIO_fopen creates and TIO_fclose frees. Most
// failures end up in one shared error variable, either through the errno mapping or as a fixed
// access code. The path-based helpers for copying, truncating, removing and checking open and
// close handles of their own. Results differ by function: some return a code from the shared set,
// others a count or the plain stdio result.
struct TIO_File {
    FILE *fp;
};

namespace {

constexpr int32_t kTblGeneric = 1;
constexpr int32_t kTblAccess = 13;
constexpr uint32_t kBounceSize = 1025;
constexpr uint32_t kFormatSize = 1024;
constexpr uint32_t kCopySize = 1024;

// Must run right after the failing call, since a later library call may change errno.
int32_t mapErrno() { return TBL_mapPlatformErrToTBL(errno); }

} // namespace

extern "C" {

int32_t g_IO_File_Error = 0;

// The thin layer's codes are a renumbering of the portability layer's file
// statuses; both group the platform's errors the same way.
int32_t TBL_mapPlatformErrToTBL(int32_t err)
{
    int32_t code;
    switch (Posal_platformErrToStatus(err)) {
    case PLANG_OK:
        code = 0;
        break;
    case PLANG_E_NO_MEMORY:
        code = 7;
        break;
    case PLANG_E_FILE:
        code = kTblAccess;
        break;
    case PLANG_E_FILE_HANDLE:
    case PLANG_E_FILE_NAME_TOO_LONG:
    case PLANG_E_FILE_EXISTS:
    case PLANG_E_FILE_NOT_FOUND:
    case PLANG_E_NO_SPACE:
    case PLANG_E_FILE_BUSY:
    case PLANG_E_DIR_NOT_EMPTY:
        // Keeps each status's distance from PLANG_E_FILE_HANDLE, which itself becomes 14; a status
        // two above it becomes 16. Renumbering those statuses would shift these codes too.
        code = static_cast<int32_t>(Posal_platformErrToStatus(err) - PLANG_E_FILE_HANDLE) + 14;
        break;
    default:
        code = kTblGeneric;
        break;
    }
    // Runs on success as well, so mapping 0 clears the stored error.
    g_IO_File_Error = code;
    return code;
}

TIO_File *TIO_fopen(const char *path, int32_t mode)
{
    // Any mode other than 0, 1 and 3 opens for reading. Both "w+" and "w" empty an existing file.
    const char *m = mode == 0 ? "w+" : mode == 1 ? "a" : mode == 3 ? "w" : "r";
    FILE *fp = path == nullptr ? nullptr : fopen(path, m);
    auto *file = fp == nullptr ? nullptr : static_cast<TIO_File *>(malloc(sizeof(TIO_File)));
    if (file == nullptr) {
        // The stream may have opened while the handle's allocation failed, so it is closed here to
        // avoid a leak.
        if (fp != nullptr)
            fclose(fp);
        g_IO_File_Error = kTblAccess;
        return nullptr;
    }
    file->fp = fp;
    return file;
}

int32_t TIO_fclose(TIO_File *file)
{
    if (file == nullptr)
        return 0;
    int32_t r = fclose(file->fp);
    // The handle is freed even when fclose reports an error, so it must not be used again either
    // way.
    free(file);
    return r;
}

// Returns bytes, not items as fread does: size 4 and count 10 give 40 on a full read.
uint32_t TIO_fread(void *buffer, uint32_t size, uint32_t count, TIO_File *file)
{
    if (file == nullptr || count == 0 || size == 0 || buffer == nullptr)
        return 0;
    uint64_t remaining = static_cast<uint64_t>(size) * count;
    if (remaining > UINT32_MAX)
        return 0;
    unsigned char bounce[kBounceSize];
    auto *out = static_cast<unsigned char *>(buffer);
    uint32_t total = 0;
    while (remaining > 0) {
        // Reads in pieces of at most 1025 bytes: a request for 2000 takes 1025, then 975.
        uint32_t piece = remaining > kBounceSize ? kBounceSize : static_cast<uint32_t>(remaining);
        size_t got = fread(bounce, 1, piece, file->fp);
        for (size_t i = 0; i < got; ++i)
            out[total + i] = bounce[i];
        total += static_cast<uint32_t>(got);
        remaining -= got;
        // A short piece means end of file or a read error; the bytes so far are returned in both
        // cases.
        if (got < piece)
            break;
    }
    return total;
}

uint32_t TIO_fwrite(const void *buffer, uint32_t size, uint32_t count, TIO_File *file)
{
    if (file == nullptr || buffer == nullptr)
        return 0;
    size_t written = fwrite(buffer, size, count, file->fp);
    // Flushes on each write so that the data leaves the stdio buffer before the call returns. The
    // result counts items, unlike TIO_fread.
    fflush(file->fp);
    if (written < count)
        g_IO_File_Error = kTblAccess;
    return static_cast<uint32_t>(written);
}

int32_t TIO_fseek(TIO_File *file, int32_t offset, int32_t whence)
{
    if (file == nullptr)
        return -1;
    // This combination asks for the current position; the other calls return fseek's result, where
    // 0 means success.
    if (offset == 0 && whence == SEEK_CUR)
        return static_cast<int32_t>(ftell(file->fp));
    return fseek(file->fp, offset, whence);
}

int32_t TIO_fcheck(const char *path)
{
    TIO_File *f = TIO_fopen(path, 2);
    // 1 means the path could not be opened for reading, 0 that it could. A failed check also sets
    // g_IO_File_Error.
    if (f == nullptr)
        return 1;
    TIO_fclose(f);
    return 0;
}

int32_t TIO_frename(const char *oldPath, const char *newPath)
{
    if (oldPath == nullptr || newPath == nullptr)
        return -1;
    return rename(oldPath, newPath);
}

int32_t TIO_fremove(const char *path)
{
    if (path == nullptr)
        return 0;
    // TIO_fclose accepts null, so a path that cannot be opened for writing still goes on to
    // remove.
    TIO_fclose(TIO_fopen(path, TIO_MODE_WRITE));
    return remove(path) == 0 ? 0 : mapErrno();
}

int32_t TIO_FILE_TRUNCATE(const char *path, uint32_t length)
{
    TIO_File *f = TIO_fopen(path, TIO_MODE_WRITE);
    if (f == nullptr)
        return kTblAccess;
    int r = ftruncate(fileno(f->fp), static_cast<off_t>(length));
    // The code is taken before the close, which could change errno. Success goes through the
    // mapping too, to reset the stored error.
    int32_t code = r == 0 ? TBL_mapPlatformErrToTBL(0) : mapErrno();
    TIO_fclose(f);
    return code;
}

int32_t TIO_GET_INFO(void *unused, const char *path, TIO_FileInfo *info)
{
    (void)unused;
    struct stat st;
    if (path == nullptr || info == nullptr)
        return TBL_mapPlatformErrToTBL(EINVAL);
    if (stat(path, &st) != 0)
        return mapErrno();
    info->size = static_cast<uint32_t>(st.st_size);
    return 0;
}

int32_t TIO_GET_INFO_Ex(const char *path, TIO_FileInfo *record)
{
    // The file must open for reading before its size is looked up, so an unreadable file gives 1
    // even if it exists.
    if (TIO_fcheck(path) != 0)
        return 1;
    return TIO_GET_INFO(nullptr, path, record);
}

int32_t TIO_fprintf(TIO_File *file, const char *format, ...)
{
    if (file == nullptr || format == nullptr)
        return 0;
    char *text = static_cast<char *>(calloc(kFormatSize, 1));
    if (text == nullptr)
        return 0;
    uint32_t count = 0;
    va_list args;
    va_start(args, format);
    PLang_String_vprintf(text, kFormatSize, &count, format, args);
    va_end(args);
    // Writes as many bytes as the formatter reported, so no terminator goes into the file. The
    // return value is that count, not what fwrite managed.
    fwrite(text, 1, count, file->fp);
    fflush(file->fp);
    free(text);
    return static_cast<int32_t>(count);
}

int32_t TIO_fcopy(const char *destination, const char *source)
{
    TIO_File *in = TIO_fopen(source, 2);
    if (in == nullptr)
        return kTblAccess;
    TIO_File *out = TIO_fopen(destination, TIO_MODE_WRITE);
    if (out == nullptr) {
        TIO_fclose(in);
        return kTblAccess;
    }
    char buffer[kCopySize];
    int32_t code = 0;
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, in->fp)) > 0) {
        // A short write ends the copy, and its error code is taken before the closes below can
        // disturb errno.
        if (fwrite(buffer, 1, got, out->fp) != got) {
            code = mapErrno();
            break;
        }
    }
    TIO_fclose(in);
    // fclose writes out buffered data, so a full disk may first show up here. A code from the loop
    // takes precedence.
    if (TIO_fclose(out) != 0 && code == 0)
        code = mapErrno();
    return code;
}

} // extern "C"
