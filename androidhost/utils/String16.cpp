/*
 * Wraps a std::u16string as a string of UTF-16 code units. Narrow input is taken as UTF-8 and
 * converted through the unicode helpers, while 16-bit input is copied without checking its
 * surrogates. Null pointers are accepted and stand for an empty string, or for nothing to add when
 * appending.
 */
#include <utils/String16.h>

#include <cstring>

#include <utils/String8.h>

#include "Unicode.h"

namespace android {

String16::String16() = default;
String16::String16(const String16& o) = default;
String16::String16(String16&& o) noexcept = default;
String16::String16(const char16_t* o) : mString(o ? o : u"") {}
String16::String16(const char16_t* o, size_t len) : mString(o ? std::u16string(o, len) : std::u16string()) {}
String16::String16(const String8& o) : mString(unicode::utf8ToUtf16(o.string(), o.size())) {}
String16::String16(const char* o) {
    if (o) mString = unicode::utf8ToUtf16(o, std::strlen(o));
}
// len counts bytes of UTF-8, not the resulting units.
String16::String16(const char* o, size_t len) {
    if (o) mString = unicode::utf8ToUtf16(o, len);
}
String16::~String16() = default;

status_t String16::setTo(const String16& other) {
    mString = other.mString;
    return NO_ERROR;
}

status_t String16::setTo(const char16_t* other) {
    mString = other ? other : u"";
    return NO_ERROR;
}

status_t String16::setTo(const char16_t* other, size_t len) {
    if (other == nullptr) {
        mString.clear();
    } else {
        mString.assign(other, len);
    }
    return NO_ERROR;
}

status_t String16::append(const String16& other) {
    mString += other.mString;
    return NO_ERROR;
}

status_t String16::append(const char16_t* other, size_t len) {
    if (other) mString.append(other, len);
    return NO_ERROR;
}

// compare clamps the range to the string's length, so a prefix longer than the string gives false,
// and an empty prefix matches everything.
bool String16::startsWith(const String16& prefix) const {
    return mString.compare(0, prefix.mString.size(), prefix.mString) == 0;
}

// The search and the returned index are in code units, so a character above U+FFFF can only be
// looked for by one of its surrogates.
ssize_t String16::findFirst(char16_t c) const {
    const size_t pos = mString.find(c);
    return pos == std::u16string::npos ? -1 : static_cast<ssize_t>(pos);
}

String16& String16::operator=(const String16& other) = default;
String16& String16::operator=(String16&& other) noexcept = default;

String16& String16::operator+=(const String16& other) {
    mString += other.mString;
    return *this;
}

String16 String16::operator+(const String16& other) const {
    String16 r(*this);
    r += other;
    return r;
}

// Units are compared, not characters: U+1F600 starts with 0xD83D and so sorts before U+FFFD.
int String16::compare(const String16& other) const { return mString.compare(other.mString); }

}  // namespace android
