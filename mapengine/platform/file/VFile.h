#ifndef ZMENGINE_VFILE_H
#define ZMENGINE_VFILE_H

#include <cstdio>

#include "VArray.h"
#include "VString.h"

namespace zmengine {

enum VFileSeekPosition {
    VFILE_SEEK_BEGIN = 0,
    VFILE_SEEK_CURRENT = 1,
    VFILE_SEEK_END = 2,
};

// The engine's only file access, over the C library's buffered streams.
// Paths are converted to code page 0 (GBK); a path that does not fit its
// buffer or has a character without a GBK form is refused, never cut or
// altered, so that no other file is ever touched.
class CVFile {
public:
    // Low three bits of the open flags choose the access; 0x1000 asks for
    // creation of a read-write file.
    static constexpr unsigned long kRead = 1;
    static constexpr unsigned long kReadWrite = 2;
    static constexpr unsigned long kWrite = 4;
    static constexpr unsigned long kCreate = 0x1000;
    // Longest narrow path Open takes, and the buffer of the static operations
    // (their appended slash and the terminator included).
    static constexpr int kMaxOpenPath = 127;
    static constexpr int kStaticPathBuffer = 256;

    CVFile();
    virtual ~CVFile();

    // An already open stream is closed first.
    int Open(const CVString& path, unsigned long flags);
    bool IsOpened() const { return m_pFile != nullptr; }
    int Close();
    unsigned long Read(void* buffer, unsigned long n);
    unsigned long Write(const void* data, unsigned long n);
    int Flush();
    long Seek(long offset, int origin);
    int SeekToBegin();
    long SeekToEnd();
    long GetPosition() const;
    long GetLength() const;
    int SetLength(unsigned long n);

    static int IsDirectoryExit(const unsigned short* path);
    static int CreateDirectory(const unsigned short* path);
    static int Remove(const unsigned short* path);
    static int Rename(const unsigned short* from, const unsigned short* to);
    static int GetDir(CVString& directory, CVString& extension, CVArray<CVString, CVString&>& names);

    // The narrow form of a path: 0 when it has no exact GBK form or does not
    // fit capacity bytes with `spare` bytes and the terminator left over.
    static int NarrowPath(const unsigned short* path, char* out, int capacity, int spare);

    CVFile(const CVFile&) = delete;
    CVFile& operator=(const CVFile&) = delete;

private:
    FILE* m_pFile;
};

}  // namespace zmengine

#endif
