// Builds the engine's two compiled-in code-page tables from the C library's
// iconv converters, so that no table is ever typed in by hand.
//
//   gen_codepage OUT.cpp [--stats]
//
// GBK to UTF-16 ("MM"): for every cell of the sections below, a trail byte of
// 0x7F gives U+003F; otherwise the cell is what iconv "GBK" gives; otherwise,
// inside A767..A770, what iconv "GB18030" gives; otherwise the next
// private-use unit, counting from U+E766 in code order (A2AB is U+E766).
// UTF-16 to GBK ("WM"): the exact inverse of that table plus the best-fit
// cells listed in kBestFit.
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Section {
    uint16_t first;
    uint16_t count;
};

// Units without a GBK pair of their own that still get the pair of a similar
// character.
const struct {
    uint16_t unit;
    uint16_t gbk;  // lead << 8 | trail
} kBestFit[] = {
    {0x00A2, 0xA1E9},  // cent sign -> fullwidth cent sign
    {0x00C0, 0xA8A4},  // capital A grave -> small a grave
};

// Largest run of unmapped units kept inside one "WM" section rather than
// starting a new one.
const unsigned kMaxHole = 32;

int convert(iconv_t cd, unsigned code) {
    char in[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    unsigned char out[8];
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    size_t il = 2, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r == static_cast<size_t>(-1) || il != 0 || sizeof out - ol != 2) return -1;
    return out[0] | out[1] << 8;
}

std::vector<Section> gbkSections() {
    std::vector<Section> s;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        if (lead >= 0xA1 && lead <= 0xA7) {
            if (lead == 0xA7) s.push_back({0xA767, 10});
            s.push_back({static_cast<uint16_t>(lead << 8 | 0xA1), 94});
        } else if ((lead >= 0xAA && lead <= 0xAF) || lead >= 0xF8) {
            s.push_back({static_cast<uint16_t>(lead << 8 | 0x40), 97});
        } else {
            s.push_back({static_cast<uint16_t>(lead << 8 | 0x40), 191});
        }
    }
    return s;
}

void put16(std::vector<uint8_t>& b, unsigned v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

std::vector<uint8_t> table(const char* magic, const std::vector<Section>& secs,
                           const std::vector<uint16_t>& values) {
    std::vector<uint8_t> b;
    b.push_back(static_cast<uint8_t>(magic[0]));
    b.push_back(static_cast<uint8_t>(magic[1]));
    put16(b, 0x0200);
    put16(b, static_cast<unsigned>(secs.size()));
    put16(b, 0);
    for (const Section& s : secs) {
        put16(b, s.first);
        put16(b, s.count);
    }
    for (uint16_t v : values) put16(b, v);
    return b;
}

void emit(FILE* f, const char* name, const std::vector<uint8_t>& b) {
    std::fprintf(f, "extern const unsigned char %s[%zu];\n", name, b.size());
    std::fprintf(f, "const unsigned char %s[%zu] = {", name, b.size());
    for (size_t i = 0; i < b.size(); ++i)
        std::fprintf(f, "%s0x%02x,", i % 16 ? "" : "\n", b[i]);
    std::fprintf(f, "\n};\nextern const unsigned int %s_size;\nconst unsigned int %s_size = %zu;\n",
                 name, name, b.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.cpp [--stats]\n", argv[0]);
        return 2;
    }
    bool stats = argc > 2 && std::strcmp(argv[2], "--stats") == 0;
    iconv_t gbk = iconv_open("UTF-16LE", "GBK");
    iconv_t gb18030 = iconv_open("UTF-16LE", "GB18030");
    if (gbk == reinterpret_cast<iconv_t>(-1) || gb18030 == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "gen_codepage: iconv has no GBK or GB18030 converter: %s\n",
                     std::strerror(errno));
        return 1;
    }

    std::vector<Section> mmSecs = gbkSections();
    std::vector<uint16_t> mmValues;
    std::map<unsigned, unsigned> inverse;  // unit -> lead << 8 | trail
    unsigned nextPrivate = 0xE766, fromGbk = 0, from18030 = 0, privates = 0, dup = 0;
    for (const Section& s : mmSecs) {
        for (unsigned code = s.first; code < static_cast<unsigned>(s.first + s.count); ++code) {
            int u;
            if ((code & 0xFF) == 0x7F) {
                u = 0x003F;
            } else if ((u = convert(gbk, code)) >= 0) {
                ++fromGbk;
            } else if (code >= 0xA767 && code <= 0xA770 && (u = convert(gb18030, code)) >= 0) {
                ++from18030;
            } else {
                u = static_cast<int>(nextPrivate++);
                ++privates;
            }
            mmValues.push_back(static_cast<uint16_t>(u));
            if (u >= 0x80) {
                if (!inverse.emplace(static_cast<unsigned>(u), code).second) ++dup;
            }
        }
    }
    iconv_close(gbk);
    iconv_close(gb18030);

    for (const auto& bf : kBestFit) {
        if (!inverse.emplace(bf.unit, bf.gbk).second) {
            std::fprintf(stderr, "gen_codepage: best-fit unit %04X already has a pair\n", bf.unit);
            return 1;
        }
    }

    // Sections of the reverse table: consecutive units, where a hole of up to
    // kMaxHole unmapped units stays inside the section as 0xFFFF cells.
    std::vector<Section> wmSecs;
    std::vector<uint16_t> wmValues;
    unsigned holes = 0, prev = 0;
    for (const auto& [unit, code] : inverse) {
        if (wmSecs.empty() || unit - prev - 1 > kMaxHole ||
            wmSecs.back().count == 0xFFFF) {
            wmSecs.push_back({static_cast<uint16_t>(unit), 0});
        } else {
            for (unsigned h = prev + 1; h < unit; ++h) {
                wmValues.push_back(0xFFFF);
                ++wmSecs.back().count;
                ++holes;
            }
        }
        // Stored with the lead byte in the low 8 bits.
        wmValues.push_back(static_cast<uint16_t>((code >> 8) | (code & 0xFF) << 8));
        ++wmSecs.back().count;
        prev = unit;
    }

    std::vector<uint8_t> mm = table("MM", mmSecs, mmValues);
    std::vector<uint8_t> wm = table("WM", wmSecs, wmValues);

    FILE* f = std::fopen(argv[1], "w");
    if (!f) {
        std::fprintf(stderr, "gen_codepage: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::fprintf(f, "// Generated by gen_codepage from the C library's iconv tables. Do not edit.\n"
                    "namespace zmengine {\n");
    emit(f, "g_MPData", mm);
    emit(f, "g_WPData", wm);
    std::fprintf(f, "}  // namespace zmengine\n");
    if (std::fclose(f) != 0) return 1;

    if (stats) {
        std::printf("MM: %zu sections, %zu values, %zu bytes (iconv GBK %u, GB18030 %u, private %u, "
                    "last private %04X)\n",
                    mmSecs.size(), mmValues.size(), mm.size(), fromGbk, from18030, privates,
                    nextPrivate - 1);
        std::printf("WM: %zu sections, %zu values, %u holes, %zu bytes, duplicate units %u\n",
                    wmSecs.size(), wmValues.size(), holes, wm.size(), dup);
        std::printf("WM range %04X..%04X\n", wmSecs.front().first,
                    wmSecs.back().first + wmSecs.back().count - 1);
    }
    return 0;
}
