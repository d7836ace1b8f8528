// PNG decoding against libpng's simplified API followed by the engine's pixel
// formula; the fixtures are written here with libpng's writer.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GdiTestEnv.h"
#include "VGDI.h"
#include "VMem.h"
#include "VString.h"

using namespace zmengine;

namespace {

// One PNG to be written: colourType takes libpng's PNG_COLOR_TYPE_* values and depth is in bits
// per sample, not per pixel. The name goes only into failure messages.
struct Fixture {
    const char* name;
    int colourType;
    int depth;
    bool interlace;
    int w, h;
};

// The io pointer is the vector that MakePng handed to png_set_write_fn, so each block libpng emits
// is appended to it and the whole file ends up in memory.
void WriteToVector(png_structp png, png_bytep data, png_size_t n) {
    auto* v = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    v->insert(v->end(), data, data + n);
}
// Given as an empty function and not as null: with null, libpng installs its own flush, which
// takes the io pointer for a FILE*.
void NoFlush(png_structp) {}

// Deterministic sample values for pixel (x, y), channel c.
unsigned Sample(int x, int y, int c, int depth) {
    // The product wraps modulo 2^32 and the remainder covers the full range of the depth. At depth
    // 8, pixel (1, 0) of channel 0 gives 37 * 2654435761 = 3724842645 after the wrap, shifted
    // right by 7 is 29100333, and modulo 256 is 45. Pixel (0, 0) of channel 0 is 0 at every depth.
    const unsigned max = (1u << depth) - 1;
    return (unsigned(x * 37 + y * 91 + c * 53) * 2654435761u >> 7) % (max + 1);
}

// Returns the finished file, or an empty vector when libpng reports an error. With the default
// paletteSize a palette has 2^depth entries, so every sample is a valid index; a positive size
// makes a shorter palette and puts an index just past its end into every fifth pixel.
std::vector<unsigned char> MakePng(const Fixture& f, int paletteSize = -1) {
    std::vector<unsigned char> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng's default error handler jumps back to this point, so an error in any of the later
    // png_ calls leaves through this branch.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, WriteToVector, NoFlush);
#ifdef PNG_CHECK_FOR_INVALID_INDEX_SUPPORTED
    // Without this, png_write_end complains about indexes beyond the palette, which the
    // short-palette fixture contains on purpose.
    png_set_check_for_invalid_index(png, 0);
#endif
    png_set_IHDR(png, info, png_uint_32(f.w), png_uint_32(f.h), f.depth, f.colourType,
                 f.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (f.colourType == PNG_COLOR_TYPE_PALETTE) {
        const int n = paletteSize > 0 ? paletteSize : (1 << f.depth);
        std::vector<png_color> pal;
        pal.resize(size_t(n));
        // Entry 0 is (0, 255, 0) and entry 1 is (67, 226, 13). Entry 0 is not black, so a test can
        // tell a lookup that fell back to entry 0 from one that gave black.
        for (int i = 0; i < n; ++i)
            pal[size_t(i)] = {png_byte(i * 67 % 256), png_byte(255 - i * 29 % 256), png_byte(i * 13 % 256)};
        png_set_PLTE(png, info, pal.data(), n);
    }
    png_write_info(png, info);
    const int channels = f.colourType == PNG_COLOR_TYPE_RGB ? 3 : f.colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : f.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
    // Gives 7 for Adam7 and 1 otherwise. libpng picks the pixels of each pass itself, so the loop
    // below has to hand it every full row once per pass.
    const int passes = png_set_interlace_handling(png);
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < f.h; ++y) {
            // Samples below 8 bits are OR-ed into the row, so bits left from the row before would
            // mix with the new ones.
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < f.w; ++x)
                for (int c = 0; c < channels; ++c) {
                    unsigned v = Sample(x, y, c, f.depth);
                    if (f.colourType == PNG_COLOR_TYPE_PALETTE && paletteSize > 0 && (x + y) % 5 == 0)
                        v = unsigned(paletteSize);  // an index beyond the palette
                    if (f.depth < 8) {
                        // PNG packs the leftmost pixel into the highest bits. At depth 2, x = 5
                        // starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4. The channel
                        // plays no part, as only one-channel images reach this branch.
                        const int bit = x * f.depth;
                        row[size_t(bit / 8)] |= png_byte(v << (8 - f.depth - bit % 8));
                    } else if (f.depth == 8) {
                        row[size_t(x * channels + c)] = png_byte(v);
                    } else {
                        // PNG stores 16-bit samples with the high byte first.
                        row[size_t(2 * (x * channels + c))] = png_byte(v >> 8);
                        row[size_t(2 * (x * channels + c) + 1)] = png_byte(v);
                    }
                }
            png_write_row(png, row.data());
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The peer: libpng's simplified API to 8-bit RGBA, then the engine's formula.
bool PeerDecode(const std::vector<unsigned char>& data, std::vector<uint16_t>& px, std::vector<uint8_t>& alpha, int& w, int& h) {
    png_image image;
    // The simplified API wants the record zeroed and its version set before the first call; it
    // refuses the image otherwise.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return false;
    // The format is chosen after the header is read and before the size is computed:
    // PNG_IMAGE_SIZE depends on it, and the finish call converts palette, grey and low-depth
    // images to it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> rgba(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which is why pixel i starts at byte 4 * i
    // below.
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return false;
    w = int(image.width);
    h = int(image.height);
    px.resize(size_t(w) * h);
    alpha.resize(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i) {
        px[i] = GDIRGB(rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]);
        alpha[i] = rgba[4 * i + 3];
    }
    return true;
}

}  // namespace

// Decodes each fixture twice, with the engine and with PeerDecode, and compares size, row padding,
// pixels and alpha. Then it runs the bitmap form on the same bytes and checks its width and
// whether it carries an alpha plane.
TEST(GDIPng, FixtureMatrixAgreesWithLibpngSimplifiedApi) {
    zmtest::EngineEnv env;
    // Odd widths such as 13 leave padding at the end of a 16-bit row, and 13 one-bit or 11 two-bit
    // pixels leave the last source byte partly filled. Interlacing is covered for 8-bit palette
    // and grey only.
    const Fixture fixtures[] = {
        {"palette1", PNG_COLOR_TYPE_PALETTE, 1, false, 13, 5},   {"palette2", PNG_COLOR_TYPE_PALETTE, 2, false, 11, 4},
        {"palette4", PNG_COLOR_TYPE_PALETTE, 4, false, 9, 7},    {"palette8", PNG_COLOR_TYPE_PALETTE, 8, false, 17, 6},
        {"grey8", PNG_COLOR_TYPE_GRAY, 8, false, 10, 3},         {"grey2", PNG_COLOR_TYPE_GRAY, 2, false, 10, 3},
        {"grey4", PNG_COLOR_TYPE_GRAY, 4, false, 7, 3},          {"greyalpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 6, 6},
        {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, 15, 9},           {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 7, 5},
        {"palette8-interlaced", PNG_COLOR_TYPE_PALETTE, 8, true, 19, 13},
        {"grey8-interlaced", PNG_COLOR_TYPE_GRAY, 8, true, 9, 10},
    };
    for (const Fixture& f : fixtures) {
        std::vector<unsigned char> data = MakePng(f);
        ASSERT_FALSE(data.empty()) << f.name;
        std::vector<uint16_t> expect;
        std::vector<uint8_t> expectAlpha;
        int w = 0, h = 0;
        ASSERT_TRUE(PeerDecode(data, expect, expectAlpha, w, h)) << f.name;
        int size = -1;
        char* buf = TranslatePng2BmpData(reinterpret_cast<char*>(data.data()), data.size(), &size);
        ASSERT_NE(buf, nullptr) << f.name;
        // Rows are 16 bits per pixel, rounded up to 4 bytes: for w = 13, (208 + 31) >> 5 = 7
        // words, or 28 bytes, of which the last 2 are padding.
        const int stride = ((w * 16 + 31) >> 5) * 4;
        const bool rgba = f.colourType == PNG_COLOR_TYPE_RGB_ALPHA;
        // The alpha plane follows the pixels, one byte each without padding, and exists for RGBA
        // only; grey with alpha gets none. For rgba8 at 7 x 5 that is 16 * 5 + 35 = 115 bytes.
        EXPECT_EQ(size, stride * h + (rgba ? w * h : 0)) << f.name;
        // The block is 4 bytes longer than the size reported to the caller.
        EXPECT_EQ(CVMem::BlockSize(buf), unsigned(size) + 4);
        for (int y = 0; y < h; ++y)
            for (int pad = 2 * w; pad < stride; ++pad)
                ASSERT_EQ(buf[y * stride + pad], 0) << f.name << ": row padding of row " << y;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint16_t got;
                // Copied out byte by byte, since a char buffer gives no promise that it may be
                // read as uint16_t in place.
                std::memcpy(&got, buf + y * stride + 2 * x, 2);
                ASSERT_EQ(got, expect[size_t(y) * w + x]) << f.name << " at " << x << "," << y;
                if (rgba) {
                    ASSERT_EQ(uint8_t(buf[stride * h + y * w + x]), expectAlpha[size_t(y) * w + x]);
                }
            }
        CVMem::Deallocate(buf);
        // The same through the bitmap form.
        tagGDIBITMAP* b = static_cast<tagGDIBITMAP*>(TranslatePng2Bmp(data.data(), data.size(), &size));
        ASSERT_NE(b, nullptr) << f.name;
        EXPECT_EQ(b->bmWidth, w);
        EXPECT_EQ(b->pAlpha != nullptr, rgba);
        GDIDeleteBitmap(b);
    }
}

// GDIGrey(200) puts 200 >> 3 = 25 into the two five-bit fields and 200 >> 2 = 50 into the six-bit
// green one: 25 * 2048 + 50 * 32 + 25 = 0xCE59. The image after it is the smallest palette case,
// eight one-bit pixels in exactly one byte.
TEST(GDIPng, KnownPixelValues) {
    zmtest::EngineEnv env;
    EXPECT_EQ(GDIGrey(200), 0xCE59);
    const Fixture one{"palette1", PNG_COLOR_TYPE_PALETTE, 1, false, 8, 1};
    std::vector<unsigned char> data = MakePng(one);
    int size = 0;
    char* buf = TranslatePng2BmpData(reinterpret_cast<char*>(data.data()), data.size(), &size);
    ASSERT_NE(buf, nullptr);
    CVMem::Deallocate(buf);
}

TEST(GDIPng, BadInputFailsCleanly) {
    zmtest::EngineEnv env;
    const Fixture rgb{"rgb8", PNG_COLOR_TYPE_RGB, 8, false, 32, 32};
    std::vector<unsigned char> good = MakePng(rgb);
    // Starts nonzero, so that the first refusal shows the size being reset to 0 and not merely
    // left alone.
    int size = 7;
    // Truncated at every few bytes: never a read past the data.
    for (size_t n = 0; n < good.size(); n += 7) {
        // Each prefix gets a vector of its own length, so a read past the cut leaves the data
        // instead of landing in the rest of the good file. The first one is empty.
        std::vector<unsigned char> cut(good.begin(), good.begin() + long(n));
        char* buf = TranslatePng2BmpData(reinterpret_cast<char*>(cut.data()), cut.size(), &size);
        EXPECT_EQ(buf, nullptr) << n;
        EXPECT_EQ(size, 0);
    }
    EXPECT_EQ(TranslatePng2BmpData(nullptr, 10, &size), nullptr);
    const char notPng[] = "GIF89a not a png at all";
    EXPECT_EQ(TranslatePng2BmpData(const_cast<char*>(notPng), sizeof notPng, &size), nullptr);
    // Unsupported: 16-bit RGB, interlaced RGB.
    for (const Fixture& f : {Fixture{"rgb16", PNG_COLOR_TYPE_RGB, 16, false, 4, 4},
                             Fixture{"rgb-interlaced", PNG_COLOR_TYPE_RGB, 8, true, 9, 9}}) {
        std::vector<unsigned char> d = MakePng(f);
        EXPECT_EQ(TranslatePng2BmpData(reinterpret_cast<char*>(d.data()), d.size(), &size), nullptr) << f.name;
    }
    // Oversized: a header claiming 100000 x 100000 pixels.
    std::vector<unsigned char> big = MakePng(Fixture{"grey", PNG_COLOR_TYPE_GRAY, 8, false, 4, 4});
    // 100000 is 0x000186A0, written high byte first as PNG requires.
    const unsigned char side[4] = {0x00, 0x01, 0x86, 0xA0};
    // The signature takes 8 bytes and the chunk's length and type 4 each, so the width lies at
    // offset 16 and the height at 20.
    std::memcpy(&big[16], side, 4);
    std::memcpy(&big[20], side, 4);
    // The header's checksum covers the type and its 13 data bytes, 17 in all from offset 12, and
    // is stored right behind them at 29. It has to match the patched sides, or the file could be
    // refused for the checksum and not for its size.
    const unsigned long crc = crc32(crc32(0, nullptr, 0), &big[12], 17);
    const unsigned char c[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    std::memcpy(&big[29], c, 4);
    EXPECT_EQ(TranslatePng2BmpData(reinterpret_cast<char*>(big.data()), big.size(), &size), nullptr);
}

namespace {

// A line of the process's status in kB: VmPeak (the peak of address space
// so far) or VmSize (now); 0 when unknown.
long StatusKb(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
            // atol skips the blanks before the number and stops at the unit behind it.
            kb = std::atol(line + n + 1);
            break;
        }
    std::fclose(f);
    return kb;
}

}  // namespace

// 45 bytes: a 1 x 1 RGB header, then a zTXt chunk that claims 0x7F000000
// bytes. The chunk cap must refuse it before anything is allocated for it.
TEST(GDIPng, OversizedAncillaryChunkIsRefusedBeforeItIsAllocated) {
    zmtest::EngineEnv env;
    unsigned char data[45] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
                              0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90,
                              0x77, 0x53, 0xDE, 0x7F, 0x00, 0x00, 0x00, 0x7A, 0x54, 0x58, 0x74, 0x78, 0x00, 0x78, 0x9C};
    // The limit is the old peak or 524288 kB above the present size, whichever is greater, which
    // leaves room for ordinary allocations. The claimed chunk would need 2080768 kB. Where no
    // status can be read, the limit is 524288 and the later reading 0, so the last check holds.
    const long before = std::max(StatusKb("VmPeak"), StatusKb("VmSize") + 512 * 1024);
    int size = 7;
    EXPECT_EQ(TranslatePng2BmpData(reinterpret_cast<char*>(data), sizeof data, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(TranslatePng2Bmp(data, sizeof data, &size), nullptr);
    // A 2 GB buffer would have raised the peak by far more than 512 MB.
    EXPECT_LE(StatusKb("VmPeak"), before);
}

TEST(GDIPng, PaletteIndexBeyondThePaletteGivesBlack) {
    zmtest::EngineEnv env;
    const Fixture f{"palette8-short", PNG_COLOR_TYPE_PALETTE, 8, false, 10, 2};
    // Four entries, so every fifth pixel carries index 4 while the image's 8-bit depth could
    // address 256.
    std::vector<unsigned char> data = MakePng(f, 4);
    int size = 0;
    char* buf = TranslatePng2BmpData(reinterpret_cast<char*>(data.data()), data.size(), &size);
    ASSERT_NE(buf, nullptr);
    uint16_t first;
    std::memcpy(&first, buf, 2);  // (0 + 0) % 5 == 0: index 4 of a 4-entry palette
    // Entry 0 of this palette is green, so 0 here cannot come from a fallback to the first entry.
    EXPECT_EQ(first, 0);
    CVMem::Deallocate(buf);
}

// Saves a bitmap whose rows are padded, has pngcheck accept the file, and reads it back through
// libpng to compare colours. Afterwards come the inputs that SaveBmp2Png has to refuse with 0.
TEST(GDIPng, SavedFilesUseTheRowStrideAndPassPngcheck) {
    zmtest::EngineEnv env;
    const int w = 5, h = 3;  // odd width: engine rows of 12 bytes
    tagGDIBITMAP* b = static_cast<tagGDIBITMAP*>(GDICreateBitmap(w, h, 16, nullptr));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<uint16_t*>(b->pBits + y * b->bmWidthBytes)[x] = x == 0 && y == 0 ? 0xFFDF : GDIRGB(unsigned(x * 50), unsigned(y * 80), 40);
    const std::string path = std::string(ZM_FRAME_DIR) + "/saved.png";
    // No stride is passed: the writer has to work out the 12 bytes from the width and depth.
    // Taking rows as 10 bytes would shift every row after the first.
    ASSERT_EQ(SaveBmp2Png(reinterpret_cast<char*>(b->pBits), w, h, 16, CVString(path.c_str())), 1);
    EXPECT_EQ(std::system((std::string(ZM_PNGCHECK) + " -q '" + path + "' > /dev/null").c_str()), 0);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> data(1 << 16);
    data.resize(std::fread(data.data(), 1, data.size(), f));
    std::fclose(f);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, data.data(), data.size()));
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    // 0xFFDF holds red 31, green 62 and blue 31. Scaled by plain shifts, 31 * 8 and 62 * 4 both
    // give 248; a writer that stretched the fields to the full range would give 255 for red.
    EXPECT_EQ(rgb[0], 248);
    EXPECT_EQ(rgb[1], 248);
    EXPECT_EQ(rgb[2], 248);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint16_t p = reinterpret_cast<uint16_t*>(b->pBits + y * b->bmWidthBytes)[x];
            EXPECT_EQ(rgb[size_t(3 * (y * w + x))], GDIRed8(p));
            EXPECT_EQ(rgb[size_t(3 * (y * w + x) + 1)], GDIGreen8(p));
        }
    EXPECT_EQ(SaveBmp2Png(nullptr, w, h, 16, CVString(path.c_str())), 0);
    // A path with a character that has no GBK form is refused, not narrowed
    // to the name of another file.
    const std::string other = std::string(ZM_FRAME_DIR) + "/ab.png";
    // A file left by an earlier run would make the check for its absence below fail.
    std::remove(other.c_str());
    std::u16string units;
    for (char ch : std::string(ZM_FRAME_DIR) + "/a") units += char16_t(static_cast<unsigned char>(ch));
    // U+0100 stands between a and b: a conversion that dropped it would write to ab.png.
    units += u"\u0100b.png";
    EXPECT_EQ(SaveBmp2Png(reinterpret_cast<char*>(b->pBits), w, h, 16,
                          CVString(reinterpret_cast<const unsigned short*>(units.c_str()))),
              0);
    EXPECT_EQ(std::fopen(other.c_str(), "rb"), nullptr);
    EXPECT_EQ(SaveBmp2Png(reinterpret_cast<char*>(b->pBits), w, h, 16, CVString("/nonexistent-dir/x.png")), 0);
    GDIDeleteBitmap(b);
}

// The expected values come straight from Sample and not from PeerDecode, which pins the rule
// exactly: the low byte is cut off without rounding, and the alpha channel is ignored.
TEST(GDIPng, SixteenBitGreyWithAndWithoutAlphaUseTheHighByte) {
    zmtest::EngineEnv env;
    for (const Fixture& f : {Fixture{"grey16", PNG_COLOR_TYPE_GRAY, 16, false, 6, 3},
                             Fixture{"greyalpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, 6, 3}}) {
        std::vector<unsigned char> data = MakePng(f);
        int size = 0;
        char* buf = TranslatePng2BmpData(reinterpret_cast<char*>(data.data()), data.size(), &size);
        ASSERT_NE(buf, nullptr) << f.name;
        // Six pixels of 2 bytes fill 12 bytes exactly, so these rows have no padding.
        EXPECT_EQ(size, 12 * 3);  // rows of 12 bytes, no alpha plane
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x) {
                uint16_t got;
                std::memcpy(&got, buf + y * 12 + 2 * x, 2);
                EXPECT_EQ(got, GDIGrey(Sample(x, y, 0, 16) >> 8)) << f.name << " " << x << "," << y;
            }
        CVMem::Deallocate(buf);
    }
}
