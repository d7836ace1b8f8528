/*
 * Holds a shape as a type, a bounding box and a list of point arrays that the object owns. Adding
 * a part stores a clone, and Clean frees the clones, so copies share nothing. AddPart and
 * AddPartPt leave type and box untouched; whoever fills a shape sets those. Reading with an index
 * out of range gives null or zeros.
 */
#include "ComplexPt.h"

#include <cmath>

namespace zmengine {

// Casting a double outside the int32 range is undefined, so such values saturate; NaN becomes 0
// and the rest lose their fraction.
int32_t VTruncToInt32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

namespace {

const tagMBR kNoMBR = {0, 0, 0, 0};

}  // namespace

CComplexPt::CComplexPt() : m_type(VECTOR_NONE), m_mbr(kNoMBR) {}

CComplexPt::CComplexPt(_VPoint p) : m_type(VECTOR_POINT), m_mbr(kNoMBR) {
    m_mbr.minx = m_mbr.maxx = p.x;
    m_mbr.miny = m_mbr.maxy = p.y;
    CVPointArray one;
    one.SetAtGrow(0, p);
    AddPart(&one);
}

CComplexPt::CComplexPt(const CComplexPt& other) : m_type(VECTOR_NONE), m_mbr(kNoMBR) { *this = other; }

CComplexPt& CComplexPt::operator=(const CComplexPt& other) {
    if (this == &other) return *this;
    // Frees the old parts first, which is why self-assignment has to be caught above.
    Clean();
    m_type = other.m_type;
    m_mbr = other.m_mbr;
    for (int i = 0; i < other.m_parts.GetSize(); ++i) AddPart(other.m_parts[i]);
    return *this;
}

CComplexPt::~CComplexPt() { Clean(); }

void CComplexPt::Clean() {
    for (int i = 0; i < m_parts.GetSize(); ++i) V_Delete(m_parts[i]);
    m_parts.SetSize(0);
    m_type = VECTOR_NONE;
    m_mbr = kNoMBR;
}

CVPointArray* CComplexPt::GetPart(int i) const {
    if (i < 0 || i >= m_parts.GetSize()) return nullptr;
    return m_parts[i];
}

int CComplexPt::GetPartContentSize(int i) const {
    const CVPointArray* part = GetPart(i);
    return part ? part->GetSize() : 0;
}

_VPoint CComplexPt::GetPartPt(int i, int j) const {
    const CVPointArray* part = GetPart(i);
    if (!part || j < 0 || j >= part->GetSize()) return _VPoint{0, 0};
    return (*part)[j];
}

_VDPoint CComplexPt::GetPartDPt(int i, int j) const {
    const CVPointArray* part = GetPart(i);
    if (!part || j < 0 || j >= part->GetSize()) return _VDPoint{0.0, 0.0};
    const _VPoint p = (*part)[j];
    // Integer points hold hundredths: 1.239 is stored by AddPartDPt as 123 and read back here as
    // 1.23.
    return _VDPoint{p.x / 100.0, p.y / 100.0};
}

int CComplexPt::AddPart(const CVPointArray* pts) {
    if (!pts) return 0;
    CVPointArray* part = V_New<CVPointArray>(1);
    if (!part) return 0;
    // An empty or failed copy would look alike by size, so empty input skips the copy and still
    // adds a part, keeping part numbers aligned.
    if (pts->GetSize() > 0) {
        part->Copy(*pts);
        if (part->GetSize() != pts->GetSize()) {
            V_Delete(part);
            return 0;
        }
    }
    const int before = m_parts.GetSize();
    m_parts.SetAtGrow(before, part);
    // An unchanged count means the list did not take the pointer, so the clone is freed here.
    if (m_parts.GetSize() != before + 1) {
        V_Delete(part);
        return 0;
    }
    return 1;
}

int CComplexPt::AddPartPt(int i, const _VPoint& p) {
    CVPointArray* part = GetPart(i);
    if (!part) return 0;
    const int n = part->GetSize();
    part->SetAtGrow(n, p);
    return part->GetSize() == n + 1 ? 1 : 0;
}

int CComplexPt::AddPartDPt(int i, const _VDPoint& p) {
    const _VPoint q = {VTruncToInt32(p.x * 100.0), VTruncToInt32(p.y * 100.0)};
    return AddPartPt(i, q);
}

}  // namespace zmengine
