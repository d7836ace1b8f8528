#ifndef ZMENGINE_COMPLEXPT_H
#define ZMENGINE_COMPLEXPT_H

#include <cstdint>

#include "VArray.h"
#include "VGeometry.h"

namespace zmengine {

struct _VDPoint {
    double x;
    double y;
};

struct tagMBR {
    int32_t minx;
    int32_t miny;
    int32_t maxx;
    int32_t maxy;
};

enum EVECTORTYPE { VECTOR_NONE = 0, VECTOR_POINT = 1, VECTOR_LINE = 2, VECTOR_AREA = 3 };

typedef CVArray<_VPoint, _VPoint> CVPointArray;

// Doubles become int32 by truncation toward zero; values past the int32
// range (and NaN) would be undefined in C++, so they saturate (NaN gives 0).
int32_t VTruncToInt32(double v);

// A point, a polyline or an area of several parts, in geometry units (map
// units x 100). Each part is an engine array of one point array, owned here.
// The bounding rectangle is whatever the last constructor, decoder or copy
// put there; adding points does not widen it.
class CComplexPt {
public:
    CComplexPt();
    explicit CComplexPt(_VPoint p);
    CComplexPt(const CComplexPt& other);
    CComplexPt& operator=(const CComplexPt& other);
    virtual ~CComplexPt();

    void Clean();
    int GetType() const { return m_type; }
    void SetType(int type) { m_type = static_cast<uint8_t>(type); }
    tagMBR GetMBR() const { return m_mbr; }
    void SetMBR(const tagMBR& mbr) { m_mbr = mbr; }
    int GetPartSize() const { return m_parts.GetSize(); }
    CVPointArray* GetPart(int i) const;
    int GetPartContentSize(int i) const;
    _VPoint GetPartPt(int i, int j) const;
    _VDPoint GetPartDPt(int i, int j) const;
    int AddPart(const CVPointArray* pts);
    int AddPartPt(int i, const _VPoint& p);
    int AddPartDPt(int i, const _VDPoint& p);

    // Decodes a geometry string of the map service; 0 on failure (the type is
    // set to t all the same), otherwise t for a point text or the parts
    // decoder's result for a line or area text.
    int JsonToComplexPt(char* text, EVECTORTYPE t);

    uint8_t m_type;
    tagMBR m_mbr;
    CVArray<CVPointArray*, CVPointArray*> m_parts;
};

// The geometry-string codec. Digits are the base64 alphabet's indices, least
// significant first.
int _char2num_(char c);
int _decode_6byte_(const char* s, _VPoint& p);
int _decode_4byte_(const char* s, _VPoint& p);
int decode_geo_diff(const char* s, CComplexPt* g);

// Base64 (RFC 4648) on the codec's alphabet. encode writes 4 characters per 3
// bytes of the NUL-terminated input and a NUL; decode returns the bytes
// written (no NUL), -1 for a null out, -2 for a null in.
extern const char _base_chars_[65];
void encode(char* out, const char* in);
int decode(char* out, const char* in);
bool is_base64_char(unsigned char c);

}  // namespace zmengine

#endif
