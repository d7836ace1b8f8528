#ifndef ZMENGINE_TEST_NARROWTEXT_H
#define ZMENGINE_TEST_NARROWTEXT_H

#include <string>

#include "VString.h"

namespace zmtest {

// The low bytes of a text's units: URLs and headers are ASCII.
inline std::string Narrow(const zmengine::CVString& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) out += static_cast<char>(s[i] & 0xFF);
    return out;
}

}  // namespace zmtest

#endif
