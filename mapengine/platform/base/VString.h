#ifndef ZMENGINE_VSTRING_H
#define ZMENGINE_VSTRING_H

#include <cstdint>

#include "VStrUtil.h"

namespace zmengine {

// The header of a string buffer: the length in units.
struct CVStringData {
    int32_t nDataLength;
    CVStringData() : nDataLength(0) {}
};

// The engine's text: 16-bit units in one engine block laid out as
// {int32 length, units, zero unit}, no spare capacity and no sharing; every
// change that alters the length builds a new buffer. Narrow text entering or
// leaving it is code page 0 (GBK).
class CVString {
public:
    // Longest wide text the wide constructor keeps.
    static const int kMaxWideInput = 65534;

    CVString();
    CVString(const unsigned short* text);
    CVString(const char* text);
    CVString(const CVString& other);
    virtual ~CVString();

    CVString& operator=(const CVString& other);
    CVString& operator=(const unsigned short* text);
    CVString& operator=(const char* text);

    void Empty();
    // Exchanges the texts without allocating, so that a text built aside
    // replaces the kept one only when it is whole.
    void Swap(CVString& other) {
        unsigned short* t = m_pBuffer;
        m_pBuffer = other.m_pBuffer;
        other.m_pBuffer = t;
    }
    operator const unsigned short*() const { return m_pBuffer; }
    operator unsigned short*() const { return m_pBuffer; }
    unsigned short* GetBuffer(int n) const { return m_pBuffer ? m_pBuffer + n : nullptr; }
    void ReleaseBuffer() {}
    unsigned short* GetBufferSetLength(int n);

    int GetLength() const { return m_pBuffer ? Header()->nDataLength : 0; }
    int GetCharCount() const { return GetLength(); }
    bool IsEmpty() const { return GetLength() == 0; }
    unsigned short GetAt(int i) const;
    unsigned short operator[](int i) const { return m_pBuffer ? m_pBuffer[i] : 0; }
    void SetAt(int i, int unit);

    int Find(const unsigned short* text, int start = 0) const;
    int Find(const char* text, int start = 0) const;
    int Find(int unit, int start = 0) const;
    int ReverseFind(int unit) const;
    int FindOneOf(const unsigned short* set) const;
    int Compare(const unsigned short* text) const;
    int Compare(const char* text) const;
    int CompareNoCase(const unsigned short* text) const;
    int CompareNoCase(const char* text) const;

    CVString Mid(int first, int count) const;
    CVString Mid(int first) const;
    CVString Left(int n) const;
    CVString Right(int n) const;

    CVString& operator+=(const CVString& other);
    CVString& operator+=(const unsigned short* text);
    CVString& operator+=(const char* text);

    void MakeUpper();
    void MakeLower();
    void MakeReverse();
    void TrimLeft();
    void TrimRight();
    void TrimLeft(unsigned char c);
    void TrimRight(unsigned char c);
    void TrimLeft(const unsigned short* set);
    void TrimRight(const unsigned short* set);
    int Insert(int i, unsigned short unit);
    int Insert(int i, const unsigned short* text);
    int Delete(int i, int count = 1);
    int Replace(unsigned short oldUnit, unsigned short newUnit);
    int Replace(const unsigned short* oldText, const unsigned short* newText);
    void Format(const unsigned short* format, ...);

    int AllocateData(int n);
    void ReleaseData();

private:
    CVStringData* Header() const {
        return reinterpret_cast<CVStringData*>(reinterpret_cast<char*>(m_pBuffer) - sizeof(CVStringData));
    }
    // Replaces the contents with count units from text (count 0: empty).
    bool AssignUnits(const unsigned short* text, int count);
    template <class Pred>
    void TrimLeftIf(Pred keepTrimming);
    template <class Pred>
    void TrimRightIf(Pred keepTrimming);

    unsigned short* m_pBuffer;
};

CVString operator+(const CVString& a, const CVString& b);
CVString operator+(const CVString& a, const unsigned short* b);
CVString operator+(const CVString& a, const char* b);
CVString operator+(const unsigned short* a, const CVString& b);
CVString operator+(const char* a, const CVString& b);

}  // namespace zmengine

#endif
