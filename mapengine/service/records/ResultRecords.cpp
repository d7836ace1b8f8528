/*
 * Converts a place record to and from a flat little-endian byte form and builds the text of its
 * bus lines. GetSize gives the exact byte count, Write refuses a buffer smaller than that, and
 * Read checks both list counts before it takes anything. Write and Read must visit the fields in
 * the same order, and the size and offset constants must change together with that order.
 */
#include "ResultRecords.h"

#include <cstring>

namespace zmengine {

namespace {

// Everything outside the two lists: 152 bytes up to the class count, 4 for that count, 192 up to
// the bus line count, 4 for that count and 4 for the distance, 356 in all.
const int kPoiFixed = 356;
const int kClassBytes = 24;
const int kBusLineBytes = 232;

// Little-endian words, whatever the host.
class FlatWriter {
public:
    // Does no bounds checking, so the caller must have made sure that the buffer holds everything
    // it is about to write.
    explicit FlatWriter(char* p) : m_p(p), m_n(0) {}
    void Word(uint32_t v) {
        for (int i = 0; i < 4; ++i) m_p[m_n++] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void Int(int32_t v) { Word(static_cast<uint32_t>(v)); }
    void Bytes(const char* s, int n) {
        std::memcpy(m_p + m_n, s, static_cast<size_t>(n));
        m_n += n;
    }
    int Count() const { return m_n; }

private:
    char* m_p;
    int m_n;
};

class FlatReader {
public:
    FlatReader(const char* p, int length) : m_p(p), m_len(length), m_n(0) {}
    uint32_t Word() {
        uint32_t v = 0;
        // The step through unsigned char matters where char is signed: a byte such as 0x80 would
        // otherwise be sign-extended and set all the higher bits of the word.
        for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(m_p[m_n++])) << (8 * i);
        return v;
    }
    int32_t Int() { return static_cast<int32_t>(Word()); }
    // Texts come back NUL-terminated even when the buffer's copy is not.
    void Text(char* dst, int n) {
        std::memcpy(dst, m_p + m_n, static_cast<size_t>(n));
        dst[n - 1] = '\0';
        m_n += n;
    }
    int Left() const { return m_len - m_n; }
    void Skip(int n) { m_n += n; }
    int Count() const { return m_n; }

private:
    const char* m_p;
    int m_len;
    int m_n;
};

// Offsets of the two counts in the flat form.
const int kClassCountAt = 4 + 4 + 100 + 4 + 4 + 4 + 32;
// Bytes between the last class and the bus line count. With two classes that count lies at 152 + 4
// + 48 + 192 = 396.
const int kBusLinesAfterClasses = 100 + 80 + 8 + 4;

int32_t PeekInt(const char* p) {
    FlatReader r(p, 4);
    return r.Int();
}

}  // namespace

int tag_PoiInfo::GetSize() const {
    // Two classes and one bus line give 356 + 48 + 232 = 636 bytes.
    return kPoiFixed + kClassBytes * classes.GetSize() + kBusLineBytes * buslines.GetSize();
}

int tag_PoiInfo::Write(char* buffer, int length) const {
    const int size = GetSize();
    if (!buffer || length < size) return 0;
    FlatWriter w(buffer);
    const _VPoint at = geo.GetPartPt(0, 0);
    // Dividing by 100 drops the last two digits, so 12345 is stored as 123 and Read restores
    // 12300.
    w.Word(static_cast<uint32_t>(at.x / 100));
    w.Word(static_cast<uint32_t>(at.y / 100));
    w.Bytes(name, sizeof name);
    w.Int(poiType);
    w.Int(kind);
    w.Int(reserved);
    w.Bytes(uid, sizeof uid);
    w.Int(classes.GetSize());
    for (int i = 0; i < classes.GetSize(); ++i) {
        w.Int(classes[i].code);
        w.Bytes(classes[i].name, sizeof classes[i].name);
    }
    w.Bytes(addr, sizeof addr);
    w.Bytes(tel, sizeof tel);
    w.Bytes(zip, sizeof zip);
    w.Int(detail);
    w.Int(buslines.GetSize());
    for (int i = 0; i < buslines.GetSize(); ++i) {
        w.Bytes(buslines[i].addr, sizeof buslines[i].addr);
        w.Bytes(buslines[i].name, sizeof buslines[i].name);
        w.Bytes(buslines[i].uid, sizeof buslines[i].uid);
    }
    w.Int(distance);
    return w.Count();
}

int tag_PoiInfo::Read(char* buffer, int length) {
    // Both counts are checked against what the buffer holds before anything
    // is taken, so a cut or lying buffer leaves the record as it was.
    if (!buffer || length < kPoiFixed) return 0;
    const int32_t nClasses = PeekInt(buffer + kClassCountAt);
    // Dividing the room left, instead of multiplying the count, keeps a huge count from
    // overflowing. A 636-byte buffer allows at most 280 / 24 = 11 classes. Passing this check also
    // guarantees that the bus line count read next lies inside the buffer.
    if (nClasses < 0 || nClasses > (length - kPoiFixed) / kClassBytes) return 0;
    const int busCountAt = kClassCountAt + 4 + kClassBytes * nClasses + kBusLinesAfterClasses;
    const int32_t nLines = PeekInt(buffer + busCountAt);
    if (nLines < 0 || nLines > (length - kPoiFixed - kClassBytes * nClasses) / kBusLineBytes) return 0;

    // The lists are sized as locals first, so a failed allocation returns 0 with the record still
    // unchanged.
    RecList<tag_PoiClaInfo> readClasses;
    RecList<tag_BusLineInfo> readLines;
    if (!readClasses.SetSize(nClasses) || !readLines.SetSize(nLines)) return 0;

    // Nothing can be refused from here on, so the fixed fields go straight into the record.
    FlatReader r(buffer, length);
    const int32_t x = r.Int(), y = r.Int();
    r.Text(name, sizeof name);
    poiType = r.Int();
    kind = r.Int();
    reserved = r.Int();
    r.Text(uid, sizeof uid);
    // The class count was already peeked and checked; skipping its word keeps the reader in step.
    r.Skip(4);
    for (int i = 0; i < nClasses; ++i) {
        readClasses[i].code = r.Int();
        r.Text(readClasses[i].name, sizeof readClasses[i].name);
    }
    r.Text(addr, sizeof addr);
    r.Text(tel, sizeof tel);
    r.Text(zip, sizeof zip);
    detail = r.Int();
    r.Skip(4);
    for (int i = 0; i < nLines; ++i) {
        r.Text(readLines[i].addr, sizeof readLines[i].addr);
        r.Text(readLines[i].name, sizeof readLines[i].name);
        r.Text(readLines[i].uid, sizeof readLines[i].uid);
    }
    distance = r.Int();
    classes = readClasses;
    buslines = readLines;

    // A place read back is a point; a record without geometry gets part 0.
    if (geo.GetPartSize() == 0) {
        CVPointArray empty;
        geo.AddPart(&empty);
        if (geo.GetType() == VECTOR_NONE) geo.SetType(VECTOR_POINT);
    }
    // The product is formed in 64 bits because a stored value times 100 may not fit in 32; VWrap
    // then reduces it to a coordinate.
    geo.AddPartPt(0, _VPoint{VWrap(static_cast<long long>(x) * 100), VWrap(static_cast<long long>(y) * 100)});
    return r.Count();
}

// Gives addr(name) for each line with a semicolon between entries and none at the end; no bus
// lines give an empty string.
CVString tag_PoiInfo::GetPasslineRst(int) const {
    CVString out;
    for (int i = 0; i < buslines.GetSize(); ++i) {
        if (i > 0) out += ";";
        out += buslines[i].addr;
        out += "(";
        out += buslines[i].name;
        out += ")";
    }
    return out;
}

// The list instances the parser and the converters use.
template class CVArray<RecList<tag_PoiInfo>, RecList<tag_PoiInfo>&>;
// Explicit instantiation generates every member of the array for each of these types, so each must
// support all the operations that those members use.
template class CVArray<tag_PoiInfo, tag_PoiInfo&>;
template class CVArray<tag_SubWayAroundInfo, tag_SubWayAroundInfo&>;
template class CVArray<tag_BusLine, tag_BusLine&>;
template class CVArray<RecList<tag_BusTransStop>, RecList<tag_BusTransStop>&>;
template class CVArray<tag_BusTransStop, tag_BusTransStop&>;
template class CVArray<tag_BusRoute, tag_BusRoute&>;
template class CVArray<tag_CarRouteKeyPt, tag_CarRouteKeyPt&>;
template class CVArray<tag_RPAddrPoi, tag_RPAddrPoi&>;
template class CVArray<RecList<tag_BusLine>, RecList<tag_BusLine>&>;
template class CVArray<tag_Link, tag_Link&>;
template class CVArray<tag_BusLineDetail, tag_BusLineDetail&>;
template class CVArray<tag_PoiExtItem, tag_PoiExtItem&>;
template class CVArray<tag_SubWayLineInfo, tag_SubWayLineInfo&>;
template class CVArray<tag_PoiBkgBaseData, tag_PoiBkgBaseData&>;
template class CVArray<tag_PoiClaInfo, tag_PoiClaInfo&>;
template class CVArray<tag_CityInfo, tag_CityInfo&>;
template class CVArray<tag_BusStationInfo, tag_BusStationInfo&>;
template class CVArray<tag_OfflineTask, tag_OfflineTask&>;
template class CVArray<tag_BusLineInfo, tag_BusLineInfo&>;

}  // namespace zmengine
