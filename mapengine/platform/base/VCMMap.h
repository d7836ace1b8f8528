#ifndef ZMENGINE_VCMMAP_H
#define ZMENGINE_VCMMAP_H

#include <cstdint>

namespace zmengine {

class CVString;

enum EVConversionType {
    EV_MULTIBYTE_TO_WIDE = 1,  // the "MM" table: GBK pair -> UTF-16 unit
    EV_WIDE_TO_MULTIBYTE = 2,  // the "WM" table: UTF-16 unit -> GBK pair
};

// The code-page map: the two compiled-in tables, loaded into one value array
// per section. Read-only once loaded.
class CVCMMap {
public:
    struct Header {
        uint16_t magic;
        uint16_t version;
        uint16_t sectionCount;
        uint16_t reserved;
    };
    struct Section {
        uint16_t first;
        uint16_t count;
        uint16_t* values;
    };

    CVCMMap();
    virtual ~CVCMMap();

    int InitVCMMap(unsigned short* directory);
    int InitializeMapData(const char* data, EVConversionType type);
    int FindSectionIndex(unsigned short code, EVConversionType type) const;
    void ReleaseData(EVConversionType type);
    // The cell for code, or -1 when the table has none.
    int Lookup(unsigned short code, EVConversionType type) const;

    Header m_mmHeader;
    Header m_wmHeader;
    Section* m_pMMSections;
    Section* m_pWMSections;
    // Every unit's GBK pair as the "WM" table gives it, 0xFFFF where it gives
    // none (absent, a hole, or a cell in 0x80..0xFF): one index per character
    // instead of a section search. Made when that table loads, or null.
    uint16_t* m_pWMCells;

private:
    void BuildWideCells();
};

// The tables as built from the C library's converters.
extern const unsigned char g_MPData[];
extern const unsigned int g_MPData_size;
extern const unsigned char g_WPData[];
extern const unsigned int g_WPData_size;

// Code page 0 is GBK; any other number is UTF-8.
int VUtil_MultiByteToWideChar(unsigned int codePage, const char* src, int srcLength,
                              unsigned short* dst, int dstSize);
int VUtil_WideCharToMultiByte(unsigned int codePage, const unsigned short* src, int srcLength,
                              char* dst, int dstSize, const char* defaultChar, int* usedDefault);

// A new GBK text in an engine array block (count word before the text), or
// null; outCount gets its byte count plus one.
char* Utf8ToAnsic(const char* bytes, unsigned int count, unsigned int& outCount);
CVString UrlEncode(const CVString& text);
int Hex2Int(const char* text);

}  // namespace zmengine

#endif
