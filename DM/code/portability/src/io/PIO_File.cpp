// Path objects, the file-manager token and the start and end of the file
// layer.
#include "DM_NoMemory.h"
#include "PIO_File.h"
#include "PIO_Internal.hpp"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_String.h"
#include "PLang_UString.h"
#include "Posal.h"

#include <androidhost/devpath.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <new>
#include <string>

// Turns the engine's wide-character paths into owned platform byte strings, keeps them in PIO_File
// objects and hands them to the PIO_FILE_ primitives, whose results come back as DM_Status. A
// PIO_File is no more than a path: nothing stays open between calls. Paths enter in two ways:
// PIO_File_createFile maps the drive prefixes to this host, while the calls taking a bare path
// through pio::toPlatformPath only change the encoding. Strings handed out come from the C heap
// and belong to the caller. The manager token is shared by the whole layer and lives from the
// first PIO_initPIO to the matching last PIO_uninitPIO.
struct PIO_FileMgr {
    char unused;
};

namespace {

PIO_FileMgr *gMgr;
// Number of PIO_initPIO calls not yet matched by PIO_uninitPIO; the token is freed when it falls
// back to 0.
uint32_t gPIOStarts;

// Where the phone keeps the two drives of engine paths.
const char kSharedDrive[] = "/Linux/shared/";
// Both drive strings end in '/', because platformPathOf drops all three units of "/a/" or "/c/",
// closing slash included. The shared drive also lies inside this one, which matters when mapping
// back.
const char kCardDrive[] = "/Linux/";

// The length test comes first and keeps the three reads in range. "/a/" and "/a/x" match 'a', but
// "/a" and "/ab/x" do not; the comparison is case-sensitive.
bool startsWith3(const PLang_UChar *p, uint32_t n, char c)
{
    return n >= 3 && p[0] == '/' && p[1] == static_cast<PLang_UChar>(c) && p[2] == '/';
}

// An explicit length is taken as given, without looking for a terminator; only PLANG_TO_END makes
// this count units up to the zero, so such a path must be terminated.
uint32_t unitLength(const PLang_UChar *p, uint32_t n)
{
    if (n != PLANG_TO_END)
        return n;
    uint32_t len = 0;
    while (p[len] != 0)
        ++len;
    return len;
}

// Takes ownership of ownedPath in every outcome: it ends up in the new object or is freed here
// when the object cannot be allocated. Callers must therefore not free it after a failure.
DM_Status newFile(PLang_Char *ownedPath, PIO_File **file)
{
    PIO_File *f = static_cast<PIO_File *>(calloc(1, sizeof(PIO_File)));
    if (f == nullptr) {
        free(ownedPath);
        return PLANG_E_NO_MEMORY;
    }
    f->path = ownedPath;
    *file = f;
    return PLANG_OK;
}

// The extra byte holds the terminator, so n counts only the characters and the result works as a C
// string. The caller releases it with free; *out is left alone on failure.
DM_Status copyBytes(const char *s, size_t n, PLang_Char **out)
{
    PLang_Char *p = static_cast<PLang_Char *>(malloc(n + 1));
    if (p == nullptr)
        return PLANG_E_NO_MEMORY;
    memcpy(p, s, n);
    p[n] = 0;
    *out = p;
    return PLANG_OK;
}

// The platform path of an engine path: the drive prefix (mapped to this
// host) followed by the UTF-8 form of the rest.
DM_Status platformPathOf(const PLang_UChar *path, uint32_t n, PLang_Char **out)
{
    // std::string throws when memory runs out. The wrapper turns that into a status, so no
    // exception leaves through the C functions that call this.
    return dmCatchNoMemory(PLANG_E_NO_MEMORY, [&]() -> DM_Status {
        uint32_t len = unitLength(path, n);
        std::string prefix;
        uint32_t skip = 0;
        // For "/a/docs/x" the prefix is the host's shared directory and skip is 3, leaving
        // "docs/x" to be converted and appended. A path with neither prefix keeps skip 0 and is
        // converted whole.
        if (startsWith3(path, len, 'a')) {
            prefix = androidhost::devicePath(kSharedDrive);
            skip = 3;
        } else if (startsWith3(path, len, 'c')) {
            prefix = androidhost::devicePath(kCardDrive);
            skip = 3;
        }
        PLang_Char *rest = nullptr;
        uint32_t restLen = 0;
        DM_Status st = PLang_UString_getBytes(path + skip, len - skip, PLANG_CHARSET_UTF8, &rest, &restLen);
        if (st != PLANG_OK)
            return st;
        // Holds the converted bytes from here on, so they are released even if building the string
        // below throws.
        DM_Freed<PLang_Char> restHeld(rest);
        std::string whole = prefix;
        whole.append(rest, restLen);
        return copyBytes(whole.data(), whole.size(), out);
    });
}

// The part of a platform path up to and including its last '/'.
DM_Status parentOf(const PIO_File *file, PLang_Char **out, uint32_t *length)
{
    // The value of *out selects the mode, so callers must set it beforehand: null asks for a new
    // string, anything else is a buffer whose capacity is in *length.
    if (file == nullptr || file->path == nullptr || out == nullptr || length == nullptr)
        return PLANG_E_NULL;
    const char *slash = strrchr(file->path, '/');
    if (slash == nullptr)
        return PLANG_E_NOT_FOUND;
    // The slash itself is counted: for "/x/y/z.txt" the last slash is at index 4, so n is 5 and
    // the result is "/x/y/". A path that already ends in '/' comes back whole.
    size_t n = static_cast<size_t>(slash - file->path) + 1;
    if (*out == nullptr) {
        DM_Status st = copyBytes(file->path, n, out);
        if (st != PLANG_OK)
            return st;
    } else {
        // Room for the terminator is required, so a 5-character parent needs a capacity of at
        // least 6. On refusal neither the buffer nor *length is changed.
        if (*length <= n)
            return PLANG_E_FULL;
        memcpy(*out, file->path, n);
        (*out)[n] = 0;
    }
    *length = static_cast<uint32_t>(n);
    return PLANG_OK;
}

// Parent bytes followed by the ISO-8859-1 form of name, with no separator.
DM_Status joinNarrowed(const char *parent, const PLang_UChar *name, PIO_File **file)
{
    // As no separator is added, the parent has to end in '/' itself: "/x/" and "b" give "/x/b",
    // while "/x" and "b" give "/xb". This check also covers a PIO_File parent that has no path.
    if (parent == nullptr || name == nullptr || file == nullptr)
        return PLANG_E_NULL;
    PLang_Char *narrow = nullptr;
    uint32_t narrowLen = 0;
    DM_Status st = PLang_UString_toString(name, PLANG_TO_END, &narrow, &narrowLen);
    if (st != PLANG_OK)
        return st;
    DM_Freed<PLang_Char> narrowHeld(narrow);
    PLang_Char *owned = nullptr;
    st = dmCatchNoMemory(PLANG_E_NO_MEMORY, [&]() -> DM_Status {
        std::string whole(parent);
        whole.append(narrow, narrowLen);
        return copyBytes(whole.data(), whole.size(), &owned);
    });
    // owned is set only when the lambda succeeded, and newFile then takes it over, so there is
    // nothing to free here on either branch.
    return st != PLANG_OK ? st : newFile(owned, file);
}

} // namespace

namespace pio {

// Changes the encoding only: "/a/x" stays "/a/x", where platformPathOf would replace the drive
// prefix. The caller frees *out, which is written only on success.
DM_Status toPlatformPath(const PLang_UChar *path, uint32_t n, PLang_Char **out)
{
    if (path == nullptr || out == nullptr)
        return PLANG_E_NULL;
    PLang_Char *bytes = nullptr;
    uint32_t len = 0;
    DM_Status st = PLang_UString_getBytes(path, unitLength(path, n), PLANG_CHARSET_UTF8, &bytes, &len);
    if (st == PLANG_OK)
        *out = bytes;
    return st;
}

} // namespace pio

extern "C" {

DM_Status PIO_File_initFile(void)
{
    // Calling this again keeps the existing token, so pointers already handed out by
    // PIO_File_getFileMgr remain valid.
    if (gMgr == nullptr) {
        gMgr = static_cast<PIO_FileMgr *>(calloc(1, sizeof(PIO_FileMgr)));
        if (gMgr == nullptr)
            return PLANG_E_NO_MEMORY;
    }
    return PLANG_OK;
}

DM_Status PIO_File_uninitFile(void)
{
    // The primitive gets the token before its memory is freed. Resetting the pointer afterwards
    // lets a later PIO_File_initFile allocate a new one and makes a second call here harmless,
    // since free accepts null.
    PIO_FILE_RELEASE_FILEMANAGER(gMgr);
    free(gMgr);
    gMgr = nullptr;
    return PLANG_OK;
}

// Null before the layer is started and after it has ended. The primitives accept that, as they
// take the token without reading it.
PIO_FileMgr *PIO_File_getFileMgr(void) { return gMgr; }

DM_Status PIO_initPIO(void)
{
    if (gPIOStarts > 0) {
        ++gPIOStarts;
        return PLANG_OK;
    }
    // The count becomes 1 only if the token could be made, so a failed start needs no matching
    // PIO_uninitPIO and the next call tries again.
    DM_Status st = PIO_File_initFile();
    if (st == PLANG_OK)
        gPIOStarts = 1;
    return st;
}

DM_Status PIO_uninitPIO(void)
{
    // With a count of 2 this drops to 1 and keeps the token; with 1 it drops to 0 and goes on to
    // free it. The test for 0 comes first so that a surplus call cannot wrap the unsigned counter.
    if (gPIOStarts == 0 || --gPIOStarts > 0)
        return PLANG_OK;
    return PIO_File_uninitFile();
}

// name is appended directly to the data directory, with no separator added here; a null name gives
// the directory itself. The caller frees the string.
DM_Status PIO_DataDir_getPath(const PLang_Char *name, PLang_Char **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    return dmCatchNoMemory(PLANG_E_NO_MEMORY, [&]() -> DM_Status {
        std::string path = androidhost::devicePath(PIO_DATA_DIR);
        if (name != nullptr)
            path += name;
        return copyBytes(path.data(), path.size(), out);
    });
}

DM_Status PIO_DataDir_getUPath(const PLang_Char *name, PLang_UChar **out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    PLang_Char *bytes = nullptr;
    DM_Status st = PIO_DataDir_getPath(name, &bytes);
    if (st != PLANG_OK)
        return st;
    uint32_t len = 0;
    PLang_UChar *units = nullptr;
    st = PLang_UString_createUStringFromCharset(bytes, PLANG_TO_END, PLANG_CHARSET_UTF8, &units, &len);
    // The narrow copy is only an intermediate and goes away whether or not the conversion
    // succeeded.
    free(bytes);
    if (st == PLANG_OK)
        *out = units;
    return st;
}

DM_Status PIO_File_createFile(const PLang_UChar *path, uint32_t length, PIO_File **file)
{
    if (path == nullptr || file == nullptr)
        return PLANG_E_NULL;
    PLang_Char *platform = nullptr;
    DM_Status st = platformPathOf(path, length, &platform);
    return st != PLANG_OK ? st : newFile(platform, file);
}

// The bytes are stored as they are, without drive mapping or conversion, so this expects a
// platform path already.
DM_Status PIO_File_createFile_fromPath(const PLang_Char *path, uint32_t length, PIO_File **file)
{
    if (path == nullptr || file == nullptr)
        return PLANG_E_NULL;
    // A length is an upper bound: copying stops earlier at a zero byte, so "ab" followed by a zero
    // and more bytes gives "ab" even with length 5.
    size_t n = length == PLANG_TO_END ? strlen(path) : strnlen(path, length);
    PLang_Char *owned = nullptr;
    DM_Status st = copyBytes(path, n, &owned);
    return st != PLANG_OK ? st : newFile(owned, file);
}

DM_Status PIO_File_destroyFile(PIO_File *file)
{
    if (file != nullptr) {
        free(file->path);
        free(file);
    }
    return PLANG_OK;
}

DM_Status PIO_File_getFileDriveType(const PLang_UChar *path, uint32_t *type)
{
    if (path == nullptr || type == nullptr)
        return PLANG_E_NULL;
    // Looks at one unit at a time and stops at the first zero, so a path shorter than three units
    // is never read past its terminator. "/a" yields 2 and is therefore a plain path.
    uint32_t len = path[0] == 0 ? 0 : path[1] == 0 ? 1 : path[2] == 0 ? 2 : 3;
    *type = startsWith3(path, len, 'a')   ? PIO_FILE_DRIVE_SHARED
            : startsWith3(path, len, 'c') ? PIO_FILE_DRIVE_CARD
                                          : PIO_FILE_DRIVE_PLAIN;
    return PLANG_OK;
}

int32_t PIO_File_exists(const PIO_File *file)
{
    if (file == nullptr || file->path == nullptr)
        return 0;
    // The check opens the file for reading, so a file that is there but cannot be read counts as
    // absent.
    return PIO_FILE_CHECK(gMgr, file->path) == PLANG_OK ? 1 : 0;
}

// The result is the reverse of PIO_File_exists: 0 means the file could be opened, 1 means it could
// not or the path could not be converted.
int32_t PIO_File_isFileExisting(const PLang_UChar *path)
{
    PLang_Char *platform = nullptr;
    if (pio::toPlatformPath(path, PLANG_TO_END, &platform) != PLANG_OK)
        return 1;
    DM_Status st = PIO_FILE_CHECK(gMgr, platform);
    free(platform);
    return st == PLANG_OK ? 0 : 1;
}

DM_Status PIO_File_createNewFile(const PIO_File *file)
{
    if (file == nullptr || file->path == nullptr)
        return PLANG_E_NULL;
    // This mode creates the file, and missing parent directories with it, but also empties a file
    // that already exists. The handle is closed at once because only the file on disk is wanted.
    PIO_FileHandle *h = PIO_FILE_OPEN(gMgr, file->path, PIO_FILE_MODE_READWRITE);
    if (h == nullptr)
        return Posal_mapPlatformErrToPosal(PIO_FILE_GET_LAST_ERROR(gMgr, nullptr));
    PIO_FILE_RELEASE(h);
    return PLANG_OK;
}

DM_Status PIO_File_delete(const PIO_File *file)
{
    if (file == nullptr || file->path == nullptr)
        return PLANG_E_NULL;
    return PIO_FILE_REMOVE(gMgr, file->path);
}

DM_Status PIO_File_deleteFile(const PLang_UChar *path)
{
    PLang_Char *platform = nullptr;
    DM_Status st = pio::toPlatformPath(path, PLANG_TO_END, &platform);
    if (st != PLANG_OK)
        return st;
    st = PIO_FILE_REMOVE(gMgr, platform);
    free(platform);
    return st;
}

DM_Status PIO_File_renameFile(const PLang_UChar *oldPath, const PLang_UChar *newPath)
{
    if (oldPath == nullptr || newPath == nullptr)
        return PLANG_E_NULL;
    PLang_Char *from = nullptr;
    PLang_Char *to = nullptr;
    DM_Status st = pio::toPlatformPath(oldPath, PLANG_TO_END, &from);
    if (st == PLANG_OK)
        st = pio::toPlatformPath(newPath, PLANG_TO_END, &to);
    if (st == PLANG_OK)
        st = PIO_FILE_RENAME(gMgr, from, to);
    // Both pointers start as null, so these frees are right even when the first or second
    // conversion failed.
    free(from);
    free(to);
    return st;
}

// Both paths are formed like every other engine path of this layer (UTF-8),
// so that a name with letters beyond ASCII names the same file everywhere.
DM_Status PIO_File_renamePropFile(const PLang_UChar *oldPath, const PLang_UChar *newPath)
{
    return PIO_File_renameFile(oldPath, newPath);
}

DM_Status PIO_File_renameDirectory(const PLang_Char *oldPath, const PLang_Char *newPath)
{
    if (oldPath == nullptr || newPath == nullptr)
        return PLANG_E_NULL;
    // Renaming a directory to its own name is reported as an error here, before the platform is
    // asked.
    if (strcmp(oldPath, newPath) == 0)
        return PLANG_E_FILE;
    return PIO_FILE_RENAME(gMgr, oldPath, newPath);
}

DM_Status PIO_File_truncate(const PIO_File *file, uint32_t length)
{
    if (file == nullptr || file->path == nullptr)
        return PLANG_E_NULL;
    // This mode needs an existing file and keeps its content, so nothing is created or emptied
    // before the length is known.
    FILE *f = fopen(file->path, "r+e");
    if (f == nullptr) {
        pio::noteErrno(errno);
        return PLANG_E_FILE_NOT_FOUND;
    }
    struct stat st;
    DM_Status result = PLANG_OK;
    if (fstat(fileno(f), &st) != 0) {
        pio::noteErrno(errno);
        result = Posal_mapPlatformErrToPosal(errno);
    } else if (static_cast<uint64_t>(st.st_size) < length) {
        result = PLANG_E_FILE;
    } else {
        result = PIO_FILE_TRUNCATE(f, length);
    }
    fclose(f);
    return result;
}

DM_Status PIO_FileUtil_truncate(PIO_FileHandle *handle, uint32_t length)
{
    if (handle == nullptr)
        return PLANG_E_NULL;
    return PIO_FILE_TRUNCATE(handle, length);
}

DM_Status PIO_File_getFileInfo(const PIO_File *file, PIO_FileInfo *info)
{
    if (file == nullptr || file->path == nullptr || info == nullptr)
        return PLANG_E_NULL;
    // Checked first so that a file that cannot be opened gives PLANG_E_FILE_NOT_FOUND, whatever
    // the platform's own error is.
    if (PIO_FILE_CHECK(gMgr, file->path) != PLANG_OK)
        return PLANG_E_FILE_NOT_FOUND;
    PIO_FileInfoEx ex;
    DM_Status st = PIO_FILE_GET_INFO_Ex(file->path, &ex);
    if (st != PLANG_OK)
        return st;
    info->flag = 0;
    info->word = 0;
    info->size = ex.size;
    return PLANG_OK;
}

DM_Status PIO_File_mkdir(const PIO_File *file)
{
    if (file == nullptr || file->path == nullptr)
        return PLANG_E_NULL;
    return PIO_FILE_MAKE_DIR(gMgr, file->path);
}

// One function serves both, because PIO_FILE_MAKE_DIR already creates missing parents. A directory
// that exists is reported as an error by either.
DM_Status PIO_File_mkdirs(const PIO_File *file) { return PIO_File_mkdir(file); }

DM_Status PIO_File_mkdir_Ex(const PLang_Char *path)
{
    if (path == nullptr)
        return PLANG_E_NULL;
    return PIO_FILE_MAKE_DIR(gMgr, path);
}

DM_Status PIO_File_rmdir(const PIO_File *file)
{
    if (file == nullptr || file->path == nullptr)
        return PLANG_E_NULL;
    return PIO_File_rmdir_Ex(file->path);
}

DM_Status PIO_File_rmdir_Ex(const PLang_Char *path)
{
    if (path == nullptr)
        return PLANG_E_NULL;
    // The platform enumeration yields nothing: the directory removal takes
    // the whole content itself.
    return PIO_FILE_REMOVE_DIR(gMgr, path);
}

DM_Status PIO_File_getParent(const PIO_File *file, PLang_Char **out, uint32_t *length)
{
    return parentOf(file, out, length);
}

// Gives the same answer as PIO_File_getParent: for "/x/y.txt" the result is "/x/", not the whole
// path.
DM_Status PIO_File_getPath(const PIO_File *file, PLang_Char **out, uint32_t *length)
{
    return parentOf(file, out, length);
}

// The result is the complete stored path in wide form, directories included, not just the last
// component. The caller frees it.
DM_Status PIO_File_getName(const PIO_File *file, PLang_UChar **out, uint32_t *length)
{
    if (file == nullptr || file->path == nullptr || out == nullptr)
        return PLANG_E_NULL;
    *out = nullptr;
    return PLang_UString_createUStringFromCharset(file->path, PLANG_TO_END, PLANG_CHARSET_UTF8, out, length);
}

// Listing is not offered by this layer. These four leave their arguments untouched, so a caller
// must look at the status before using an output pointer.
DM_Status PIO_File_listFilesItrInit(const PIO_File *) { return PLANG_E_UNSUPPORTED; }
DM_Status PIO_File_fileIteratorInit(const PIO_File *) { return PLANG_E_UNSUPPORTED; }
DM_Status PIO_File_listFilesItrNext(const PIO_File *, PIO_File **) { return PLANG_E_UNSUPPORTED; }
DM_Status PIO_File_fileIterateNext(const PIO_File *, PIO_File **) { return PLANG_E_UNSUPPORTED; }

DM_Status PIO_File_getParentFile(const PIO_File *file, PIO_File **parent)
{
    if (parent == nullptr)
        return PLANG_E_NULL;
    // Null makes parentOf allocate the string, which newFile then owns.
    PLang_Char *path = nullptr;
    uint32_t len = 0;
    DM_Status st = parentOf(file, &path, &len);
    return st != PLANG_OK ? st : newFile(path, parent);
}

DM_Status PIO_File_convertToPUChar(const PIO_File *file, PLang_UChar **out, uint32_t *length)
{
    if (file == nullptr || file->path == nullptr || out == nullptr)
        return PLANG_E_NULL;
    return dmCatchNoMemory(PLANG_E_NO_MEMORY, [&]() -> DM_Status {
        // The reverse of the drive mapping of PIO_File_createFile.
        std::string path(file->path);
        std::string shared = androidhost::devicePath(kSharedDrive);
        std::string card = androidhost::devicePath(kCardDrive);
        // The shared drive must be tested before the card drive that contains it. In the other
        // order a shared file docs/x would match the card first and come out as /c/shared/docs/x
        // instead of /a/docs/x.
        if (path.compare(0, shared.size(), shared) == 0)
            path = "/a/" + path.substr(shared.size());
        else if (path.compare(0, card.size(), card) == 0)
            path = "/c/" + path.substr(card.size());
        *out = nullptr;
        return PLang_UString_createUStringFromCharset(path.c_str(), PLANG_TO_END, PLANG_CHARSET_UTF8, out, length);
    });
}

// PLANG_OK means the file is there; otherwise the mapped platform error says why it could not be
// opened. The path goes through PIO_File_createFile, so drive prefixes are mapped.
DM_Status FileAlreadyExists(const PLang_UChar *path)
{
    PIO_File *file = nullptr;
    DM_Status st = PIO_File_createFile(path, PLANG_TO_END, &file);
    if (st != PLANG_OK)
        return st;
    st = PIO_FILE_CHECK(gMgr, file->path) == PLANG_OK
             ? PLANG_OK
             : Posal_mapPlatformErrToPosal(PIO_FILE_GET_LAST_ERROR(gMgr, nullptr));
    PIO_File_destroyFile(file);
    return st;
}

// The parent is narrowed as it stands, with no drive mapping, and must end in '/' because the join
// adds none.
DM_Status PIO_File_createFileWithParent(const PLang_UChar *parent, const PLang_UChar *name, PIO_File **file)
{
    if (parent == nullptr)
        return PLANG_E_NULL;
    PLang_Char *narrow = nullptr;
    uint32_t len = 0;
    DM_Status st = PLang_UString_toString(parent, PLANG_TO_END, &narrow, &len);
    if (st != PLANG_OK)
        return st;
    st = joinNarrowed(narrow, name, file);
    free(narrow);
    return st;
}

DM_Status PIO_File_createFileWithParentFile(const PIO_File *parent, const PLang_UChar *name, PIO_File **file)
{
    if (parent == nullptr)
        return PLANG_E_NULL;
    return joinNarrowed(parent->path, name, file);
}

} // extern "C"
