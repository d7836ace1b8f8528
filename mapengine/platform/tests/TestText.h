#ifndef ZMENGINE_TEST_TESTTEXT_H
#define ZMENGINE_TEST_TESTTEXT_H

#include <cstring>
#include <string>
#include <vector>

#include "VString.h"

namespace zmtest {

// A zero-terminated 16-bit text built from a UTF-16 literal.
class W {
public:
    W(const char16_t* s) {
        for (; *s; ++s) m_units.push_back(static_cast<unsigned short>(*s));
        m_units.push_back(0);
    }
    W(const std::u16string& s) : W(s.c_str()) {}
    explicit W(const std::vector<unsigned short>& units) : m_units(units) { m_units.push_back(0); }
    operator const unsigned short*() const { return m_units.data(); }
    unsigned short* data() { return m_units.data(); }

private:
    std::vector<unsigned short> m_units;
};

inline std::u16string U16(const zmengine::CVString& s) {
    std::u16string r;
    for (int i = 0; i < s.GetLength(); ++i) r.push_back(static_cast<char16_t>(s[i]));
    return r;
}

inline std::u16string U16(const unsigned short* s) {
    std::u16string r;
    if (s)
        for (; *s; ++s) r.push_back(static_cast<char16_t>(*s));
    return r;
}

// Number of blocks in a chain of node blocks (each starts with its link).
inline int BlockCount(const void* blocks) {
    int n = 0;
    while (blocks) {
        ++n;
        std::memcpy(&blocks, blocks, sizeof blocks);
    }
    return n;
}

}  // namespace zmtest

#endif
