#ifndef ZMENGINE_VZIP_H
#define ZMENGINE_VZIP_H

#include <cstdint>

#include <zlib.h>

namespace zmengine {

// ---- zip packages ----------------------------------------------------------
//
// Member names come from downloaded packages, so every name is checked before
// anything is written: names with an empty, "." or ".." component, a leading
// "/", a backslash or a NUL, and link members are refused and fail the call.
// Every directory level is opened without following links, so nothing is
// ever created outside the target directory. A member is copied only up to
// its declared size, and the declared total must fit both the extraction
// limit and the target's free space before the first byte is written.

int ZipExtract(const unsigned short* zipPath, const unsigned short* directory);
int ZipExtractAppointedFile(const unsigned short* zipPath, const unsigned short* directory,
                            const unsigned short* pattern);
// archive: an open minizip handle positioned on a member; directory: narrow,
// ending with "/".
int ZipExtractCurrentFile(void* archive, char* directory);
int ZipAddFile(void* archive, const char* name, const char* path);
int ZipAddFiles(void* archive, const char* name, const char* path);
int ZipCompress(const unsigned short* zipPath, const unsigned short* directory);

// Largest declared total one extraction may write (default 2 GiB); returns
// the previous limit.
uint64_t ZipSetExtractLimit(uint64_t bytes);

// ---- gzip bodies -----------------------------------------------------------

// Decodes a gzip body (concatenated members decode as one output; input that
// is not gzip is copied as it is). On success *out is a CVMem block holding
// *outLength bytes followed by a zero byte. Fails (0) on bad arguments, on any
// data error and when the output would pass maxOutput bytes.
int UncompressGzip(char* data, unsigned int length, char** out, unsigned int* outLength,
                   unsigned int maxOutput);

class CGZIP2A {
public:
    enum { kRunning = 0, kStreamEnd = 1, kError = -1, kDataError = -3 };
    static const unsigned int kPiece = 4096;

    CGZIP2A(unsigned char* data, int length, int growStep, unsigned int maxOutput = 0xFFFFFFFFu);
    virtual ~CGZIP2A();

    // 1 when the whole input decoded without error.
    int Gzip();
    // Hands the output over; the decoder no longer frees it.
    void RawOutData(char** out, unsigned int* outLength);
    void destroy();

    int read(unsigned char* buffer, unsigned int n);
    int get_byte();
    uint32_t getLong();
    void check_header();
    int gzread(unsigned char* buffer, unsigned int n);
    int write(const unsigned char* bytes, unsigned int n);

    int Status() const { return m_nStatus; }

    CGZIP2A(const CGZIP2A&) = delete;
    CGZIP2A& operator=(const CGZIP2A&) = delete;

private:
    // Room for at least need bytes of output; 0 when memory runs out.
    int Grow(uint64_t need);

    char* m_pOut;
    unsigned int m_nOutLength;
    char* m_pInitialOut;
    unsigned int m_nOutCapacity;
    z_stream m_stream;
    int m_nStatus;
    uint32_t m_nCrc;
    int m_bEof;
    int m_bTransparent;
    unsigned int m_nInPos;
    unsigned char* m_pIn;
    unsigned int m_nInLength;
    unsigned int m_nGrowStep;
    unsigned int m_nMaxOutput;
    int m_bInflaterReady;
    int m_bOverLimit;
};

// ---- MD5 -------------------------------------------------------------------

struct MD5_CTX {
    void* impl;  // the digest context of the system's crypto library
    uint32_t count[2];
};

class MD5 {
public:
    MD5() {}
    virtual ~MD5() {}

    // 32 lower-case hexadecimal characters and a zero byte into out (33
    // bytes); nothing for null pointers or an empty input.
    void MD5Check(unsigned char* out, unsigned char* data, unsigned int length);

    // 0 when the context cannot be made; MD5Final frees it.
    int MD5Init(MD5_CTX* context);
    void MD5Update(MD5_CTX* context, const unsigned char* input, unsigned int length);
    void MD5Final(unsigned char digest[16], MD5_CTX* context);
    static void Encode(unsigned char* out, const uint32_t* in, unsigned int length);
    static void Decode(uint32_t* out, const unsigned char* in, unsigned int length);
    static void MD5_memcpy(unsigned char* out, const unsigned char* in, unsigned int length);
    static void MD5_memset(unsigned char* out, int value, unsigned int length);
};

// The engine and its data are little-endian: both leave the data as it is.
void V_SwapBytesn(void* data, int n);
void V_SwapBytesStepn(void* data, int n, int step);

}  // namespace zmengine

#endif
