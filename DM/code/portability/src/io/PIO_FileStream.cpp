// Streams over files: input, output and the random-access stream that
// carries both tables plus seek and truncate.
#include "PIO_Internal.hpp"
#include "PIO_StreamInternal.hpp"
#include "PLang_Status.h"
#include "Posal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

// Puts the engine's stream interface on top of stdio handles. The create functions pick an open
// mode and a function table, and openStream builds a FileStream whose header points to that table.
// Later calls arrive with the header, and fs turns it back into the FileStream to reach the
// handle, which works only while head stays the first member. The address of a table also tells
// which kind of stream it is. A stream owns its handle and path until destroy; the shared output
// view gView only borrows a handle.
struct FileStream {
    PIO_StreamHeader head; // head.path: the owned platform path
    PIO_FileHandle *handle;
    int64_t markPosition; // -1: none remembered
};

FileStream *fs(PIO_StreamHeader *s) { return reinterpret_cast<FileStream *>(s); }

// Used once an operation has failed, so it must not answer success: if the remembered error maps
// to PLANG_OK, the general file error is returned instead.
DM_Status lastFileError()
{
    DM_Status st = Posal_mapPlatformErrToPosal(PIO_FILE_GET_LAST_ERROR(PIO_File_getFileMgr(), nullptr));
    return st == PLANG_OK ? PLANG_E_FILE : st;
}

DM_Status fileRead(PIO_IStream *s, uint8_t *buffer, uint32_t n, uint32_t *read)
{
    if (s == nullptr || buffer == nullptr || read == nullptr)
        return PLANG_E_NULL;
    // The primitive takes a signed count and reads nothing for values below 1, so larger requests
    // are capped instead of turning negative.
    uint32_t want = n > INT32_MAX ? INT32_MAX : n;
    *read = PIO_FILE_READ(fs(s)->handle, buffer, static_cast<int32_t>(want));
    // A short read reports the end of the stream even though bytes were delivered: with 10 bytes
    // left and n of 16, *read is 10. Callers have to use *read before acting on the status.
    return *read < n ? PLANG_E_END_OF_STREAM : PLANG_OK;
}

DM_Status fileReadUByte(PIO_IStream *s, uint8_t *value)
{
    if (s == nullptr || value == nullptr)
        return PLANG_E_NULL;
    return PIO_FILE_READ(fs(s)->handle, value, 1) == 1 ? PLANG_OK : PLANG_E_END_OF_STREAM;
}

// Skips by reading into a scratch buffer, so the count is of bytes really passed and cannot run
// beyond the end of the file. For n of 1000 the steps are 512 and 488; with 600 bytes left the
// second step gets 88 and the loop stops at 600.
DM_Status fileSkip(PIO_IStream *s, uint32_t n, uint32_t *skipped)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    uint8_t scratch[512];
    uint32_t done = 0;
    while (done < n) {
        uint32_t step = n - done < sizeof scratch ? n - done : static_cast<uint32_t>(sizeof scratch);
        uint32_t got = PIO_FILE_READ(fs(s)->handle, scratch, static_cast<int32_t>(step));
        done += got;
        if (got < step)
            break;
    }
    if (skipped != nullptr)
        *skipped = done;
    return done < n ? PLANG_E_END_OF_STREAM : PLANG_OK;
}

DM_Status fileAvailable(PIO_IStream *s, uint32_t *count)
{
    if (s == nullptr || count == nullptr)
        return PLANG_E_NULL;
    struct stat st;
    // The position comes from stdio, which knows what it has buffered, and the size from the
    // descriptor. At position 30 of a 100-byte file the answer is 70; at or beyond the end it is
    // 0.
    long pos = ftell(fs(s)->handle);
    if (pos < 0 || fstat(fileno(fs(s)->handle), &st) != 0) {
        pio::noteErrno(errno);
        return Posal_mapPlatformErrToPosal(errno);
    }
    *count = st.st_size > pos ? static_cast<uint32_t>(st.st_size - pos) : 0;
    return PLANG_OK;
}

DM_Status fileDestroy(PIO_StreamHeader *s)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    // The handle and the path are released before the structure that holds them.
    PIO_FILE_RELEASE(fs(s)->handle);
    free(s->path);
    free(fs(s));
    return PLANG_OK;
}

DM_Status fileMark(PIO_IStream *s, uint32_t limit)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    // A limit of 0 leaves an earlier mark in place. Any other value just sets the mark at the
    // current position; it does not restrict how far one may read before a reset.
    if (limit != 0) {
        long pos = ftell(fs(s)->handle);
        if (pos >= 0)
            fs(s)->markPosition = pos;
    }
    return PLANG_OK;
}

DM_Status fileReset(PIO_IStream *s)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    // Without a mark the stream goes back to its start. The mark is kept, so reset can be
    // repeated.
    int64_t to = fs(s)->markPosition < 0 ? 0 : fs(s)->markPosition;
    if (fseek(fs(s)->handle, static_cast<long>(to), SEEK_SET) != 0) {
        pio::noteErrno(errno);
        return Posal_mapPlatformErrToPosal(errno);
    }
    return PLANG_OK;
}

// Here the return value is a truth value, 1 or 0, and not a status code.
DM_Status yes(PIO_IStream *) { return 1; }
DM_Status no(PIO_IStream *) { return 0; }
DM_Status unsupported(PIO_IStream *) { return PLANG_E_UNSUPPORTED; }
DM_Status unsupportedMark(PIO_IStream *, uint32_t) { return PLANG_E_UNSUPPORTED; }

DM_Status fileWrite(PIO_OStream *s, const uint8_t *buffer, uint32_t n)
{
    if (s == nullptr || buffer == nullptr)
        return PLANG_E_NULL;
    if (n == 0)
        return PLANG_OK;
    // A stream that was read from must be repositioned before stdio writes.
    fseek(fs(s)->handle, 0, SEEK_CUR);
    // PIO_FILE_WRITE flushes before it returns, so a full count means stdio has passed the bytes
    // on, and fileFlush has nothing left to do.
    return PIO_FILE_WRITE(fs(s)->handle, buffer, n) == n ? PLANG_OK : lastFileError();
}

DM_Status fileWriteUByte(PIO_OStream *s, uint8_t value) { return fileWrite(s, &value, 1); }
DM_Status fileFlush(PIO_OStream *s) { return s == nullptr ? PLANG_E_NULL : PLANG_OK; }

DM_Status rafSeek(PIO_IStream *s, uint32_t origin, int32_t offset)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    // Translates the stream interface's origins into those of the primitives: 1 is the start, 2
    // the end, and any other value the current position.
    uint32_t from = origin == 1 ? PIO_FILE_SEEK_START : origin == 2 ? PIO_FILE_SEEK_END : PIO_FILE_SEEK_CURRENT;
    return PIO_FILE_SEEK(fs(s)->handle, from, offset);
}

DM_Status rafTruncate(PIO_IStream *s, uint32_t length)
{
    if (s == nullptr)
        return PLANG_E_NULL;
    return PIO_FILE_TRUNCATE(fs(s)->handle, length);
}

// Fills the input slots for both the plain and the random-access table; the latter replaces some
// of them afterwards.
void setFileInput(PIO_IStreamOps &o)
{
    o.read = fileRead;
    o.skip = fileSkip;
    o.getAvailable = fileAvailable;
    o.destroy = fileDestroy;
    o.readUByte = fileReadUByte;
    o.mark = fileMark;
    o.reset = fileReset;
    o.markSupported = yes;
    pio::setSharedInputSlots(o);
}

void setFileOutput(PIO_OStreamOps &o)
{
    o.writeUByte = fileWriteUByte;
    o.write = fileWrite;
    o.flush = fileFlush;
    o.destroy = fileDestroy;
    pio::setSharedOutputSlots(o);
}

// This table's address identifies a plain file input stream, which PIO_IStream_readallData relies
// on, so such streams must point to this very object and not to a copy.
const PIO_IStreamOps kInOps = [] {
    PIO_IStreamOps o{};
    setFileInput(o);
    return o;
}();

const PIO_OStreamOps kOutOps = [] {
    PIO_OStreamOps o{};
    setFileOutput(o);
    return o;
}();

const PIO_RandomAccessFileStreamOps kRafOps = [] {
    PIO_RandomAccessFileStreamOps o{};
    setFileInput(o.in);
    // Random-access streams have seek instead of mark and reset. The replacements must follow
    // setFileInput, which would otherwise put the file versions back.
    o.in.mark = unsupportedMark;
    o.in.reset = unsupported;
    o.in.markSupported = no;
    setFileOutput(o.out);
    o.seek = rafSeek;
    o.truncate = rafTruncate;
    return o;
}();

// The layer's one output view of a random-access stream. Its users do not
// own it: destroying it does nothing.
DM_Status viewDestroy(PIO_OStream *) { return PLANG_OK; }

const PIO_OStreamOps kViewOps = [] {
    // Copied from kRafOps while the program starts, so this table has to stay below kRafOps in the
    // file.
    PIO_OStreamOps o = kRafOps.out;
    o.destroy = viewDestroy;
    return o;
}();

// There is a single view for all streams: each cast overwrites it, so a view obtained earlier then
// writes to the newer stream.
FileStream gView;

DM_Status openStream(const PIO_File *file, uint32_t mode, uint32_t kind, const void *ops, PIO_StreamHeader **stream)
{
    if (file == nullptr || file->path == nullptr || stream == nullptr)
        return PLANG_E_NULL;
    FileStream *f = static_cast<FileStream *>(calloc(1, sizeof(FileStream)));
    if (f == nullptr)
        return PLANG_E_NO_MEMORY;
    // The stream keeps its own copy of the path because the PIO_File may go first; fromPath
    // destroys its one as soon as the stream exists.
    PLang_Char *path = strdup(file->path);
    if (path == nullptr) {
        free(f);
        return PLANG_E_NO_MEMORY;
    }
    f->handle = PIO_FILE_OPEN(PIO_File_getFileMgr(), file->path, mode);
    // On failure everything allocated so far is freed and *stream stays as it was.
    if (f->handle == nullptr) {
        DM_Status st = lastFileError();
        free(path);
        free(f);
        return st;
    }
    pio::initHeader(f->head, kind, ops);
    f->head.path = path;
    f->markPosition = -1;
    *stream = &f->head;
    return PLANG_OK;
}

// Makes a temporary PIO_File for the duration of one create call, which also gives these streams
// the drive mapping of PIO_File_createFile.
template <class Make> DM_Status fromPath(const PLang_UChar *path, Make make)
{
    PIO_File *file = nullptr;
    DM_Status st = PIO_File_createFile(path, PLANG_TO_END, &file);
    if (st != PLANG_OK)
        return st;
    st = make(file);
    PIO_File_destroyFile(file);
    return st;
}

} // namespace

namespace pio {

const PIO_OStreamOps *outOps(PIO_OStream *s)
{
    // A random-access stream points to the combined table, so its output half has to be picked
    // out. The other output streams, gView among them, point straight to an output table and need
    // only the cast. s must not be null.
    if (s->ops == &kRafOps)
        return &kRafOps.out;
    return static_cast<const PIO_OStreamOps *>(s->ops);
}

} // namespace pio

extern "C" {

DM_Status PIO_FileIStream_createFileIStream(const PIO_File *file, PIO_IStream **stream)
{
    return openStream(file, PIO_FILE_MODE_READ, PIO_STREAM_KIND_PLAIN, &kInOps, stream);
}

DM_Status PIO_FileIStream_createFileIStreamFromPath(const PLang_UChar *path, PIO_IStream **stream)
{
    if (path == nullptr || stream == nullptr)
        return PLANG_E_NULL;
    return fromPath(path, [&](PIO_File *f) { return PIO_FileIStream_createFileIStream(f, stream); });
}

DM_Status PIO_FileOStream_createFileOStream(const PIO_File *file, uint32_t append, PIO_OStream **stream)
{
    if (file == nullptr || file->path == nullptr)
        return PLANG_E_NULL;
    bool exists = PIO_FILE_CHECK(PIO_File_getFileMgr(), file->path) == PLANG_OK;
    // Appending applies only to a file that is there. Otherwise the read-write mode is used, which
    // creates missing parent directories, something the append mode does not do; for an existing
    // file without append it empties the content.
    uint32_t mode = exists && append != 0 ? PIO_FILE_MODE_APPEND : PIO_FILE_MODE_READWRITE;
    return openStream(file, mode, PIO_STREAM_KIND_PLAIN, &kOutOps, stream);
}

DM_Status PIO_FileOStream_createFileOStreamFromPath(const PLang_UChar *path, uint32_t append, PIO_OStream **stream)
{
    if (path == nullptr || stream == nullptr)
        return PLANG_E_NULL;
    return fromPath(path, [&](PIO_File *f) { return PIO_FileOStream_createFileOStream(f, append, stream); });
}

DM_Status PIO_RandomAccessFileStream_create(const PIO_File *file, uint32_t append, uint32_t truncate,
                                            PIO_IStream **stream)
{
    if (file == nullptr || file->path == nullptr)
        return PLANG_E_NULL;
    uint32_t mode = PIO_FILE_MODE_READWRITE;
    // For an existing file append wins over truncate, and with neither flag it is opened for
    // reading with its content kept. A missing file is created whatever the flags are.
    if (PIO_FILE_CHECK(PIO_File_getFileMgr(), file->path) == PLANG_OK)
        mode = append != 0 ? PIO_FILE_MODE_APPEND : truncate != 0 ? PIO_FILE_MODE_READWRITE : PIO_FILE_MODE_READ;
    return openStream(file, mode, PIO_STREAM_KIND_RANDOM_ACCESS, &kRafOps, stream);
}

DM_Status PIO_RandomAccessFileStream_createFromPath(const PLang_UChar *path, uint32_t append, uint32_t truncate,
                                                    PIO_IStream **stream)
{
    if (path == nullptr || stream == nullptr)
        return PLANG_E_NULL;
    return fromPath(path,
                    [&](PIO_File *f) { return PIO_RandomAccessFileStream_create(f, append, truncate, stream); });
}

// Asks the file system by path, so no stream has to be open.
DM_Status PIO_RandomAccessFileStream_getSize(const PIO_File *file, uint32_t *size)
{
    if (file == nullptr || file->path == nullptr || size == nullptr)
        return PLANG_E_NULL;
    PIO_FileInfoEx info;
    DM_Status st = PIO_FILE_GET_INFO_Ex(file->path, &info);
    if (st == PLANG_OK)
        *size = info.size;
    return st;
}

PIO_OStream *Cast_PIO_RandAccessFS_To_PIO_OStream(PIO_IStream *stream)
{
    // The table address proves that the stream is a random-access one; any other kind gets null,
    // as the cast to FileStream would not be justified.
    if (stream == nullptr || stream->ops != &kRafOps)
        return nullptr;
    gView.head.path = nullptr;
    // The byte order is copied at this moment, so a later change on the stream does not reach a
    // view made before it.
    gView.head.byteOrder = stream->byteOrder;
    gView.head.kind = PIO_STREAM_KIND_RANDOM_ACCESS;
    gView.head.ops = &kViewOps;
    // The handle is borrowed: view and stream share one file position, and the view must not be
    // used once the stream is destroyed.
    gView.handle = fs(stream)->handle;
    gView.markPosition = -1;
    return &gView.head;
}

DM_Status PIO_IStream_readallData(PIO_IStream *s, uint8_t *buffer, uint32_t size, uint32_t *read)
{
    if (s == nullptr || buffer == nullptr || read == nullptr)
        return PLANG_E_NULL;
    // Only these two tables belong to streams that are FileStreams with a readable handle, which
    // the cast below depends on.
    if (s->ops != &kInOps && s->ops != &kRafOps)
        return PLANG_E_UNSUPPORTED;
    FileStream *f = fs(s);
    struct stat st;
    if (fstat(fileno(f->handle), &st) != 0)
        return Posal_mapPlatformErrToPosal(errno);
    // The whole file has to fit, otherwise nothing is read and the position is not moved: 300
    // bytes into a buffer of 256 give PLANG_E_FULL.
    if (static_cast<uint64_t>(st.st_size) > size)
        return PLANG_E_FULL;
    // Reading begins at the start of the file wherever the stream stood, and leaves the position
    // after the last byte read.
    DM_Status seek = PIO_FILE_SEEK(f->handle, PIO_FILE_SEEK_START, 0);
    if (seek != PLANG_OK)
        return seek;
    *read = PIO_FILE_READ(f->handle, buffer, static_cast<int32_t>(st.st_size));
    return PLANG_OK;
}

} // extern "C"
