#ifndef ANDROIDHOST_UTILS_UNICODE_H
#define ANDROIDHOST_UTILS_UNICODE_H

#include <cstddef>
#include <string>

namespace android {
namespace unicode {

// UTF-8 to UTF-16; malformed sequences become U+FFFD, one per bad byte.
std::u16string utf8ToUtf16(const char* s, size_t len);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(const char16_t* s, size_t len);

}  // namespace unicode
}  // namespace android

#endif
