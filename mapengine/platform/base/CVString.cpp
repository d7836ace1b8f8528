/*
 * Implements a string of 16-bit units held in one heap block: a 32-bit length, the units, then a
 * zero unit. m_pBuffer points at the first unit, past the length, and is null when there is no
 * block. Joining, trimming, inserting, deleting and text replacement build the result in a second
 * CVString, release the old block, take over the new one and null the temporary's pointer so that
 * its destructor frees nothing. Case changes, reversal and single-unit replacement work in place.
 * Narrow text is widened first and then follows the wide path.
 */
#include "VString.h"

#include <cstdarg>
#include <cstring>

#include "VCMMap.h"
#include "VMem.h"

namespace zmengine {

namespace {


int ClampStart(int start) { return start < 0 ? 0 : start; }

// The set ends at its first zero unit, so a zero unit in the searched text never counts as a
// member.
bool InSet(const unsigned short* set, unsigned short u) {
    for (; *set; ++set)
        if (*set == u) return true;
    return false;
}

}  // namespace

// Overwrites m_pBuffer without freeing it, so callers release or set aside the old block first, or
// call this on a fresh string. A count of 0 still gives a block, holding only the length and the
// terminator; on failure m_pBuffer is untouched.
int CVString::AllocateData(int n) {
    if (n < 0) return 0;
    // Four bytes of length, two per unit and two for the terminator: 3 units take 12 bytes. The
    // zero fill below supplies the terminator.
    const unsigned long bytes = 2ul * static_cast<unsigned long>(n) + 6;
    char* block = static_cast<char*>(CVMem::Allocate(bytes));
    if (!block) return 0;
    std::memset(block, 0, bytes);
    const int32_t length = n;
    std::memcpy(block, &length, 4);
    m_pBuffer = reinterpret_cast<unsigned short*>(block + 4);
    return 1;
}

void CVString::ReleaseData() {
    // The allocation starts at the length word, four bytes before the units, and that address has
    // to go back to the allocator.
    if (m_pBuffer) CVMem::Deallocate(reinterpret_cast<char*>(m_pBuffer) - 4);
    m_pBuffer = nullptr;
}

// A text of the length already held is copied into the block it has: texts
// that are set again and again (a URL, a header) mostly keep their length.
bool CVString::AssignUnits(const unsigned short* text, int count) {
    // memmove, because text may overlap the units it replaces.
    if (count > 0 && m_pBuffer && GetLength() == count) {
        std::memmove(m_pBuffer, text, 2ul * static_cast<unsigned long>(count));
        m_pBuffer[count] = 0;
        return true;
    }
    // The text may lie inside this string's own block: the old block goes
    // only after the copy.
    unsigned short* old = m_pBuffer;
    // From here a failed allocation leaves the string empty, since the old block is freed in
    // either case. A count of 0 or less ends the same way but reports success.
    m_pBuffer = nullptr;
    bool ok = true;
    if (count > 0) {
        ok = AllocateData(count) != 0;
        if (ok) std::memcpy(m_pBuffer, text, 2ul * static_cast<unsigned long>(count));
    }
    if (old) CVMem::Deallocate(reinterpret_cast<char*>(old) - 4);
    return ok;
}

CVString::CVString() : m_pBuffer(nullptr) {}

// A null text, or one longer than kMaxWideInput, gives an empty string rather than a shortened
// one.
CVString::CVString(const unsigned short* text) : m_pBuffer(nullptr) {
    if (!text) return;
    int n = 0;
    while (text[n] && n <= kMaxWideInput) ++n;
    // The scan gives up one unit past the limit, so a text of exactly kMaxWideInput units is still
    // accepted.
    if (n > kMaxWideInput) return;
    AssignUnits(text, n);
}

// Bytes are read as code page 0. Null, empty and over-long input, as well as failed allocations,
// leave the string empty.
CVString::CVString(const char* text) : m_pBuffer(nullptr) {
    if (!text || !*text) return;
    const size_t n = std::strlen(text);
    // At this limit 2 * n + 6 is 0x7FFFFFE6, so the byte count and the casts to int below stay
    // within a signed 32-bit range.
    if (n > 0x3FFFFFF0u) return;
    // Code page 0 keeps the bytes below 0x80 as they are: such a text is
    // widened straight into its block.
    size_t ascii = 0;
    while (ascii < n && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
    if (ascii == n) {
        if (!AllocateData(static_cast<int>(n))) return;
        // The byte passes through unsigned char so that widening cannot sign-extend it.
        for (size_t i = 0; i < n; ++i) m_pBuffer[i] = static_cast<unsigned char>(text[i]);
        return;
    }
    // Scratch space with room for one unit per input byte. Two-byte characters need fewer, so
    // AssignUnits then copies into a block of the exact size.
    unsigned short* work = static_cast<unsigned short*>(CVMem::Allocate(2 * n + 6));
    if (!work) return;
    std::memset(work, 0, 2 * n + 6);
    const int units = VUtil_MultiByteToWideChar(0, text, static_cast<int>(n), work, static_cast<int>(n) + 1);
    AssignUnits(work, units);
    CVMem::Deallocate(work);
}

// Makes a deep copy; blocks are not shared between strings.
CVString::CVString(const CVString& other) : m_pBuffer(nullptr) {
    AssignUnits(other.m_pBuffer, other.GetLength());
}

CVString::~CVString() {
    ReleaseData();
}

CVString& CVString::operator=(const CVString& other) {
    if (this != &other) AssignUnits(other.m_pBuffer, other.GetLength());
    return *this;
}

// One new block rather than a temporary copy and then a second one.
CVString& CVString::operator=(const unsigned short* text) {
    // A null or over-long text becomes a count of 0, which empties the string. The text may point
    // into this string, since AssignUnits frees the old block last.
    int n = 0;
    if (text)
        while (text[n] && n <= kMaxWideInput) ++n;
    AssignUnits(text, n > kMaxWideInput ? 0 : n);
    return *this;
}

CVString& CVString::operator=(const char* text) {
    CVString tmp(text);
    return *this = tmp;
}

void CVString::Empty() {
    ReleaseData();
}

// Keeps the units that fit and zero-fills the rest: "abcd" set to 2 gives "ab", set to 6 gives
// "abcd" and two zero units that belong to the length. The block is replaced, so earlier buffer
// pointers become invalid. A negative n or a failed allocation returns null.
unsigned short* CVString::GetBufferSetLength(int n) {
    const int old = GetLength();
    const int keep = n < old ? n : old;
    unsigned short* saved = nullptr;
    if (keep > 0) {
        saved = static_cast<unsigned short*>(CVMem::Allocate(2ul * static_cast<unsigned long>(keep)));
        if (saved) std::memcpy(saved, m_pBuffer, 2ul * static_cast<unsigned long>(keep));
    }
    // The old block goes before the new one is requested, so on failure the string is empty and
    // the saved units are discarded too.
    ReleaseData();
    if ((keep > 0 && !saved) || !AllocateData(n)) {
        CVMem::Deallocate(saved);
        return nullptr;
    }
    if (saved) {
        std::memcpy(m_pBuffer, saved, 2ul * static_cast<unsigned long>(keep));
        CVMem::Deallocate(saved);
    }
    return m_pBuffer;
}

// An index out of range gives 0, which a caller cannot tell from a stored zero unit.
unsigned short CVString::GetAt(int i) const {
    if (!m_pBuffer || i < 0 || i >= GetLength()) return 0;
    return m_pBuffer[i];
}

// Writes inside the current length only and never grows the string; other indexes are ignored. The
// value is cut to its low 16 bits.
void CVString::SetAt(int i, int unit) {
    if (m_pBuffer && i >= 0 && i < GetLength()) m_pBuffer[i] = static_cast<unsigned short>(unit);
}

int CVString::Find(const unsigned short* text, int start) const {
    start = ClampStart(start);
    const int length = GetLength();
    // Nothing is found at or past the end, an empty text neither.
    if (!text || length == 0 || start >= length) return -1;
    // An empty text has n = 0 and matches at start itself, as comparing zero bytes succeeds. With
    // length 5 and n = 2 the last position tried is 3.
    const int n = wcslen(text);
    for (int i = start; i + n <= length; ++i)
        if (std::memcmp(m_pBuffer + i, text, 2ul * static_cast<unsigned long>(n)) == 0) return i;
    return -1;
}

int CVString::Find(const char* text, int start) const {
    if (!text) return -1;
    CVString wide(text);
    // An empty text is passed on as a real empty wide text, because the wide overload answers -1
    // to a null pointer.
    static const unsigned short kNone[] = {0};
    return Find(wide.IsEmpty() ? kNone : wide.GetBuffer(0), start);
}

// Only the low 16 bits of unit take part in the comparison, so 0x10041 finds 0x41.
int CVString::Find(int unit, int start) const {
    start = ClampStart(start);
    const int length = GetLength();
    for (int i = start; i < length; ++i)
        if (m_pBuffer[i] == static_cast<unsigned short>(unit)) return i;
    return -1;
}

int CVString::ReverseFind(int unit) const {
    for (int i = GetLength() - 1; i >= 0; --i)
        if (m_pBuffer[i] == static_cast<unsigned short>(unit)) return i;
    return -1;
}

// Gives the position of the first unit that occurs in set, not the position within set.
int CVString::FindOneOf(const unsigned short* set) const {
    if (!set) return -1;
    const int length = GetLength();
    for (int i = 0; i < length; ++i)
        if (InSet(set, m_pBuffer[i])) return i;
    return -1;
}

// Null and empty texts count as equal to an empty string, and any non-empty string sorts after
// them. Settling these cases first keeps null pointers away from wcscmp.
int CVString::Compare(const unsigned short* text) const {
    if (!text || !*text) return IsEmpty() ? 0 : 1;
    if (IsEmpty()) return 1;
    return wcscmp(m_pBuffer, text);
}

int CVString::Compare(const char* text) const {
    CVString wide(text);
    return Compare(wide.GetBuffer(0));
}

int CVString::CompareNoCase(const unsigned short* text) const {
    if (!text || !*text) return IsEmpty() ? 0 : 1;
    if (IsEmpty()) return 1;
    return _wcsicmp(m_pBuffer, text);
}

int CVString::CompareNoCase(const char* text) const {
    CVString wide(text);
    return CompareNoCase(wide.GetBuffer(0));
}

CVString CVString::Mid(int first, int count) const {
    // A negative first moves to 0 without shortening count: Mid(-2, 3) gives the first three
    // units.
    first = ClampStart(first);
    const int length = GetLength();
    CVString result;
    if (!m_pBuffer || count <= 0 || first >= length) return result;
    // Compared by subtraction because first + count could overflow. With length 5, first 3 and
    // count 10, count becomes 2.
    if (count > length - first) count = length - first;
    result.AssignUnits(m_pBuffer + first, count);
    return result;
}

CVString CVString::Mid(int first) const {
    // Clamped before the subtraction, which a large negative first would overflow. A first past
    // the end gives a count below 1 and so an empty result.
    first = ClampStart(first);
    return Mid(first, GetLength() - first);
}

CVString CVString::Left(int n) const {
    return Mid(0, n);
}

CVString CVString::Right(int n) const {
    // Without this a large negative n would overflow length - n; as 0 it gives an empty result.
    if (n < 0) n = 0;
    const int length = GetLength();
    return n < length ? Mid(length - n, n) : Mid(0, n);
}

// Appending a string to itself works, because both halves are copied before the old block is
// released. If the joined block cannot be had, the string keeps its text.
CVString& CVString::operator+=(const CVString& other) {
    const int b = other.GetLength();
    if (b == 0) return *this;
    const int a = GetLength();
    if (a == 0) return *this = other;
    CVString joined;
    if (!joined.AllocateData(a + b)) return *this;
    std::memcpy(joined.m_pBuffer, m_pBuffer, 2ul * static_cast<unsigned long>(a));
    std::memcpy(joined.m_pBuffer + a, other.m_pBuffer, 2ul * static_cast<unsigned long>(b));
    ReleaseData();
    m_pBuffer = joined.m_pBuffer;
    joined.m_pBuffer = nullptr;
    return *this;
}

// The temporary copy is taken first, so text may point into this string's own buffer.
CVString& CVString::operator+=(const unsigned short* text) {
    if (!text || !*text) return *this;
    CVString tmp(text);
    return *this += tmp;
}

CVString& CVString::operator+=(const char* text) {
    if (!text || !*text) return *this;
    CVString tmp(text);
    return *this += tmp;
}

// Changes ASCII letters only, 'a' (97) to 'A' (65); all other units stay as they are.
void CVString::MakeUpper() {
    for (int i = 0, n = GetLength(); i < n; ++i)
        if (m_pBuffer[i] >= 'a' && m_pBuffer[i] <= 'z') m_pBuffer[i] = static_cast<unsigned short>(m_pBuffer[i] - 32);
}

void CVString::MakeLower() {
    for (int i = 0, n = GetLength(); i < n; ++i)
        if (m_pBuffer[i] >= 'A' && m_pBuffer[i] <= 'Z') m_pBuffer[i] = static_cast<unsigned short>(m_pBuffer[i] + 32);
}

// Swaps from both ends towards the middle; with an odd length the middle unit stays in place.
void CVString::MakeReverse() {
    for (int i = 0, j = GetLength() - 1; i < j; ++i, --j) {
        unsigned short t = m_pBuffer[i];
        m_pBuffer[i] = m_pBuffer[j];
        m_pBuffer[j] = t;
    }
}

// Counts the leading units that trim accepts and copies the rest: two blanks before "ab" give
// first = 2 and a new block of 2 units. Nothing is allocated when no unit is trimmed or when all
// are.
template <class Pred>
void CVString::TrimLeftIf(Pred trim) {
    const int length = GetLength();
    int first = 0;
    while (first < length && trim(m_pBuffer[first])) ++first;
    if (first == 0) return;
    if (first == length) {
        ReleaseData();
        return;
    }
    CVString kept;
    if (!kept.AllocateData(length - first)) return;  // unchanged
    std::memcpy(kept.m_pBuffer, m_pBuffer + first, 2ul * static_cast<unsigned long>(length - first));
    ReleaseData();
    m_pBuffer = kept.m_pBuffer;
    kept.m_pBuffer = nullptr;
}

// Mirrors TrimLeftIf from the other end, but a failed allocation here empties the string, where
// TrimLeftIf leaves it unchanged.
template <class Pred>
void CVString::TrimRightIf(Pred trim) {
    const int length = GetLength();
    int end = length;
    while (end > 0 && trim(m_pBuffer[end - 1])) --end;
    if (end == length) return;
    if (end == 0) {
        ReleaseData();
        return;
    }
    CVString kept;
    if (!kept.AllocateData(end)) {
        ReleaseData();  // the units were cut in place before the copy
        return;
    }
    std::memcpy(kept.m_pBuffer, m_pBuffer, 2ul * static_cast<unsigned long>(end));
    ReleaseData();
    m_pBuffer = kept.m_pBuffer;
    kept.m_pBuffer = nullptr;
}

void CVString::TrimLeft() {
    TrimLeftIf([](unsigned short u) { return u == 0x20; });
}

void CVString::TrimRight() {
    TrimRightIf([](unsigned short u) { return u == 0x20; });
}

// c is unsigned, so it matches units 0 to 0xFF without sign extension.
void CVString::TrimLeft(unsigned char c) {
    TrimLeftIf([c](unsigned short u) { return u == c; });
}

void CVString::TrimRight(unsigned char c) {
    TrimRightIf([c](unsigned short u) { return u == c; });
}

void CVString::TrimLeft(const unsigned short* set) {
    if (!set || !*set) return;
    TrimLeftIf([set](unsigned short u) { return InSet(set, u); });
}

void CVString::TrimRight(const unsigned short* set) {
    if (!set || !*set) return;
    TrimRightIf([set](unsigned short u) { return InSet(set, u); });
}

// The index is clamped to 0..length. Returns the new length plus one, so a unit put into "abc"
// returns 5; an empty string ignores the index and returns 0. On failure the result is -1 and the
// text is unchanged.
int CVString::Insert(int i, unsigned short unit) {
    const unsigned short text[2] = {unit, 0};
    if (IsEmpty()) {
        if (!AssignUnits(text, 1)) return -1;
        return 0;
    }
    const int length = GetLength();
    if (i < 0) i = 0;
    if (i > length) i = length;
    CVString joined;
    if (!joined.AllocateData(length + 1)) return -1;
    std::memcpy(joined.m_pBuffer, m_pBuffer, 2ul * static_cast<unsigned long>(i));
    joined.m_pBuffer[i] = unit;
    std::memcpy(joined.m_pBuffer + i + 1, m_pBuffer + i, 2ul * static_cast<unsigned long>(length - i));
    ReleaseData();
    m_pBuffer = joined.m_pBuffer;
    joined.m_pBuffer = nullptr;
    return length + 2;
}

// Follows the return rules of the single-unit form: "de" put into "abc" returns 6. A null text
// gives -1, and so does an empty one unless the string itself is empty. The text may lie in this
// string, as it is copied before the old block goes.
int CVString::Insert(int i, const unsigned short* text) {
    if (!text) return -1;
    if (IsEmpty()) {
        *this = text;
        return 0;
    }
    const int n = wcslen(text);
    if (n == 0) return -1;
    const int length = GetLength();
    if (i < 0) i = 0;
    if (i > length) i = length;
    CVString joined;
    if (!joined.AllocateData(length + n)) return -1;
    std::memcpy(joined.m_pBuffer, m_pBuffer, 2ul * static_cast<unsigned long>(i));
    std::memcpy(joined.m_pBuffer + i, text, 2ul * static_cast<unsigned long>(n));
    std::memcpy(joined.m_pBuffer + i + n, m_pBuffer + i, 2ul * static_cast<unsigned long>(length - i));
    ReleaseData();
    m_pBuffer = joined.m_pBuffer;
    joined.m_pBuffer = nullptr;
    return length + n + 1;
}

// Returns the length that is left, or -1 with the text unchanged when memory cannot be had. A
// count below 1 or an index past the end deletes nothing.
int CVString::Delete(int i, int count) {
    const int length = GetLength();
    if (length == 0) return 0;
    if (count <= 0 || i >= length) return length;
    if (i < 0) {
        i = 0;
        if (count > length) count = length;
    }
    // Limits the cut to the tail: length 5, index 3 and count 9 give count 2 and leave 3 units.
    if (count > length - i) count = length - i;
    const int remaining = length - count;
    if (remaining == 0) {
        ReleaseData();
        return 0;
    }
    CVString kept;
    if (!kept.AllocateData(remaining)) return -1;
    std::memcpy(kept.m_pBuffer, m_pBuffer, 2ul * static_cast<unsigned long>(i));
    std::memcpy(kept.m_pBuffer + i, m_pBuffer + i + count, 2ul * static_cast<unsigned long>(length - i - count));
    ReleaseData();
    m_pBuffer = kept.m_pBuffer;
    kept.m_pBuffer = nullptr;
    return remaining;
}

// The stored length does not change, so replacing with 0 embeds a zero unit instead of shortening
// the string. Returns the number of units changed.
int CVString::Replace(unsigned short oldUnit, unsigned short newUnit) {
    if (oldUnit == newUnit) return 0;
    int n = 0;
    for (int i = 0, length = GetLength(); i < length; ++i)
        if (m_pBuffer[i] == oldUnit) {
            m_pBuffer[i] = newUnit;
            ++n;
        }
    return n;
}

// Works in two passes: the first counts matches to size the new block exactly, the second fills
// it. Both must find the same matches, or the second would write a different amount than was
// allocated. Returns the number of replacements, or 0 with the text unchanged when the result is
// too long or memory cannot be had.
int CVString::Replace(const unsigned short* oldText, const unsigned short* newText) {
    if (!oldText || !newText || IsEmpty() || !*oldText) return 0;
    // Text after an embedded zero unit does not take part.
    const int length = wcslen(m_pBuffer);
    const int lo = wcslen(oldText), ln = wcslen(newText);
    int n = 0;
    for (int i = 0; i + lo <= length;) {
        if (std::memcmp(m_pBuffer + i, oldText, 2ul * static_cast<unsigned long>(lo)) == 0) {
            ++n;
            // Skipping the whole match keeps matches from overlapping: "aa" is found once in
            // "aaa".
            i += lo;
        } else {
            ++i;
        }
    }
    if (n == 0) return 0;
    // Length 5 with two matches of 1 unit replaced by 3 units gives 5 + 2 * 2 = 9. The 64-bit sum
    // cannot overflow before the limit is checked.
    const long long total = static_cast<long long>(length) + static_cast<long long>(n) * (ln - lo);
    // Happens when newText is empty and the matches cover the whole text; the string then holds no
    // block at all.
    if (total == 0) {
        ReleaseData();
        return n;
    }
    if (total > 0x3FFFFFF0) return 0;
    CVString built;
    if (!built.AllocateData(static_cast<int>(total))) return 0;
    unsigned short* out = built.m_pBuffer;
    for (int i = 0; i < length;) {
        if (i + lo <= length && std::memcmp(m_pBuffer + i, oldText, 2ul * static_cast<unsigned long>(lo)) == 0) {
            std::memcpy(out, newText, 2ul * static_cast<unsigned long>(ln));
            out += ln;
            i += lo;
        } else {
            *out++ = m_pBuffer[i++];
        }
    }
    ReleaseData();
    m_pBuffer = built.m_pBuffer;
    built.m_pBuffer = nullptr;
    return n;
}

// A null format empties the string, while a failed allocation keeps its text. The result is built
// in a separate block and assigned last, so arguments may point into this string's buffer.
void CVString::Format(const unsigned short* format, ...) {
    if (!format) {
        Empty();
        return;
    }
    unsigned short* work = static_cast<unsigned short*>(CVMem::Allocate(512 * 2));
    if (!work) return;
    std::memset(work, 0, 512 * 2);
    va_list args;
    va_start(args, format);
    vswprintf(work, format, args);
    va_end(args);
    *this = work;
    CVMem::Deallocate(work);
}

// The sum is built in a copy of a, so neither operand changes.
CVString operator+(const CVString& a, const CVString& b) {
    CVString r(a);
    r += b;
    return r;
}

// A null or empty b adds nothing and the result is a copy of a.
CVString operator+(const CVString& a, const unsigned short* b) {
    CVString r(a);
    r += b;
    return r;
}

CVString operator+(const CVString& a, const char* b) {
    CVString r(a);
    r += b;
    return r;
}

CVString operator+(const unsigned short* a, const CVString& b) {
    CVString r(a);
    r += b;
    return r;
}

CVString operator+(const char* a, const CVString& b) {
    CVString r(a);
    r += b;
    return r;
}

}  // namespace zmengine
