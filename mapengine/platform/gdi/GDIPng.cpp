/*
 * Decodes PNG data held in memory into 16-bit engine pixels with an optional alpha plane, and
 * writes 16-bit pixels to a file as an RGB PNG. Decode feeds libpng from a bounded reader, checks
 * the format, and converts row by row into one CVMem block, which is then either made into a
 * bitmap or handed to the caller. libpng reports errors by a long jump, so memory and files are
 * held where the setjmp branch can release them, and results are published after the last call
 * that can fail.
 */
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "GDIInternal.h"
#include "VCMMap.h"
#include "VFile.h"
#include "VGlobalMan.h"
#include "VMem.h"
#include "VString.h"

namespace zmengine {

using namespace gdi;

namespace {

// Images are network data: bounded in size, and a read past the data's end
// is a decoding error.
const png_uint_32 kMaxSide = 8192;
// The side limit alone would allow 8192 x 8192, four times this; at full width 8192 x 2048 just
// passes.
const unsigned long long kMaxPixels = 16ull * 1024 * 1024;

struct MemoryReader {
    const unsigned char* pos;
    const unsigned char* end;
};

// size counts the rows and, when alpha is set, the width * height alpha bytes that follow them at
// stride * height. Decode fills this at its very end, so a failed decode leaves the defaults.
struct Decoded {
    char* buffer = nullptr;  // CVMem block: rows, then the alpha plane
    int size = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    bool alpha = false;
};

}  // namespace

extern "C" void pngtest_read_data(png_structp png, png_bytep out, png_size_t length) {
    MemoryReader* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // png_error does not return, so the copy runs only when enough bytes are left.
    if (!r || static_cast<size_t>(r->end - r->pos) < length) png_error(png, "read past the end of the PNG data");
    std::memcpy(out, r->pos, length);
    r->pos += length;
}

namespace {

void QuietWarning(png_structp, png_const_charp) {}

// libpng requires that its error handler not return. The jump lands in the setjmp branch of Decode
// or SaveBmp2Png, which frees what was made so far.
void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Palette entries as engine pixels; indexes beyond the palette give black.
struct Palette {
    uint16_t entry[256] = {};
    void Load(png_structp png, png_infop info) {
        png_colorp colours = nullptr;
        int n = 0;
        if (png_get_PLTE(png, info, &colours, &n) & PNG_INFO_PLTE)
            for (int i = 0; i < n && i < 256; ++i) entry[i] = GDIRGB(colours[i].red, colours[i].green, colours[i].blue);
    }
};

// Converts one libpng row (no transformations asked for) at the given
// columns into engine pixels.
bool ConvertRow(const png_byte* in, int colourType, int depth, const Palette& pal, uint16_t* out, uint8_t* alpha,
                int width, int firstCol, int colStep) {
    // x counts columns of the full image in both in and out: libpng's interlace handling delivers
    // a pass's pixels at their final places, and firstCol and colStep pick them out.
    const bool palette = colourType == PNG_COLOR_TYPE_PALETTE;
    if (colourType == PNG_COLOR_TYPE_RGB && depth == 8) {
        // Photographic tiles: the format decided once for the row.
        for (int x = firstCol; x < width; x += colStep) out[x] = GDIRGB(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
        return true;
    }
    for (int x = firstCol; x < width; x += colStep) {
        unsigned v;
        switch (colourType) {
            case PNG_COLOR_TYPE_PALETTE:
            case PNG_COLOR_TYPE_GRAY:
                if (depth == 16) {
                    v = in[2 * x];  // high byte of the sample
                } else {
                    const int perByte = 8 / depth;
                    // Samples are packed from the high bits down: at depth 2, column 5 is in byte
                    // 1 with shift 8 - 2 * (1 + 1) = 4. Depth 8 gives one sample per byte and
                    // shift 0.
                    const int shift = 8 - depth * (x % perByte + 1);
                    v = (in[x / perByte] >> shift) & ((1u << depth) - 1);
                }
                if (palette) {
                    out[x] = pal.entry[v];
                } else {
                    // Grey samples below 8 bits are scaled to the full range.
                    if (depth == 1) v *= 255;
                    // The factor is 255 divided by the largest sample: 3 * 85 and 15 * 17 both
                    // give 255.
                    if (depth == 2) v *= 85;
                    if (depth == 4) v *= 17;
                    out[x] = GDIGrey(v);
                }
                break;
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                out[x] = GDIGrey(depth == 16 ? in[4 * x] : in[2 * x]);  // the alpha sample is not kept
                break;
            case PNG_COLOR_TYPE_RGB:
                if (depth != 8) return false;
                out[x] = GDIRGB(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
                break;
            case PNG_COLOR_TYPE_RGB_ALPHA:
                if (depth != 8) return false;
                out[x] = GDIRGB(in[4 * x], in[4 * x + 1], in[4 * x + 2]);
                // alpha must not be null here; Decode supplies the plane for exactly this colour
                // type at depth 8.
                alpha[x] = in[4 * x + 3];
                break;
            default:
                return false;
        }
    }
    return true;
}

bool Decode(const unsigned char* data, unsigned long length, Decoded& d) {
    if (!data || length < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    png_infop endInfo = png_create_info_struct(png);
    MemoryReader reader{data, data + length};
    // Assigned after setjmp, so without volatile its value would be indeterminate in the error
    // branch; the same holds for buffer.
    png_byte* volatile row = nullptr;
    // Set before the jump point: what is made after it is freed on an error.
    char* volatile buffer = nullptr;
    // Later libpng errors re-enter here with a non-zero setjmp result, so they share one clean-up
    // with a failed creation of the info structures.
    if (!info || !endInfo || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
        CVMem::Deallocate(row);
        CVMem::Deallocate(buffer);
        return false;
    }
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(png, 8u * 1024 * 1024);
    // libpng reports a chunk past that cap as a benign error, which would
    // only warn and go on to allocate it: such errors end the decoding.
    png_set_benign_errors(png, 0);
    png_set_read_fn(png, &reader, pngtest_read_data);
#ifdef PNG_CHECK_FOR_INVALID_INDEX_SUPPORTED
    png_set_check_for_invalid_index(png, 0);  // such indexes give black
#endif
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    const int passes = png_set_interlace_handling(png);
    if (width == 0 || height == 0 || static_cast<unsigned long long>(width) * height > kMaxPixels)
        png_error(png, "image too large");
    const int pixelDepth = depth * png_get_channels(png, info);
    const bool rgba = colourType == PNG_COLOR_TYPE_RGB_ALPHA && depth == 8;
    const bool supported = (colourType == PNG_COLOR_TYPE_PALETTE && depth <= 8) ||
                           (colourType == PNG_COLOR_TYPE_GRAY) || (colourType == PNG_COLOR_TYPE_GRAY_ALPHA) ||
                           ((colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_RGB_ALPHA) && depth == 8);
    // Interlaced images: only 8-bit palette and grey.
    if (!supported || (passes > 1 && pixelDepth != 8)) png_error(png, "unsupported pixel format");
    // Rows are padded to 4 bytes: width 5 takes 10 bytes of pixels and (80 + 31) / 32 * 4 = 12
    // bytes of stride.
    const unsigned long long stride = ((static_cast<unsigned long long>(width) * 16 + 31) >> 5) * 4;
    if (stride > 0xFFFF) png_error(png, "rows too wide");
    const unsigned long long rowsBytes = stride * height;
    // The alpha plane has no padding: a 5 x 2 image needs 24 bytes of rows and 10 of alpha.
    const unsigned long long total = rowsBytes + (rgba ? static_cast<unsigned long long>(width) * height : 0);
    if (total > 0x7FFFFFF0ull) png_error(png, "image too large");
    row = static_cast<png_bytep>(CVMem::Allocate(static_cast<unsigned long>(png_get_rowbytes(png, info))));
    buffer = static_cast<char*>(CVMem::Allocate(static_cast<unsigned long>(total)));
    if (!row || !buffer) png_error(png, "out of memory");
    const size_t pixelBytes = static_cast<size_t>(width) * 2;
    // No pass writes the padding, so it is zeroed here to keep undefined bytes out of the result.
    if (stride > pixelBytes)
        for (png_uint_32 y = 0; y < height; ++y)
            std::memset(buffer + static_cast<size_t>(stride) * y + pixelBytes, 0, static_cast<size_t>(stride) - pixelBytes);
    Palette pal;
    if (colourType == PNG_COLOR_TYPE_PALETTE) pal.Load(png, info);
    uint8_t* alphaPlane = rgba ? reinterpret_cast<uint8_t*>(buffer) + rowsBytes : nullptr;
    // First row, row step, first column and column step of the seven Adam7 passes. The third, {4,
    // 8, 0, 4}, fills rows 4, 12, 20 and so on at columns 0, 4, 8 and so on.
    static const int kPass[7][4] = {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                                    {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}};
    for (int pass = 0; pass < passes; ++pass) {
        const int firstRow = passes > 1 ? kPass[pass][0] : 0, rowStep = passes > 1 ? kPass[pass][1] : 1;
        const int firstCol = passes > 1 ? kPass[pass][2] : 0, colStep = passes > 1 ? kPass[pass][3] : 1;
        for (png_uint_32 y = 0; y < height; ++y) {
            // libpng counts the rows of a pass itself, so a row must be read even when this pass
            // has nothing for it; the skip has to follow the read.
            png_read_row(png, row, nullptr);
            if (static_cast<int>(y) < firstRow || (static_cast<int>(y) - firstRow) % rowStep != 0) continue;
            uint16_t* out = reinterpret_cast<uint16_t*>(buffer + static_cast<size_t>(stride) * y);
            uint8_t* a = alphaPlane ? alphaPlane + static_cast<size_t>(width) * y : nullptr;
            if (!ConvertRow(row, colourType, depth, pal, out, a, static_cast<int>(width), firstCol, colStep))
                png_error(png, "unsupported pixel format");
        }
    }
    png_read_end(png, endInfo);
    png_destroy_read_struct(&png, &info, &endInfo);
    CVMem::Deallocate(row);
    // Ownership of the block passes to d; no libpng call follows that could jump back to the
    // clean-up.
    d.buffer = buffer;
    d.size = static_cast<int>(total);
    d.width = static_cast<int>(width);
    d.height = static_cast<int>(height);
    d.stride = static_cast<int>(stride);
    d.alpha = rgba;
    return true;
}

}  // namespace

// Returns null when decoding or creating the bitmap fails, with *size left at 0. On success *size
// is the byte count of the decoded block, alpha included.
void* TranslatePng2Bmp(unsigned char* data, unsigned long length, int* size) {
    if (size) *size = 0;
    Decoded d;
    if (!Decode(data, length, d)) return nullptr;
    void* bmp = GDICreateBmpAlpha(d.width, d.height, 16, d.buffer,
                                  d.alpha ? d.buffer + static_cast<size_t>(d.stride) * d.height : nullptr);
    CVMem::Deallocate(d.buffer);
    if (bmp && size) *size = d.size;
    return bmp;
}

// The returned block belongs to the caller, who frees it through CVMem. Width, height and the
// presence of alpha are not reported.
char* TranslatePng2BmpData(char* data, unsigned long length, int* size) {
    if (size) *size = 0;
    Decoded d;
    if (!Decode(reinterpret_cast<unsigned char*>(data), length, d)) return nullptr;
    if (size) *size = d.size;
    return d.buffer;
}

int SaveBmp2Png(char* bits, int width, int height, int bpp, const CVString& path) {
    if (!bits || width <= 0 || height <= 0 || bpp != 16 || width > 0xFFFF || height > 0xFFFF || path.IsEmpty())
        return 0;
    // The path as the engine's files take it: refused, never altered, when it
    // has no exact GBK form, so that no other file is written.
    char narrow[CVFile::kStaticPathBuffer];
    if (!CVFile::NarrowPath(path, narrow, sizeof narrow, 0)) return 0;
    const size_t stride = BytesPerRow(static_cast<unsigned>(width), static_cast<unsigned>(bpp));
    png_bytep out = static_cast<png_bytep>(CVMem::Allocate(static_cast<unsigned long>(width) * 3));
    // The file is opened, and an old one emptied, only once the row buffer exists, so the test on
    // f covers both failures.
    FILE* f = out ? std::fopen(narrow, "wb") : nullptr;
    if (!f) {
        CVMem::Deallocate(out);
        return 0;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // out and f are set before setjmp and not changed after it, so unlike the pointers in Decode
    // they need no volatile.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        CVMem::Deallocate(out);
        std::fclose(f);
        return 0;
    }
    png_init_io(png, f);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const uint16_t* src = reinterpret_cast<const uint16_t*>(bits + stride * static_cast<size_t>(y));
        for (int x = 0; x < width; ++x) {
            const unsigned p = src[x];
            out[3 * x] = static_cast<png_byte>(GDIRed8(p));
            out[3 * x + 1] = static_cast<png_byte>(GDIGreen8(p));
            // Blue is the low five bits moved to the top of the byte: 31 becomes 248.
            out[3 * x + 2] = static_cast<png_byte>((p << 3) & 0xFF);
        }
        png_write_row(png, out);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    CVMem::Deallocate(out);
    // Buffered data may reach the disk only at fclose, so its result decides success.
    return std::fclose(f) == 0 ? 1 : 0;
}

}  // namespace zmengine
