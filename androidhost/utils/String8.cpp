/*
 * Wraps a std::string as a byte string, normally UTF-8, with formatting, raw buffer access,
 * comparison and path helpers. Null pointers are treated as empty text by the constructors and
 * setTo, and as nothing to add by append. Formatting funnels through appendFormatV, and the
 * operators build on append and setTo. The path helpers work purely on the text and never consult
 * the file system.
 */
#include <utils/String8.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include <utils/String16.h>

#include "Unicode.h"

namespace android {

String8::String8() = default;
String8::String8(const String8& o) = default;
String8::String8(String8&& o) noexcept = default;
String8::String8(const char* o) : mString(o ? o : "") {}
// With a length given, zero bytes inside the range are kept; the version above stops at the first
// one.
String8::String8(const char* o, size_t numChars) : mString(o ? std::string(o, numChars) : std::string()) {}
String8::String8(const String16& o) : mString(unicode::utf16ToUtf8(o.string(), o.size())) {}
String8::String8(const char16_t* o) {
    if (o) {
        mString = unicode::utf16ToUtf8(o, std::char_traits<char16_t>::length(o));
    }
}
String8::String8(const char16_t* o, size_t numChars) {
    if (o) {
        mString = unicode::utf16ToUtf8(o, numChars);
    }
}
String8::~String8() = default;

String8 String8::format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    String8 result = formatV(fmt, args);
    va_end(args);
    return result;
}

// The status of appendFormatV is dropped here, so a failed format gives an empty string.
String8 String8::formatV(const char* fmt, va_list args) {
    String8 result;
    result.appendFormatV(fmt, args);
    return result;
}

status_t String8::setTo(const char* other) {
    mString = other ? other : "";
    return NO_ERROR;
}

status_t String8::setTo(const char* other, size_t numChars) {
    if (other == nullptr) {
        mString.clear();
        return NO_ERROR;
    }
    mString.assign(other, numChars);
    return NO_ERROR;
}

status_t String8::setTo(const char16_t* other, size_t numChars) {
    mString = other ? unicode::utf16ToUtf8(other, numChars) : std::string();
    return NO_ERROR;
}

status_t String8::append(const String8& other) {
    mString += other.mString;
    return NO_ERROR;
}

status_t String8::append(const char* other) {
    if (other) mString += other;
    return NO_ERROR;
}

status_t String8::append(const char* other, size_t numChars) {
    if (other) mString.append(other, numChars);
    return NO_ERROR;
}

status_t String8::appendFormat(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    status_t result = appendFormatV(fmt, args);
    va_end(args);
    return result;
}

// Formats twice: the first pass only measures, the second fills a buffer of that size. A va_list
// cannot be reused after vsnprintf has read it, which is why the first pass works on a copy.
status_t String8::appendFormatV(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) {
        return BAD_VALUE;
    }
    // The extra byte is for the terminator vsnprintf writes; it is not appended. The separate
    // buffer also lets an argument point into this very string, which changes only after
    // formatting is done.
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, args);
    mString.append(buf.data(), static_cast<size_t>(n));
    return NO_ERROR;
}

// Gives direct access to size bytes. resize keeps the old bytes and zero-fills only what it adds.
// The pointer holds until the string is next changed, and an unlockBuffer call must then set the
// final length.
char* String8::lockBuffer(size_t size) {
    mString.resize(size);
    return &mString[0];
}

void String8::unlockBuffer() { mString.resize(std::strlen(mString.c_str())); }

// Can only shorten: a size above the one that was locked is refused, as those bytes were never
// handed out.
status_t String8::unlockBuffer(size_t size) {
    if (size > mString.size()) {
        return BAD_VALUE;
    }
    mString.resize(size);
    return NO_ERROR;
}

String8& String8::operator=(const String8& other) = default;
String8& String8::operator=(String8&& other) noexcept = default;

String8& String8::operator=(const char* other) {
    setTo(other);
    return *this;
}

String8& String8::operator+=(const String8& other) {
    append(other);
    return *this;
}

String8& String8::operator+=(const char* other) {
    append(other);
    return *this;
}

String8 String8::operator+(const String8& other) const {
    String8 r(*this);
    r += other;
    return r;
}

String8 String8::operator+(const char* other) const {
    String8 r(*this);
    r += other;
    return r;
}

int String8::compare(const String8& other) const {
    // Unsigned byte order, like strcmp, but length-aware.
    const size_t n = std::min(mString.size(), other.mString.size());
    // For "ab" and "abc" only two bytes are compared and found equal, so the length decides and
    // the shorter string comes first.
    const int c = std::memcmp(mString.data(), other.mString.data(), n);
    if (c != 0) return c;
    if (mString.size() < other.mString.size()) return -1;
    if (mString.size() > other.mString.size()) return 1;
    return 0;
}

// strcmp stops at the first zero byte, so the lengths must match too. A string holding "a", a zero
// and "b" has size 3 and is not equal to "a".
bool String8::operator==(const char* other) const {
    return other != nullptr && std::strcmp(mString.c_str(), other) == 0 && std::strlen(other) == mString.size();
}

ssize_t String8::find(const char* other, size_t start) const {
    // A start equal to the size is allowed; only an empty search text can be found there.
    if (other == nullptr || start > mString.size()) {
        return -1;
    }
    const size_t pos = mString.find(other, start);
    return pos == std::string::npos ? -1 : static_cast<ssize_t>(pos);
}

// The cast to unsigned char is required because tolower is undefined for negative values, which
// bytes above 0x7F can become as plain char. Each byte is converted on its own, so the length
// stays the same.
void String8::toLower() {
    for (char& c : mString) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void String8::toUpper() {
    for (char& c : mString) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Without a slash the whole string is the leaf; with a trailing slash the leaf is empty.
String8 String8::getPathLeaf() const {
    const size_t slash = mString.rfind('/');
    if (slash == std::string::npos) return *this;
    return String8(mString.c_str() + slash + 1, mString.size() - slash - 1);
}

// The slash itself is dropped, so "/file" has an empty directory, the same result as for a name
// without a slash.
String8 String8::getPathDir() const {
    const size_t slash = mString.rfind('/');
    if (slash == std::string::npos) return String8();
    return String8(mString.c_str(), slash);
}

namespace {
// Position of the extension's dot, or npos when the last path element has none.
size_t extensionDot(const std::string& s) {
    const size_t dot = s.rfind('.');
    if (dot == std::string::npos) return std::string::npos;
    const size_t slash = s.rfind('/');
    // In "/a.dir/file" the last dot lies before the last slash and belongs to the directory, so
    // there is no extension.
    if (slash != std::string::npos && slash > dot) return std::string::npos;
    return dot;
}
}  // namespace

String8 String8::getPathExtension() const {
    const size_t dot = extensionDot(mString);
    if (dot == std::string::npos) return String8();
    return String8(mString.c_str() + dot, mString.size() - dot);
}

String8 String8::getBasePath() const {
    const size_t dot = extensionDot(mString);
    if (dot == std::string::npos) return *this;
    return String8(mString.c_str(), dot);
}

String8& String8::appendPath(const char* leaf) {
    if (leaf == nullptr || *leaf == '\0') return *this;
    // An absolute leaf replaces the path instead of being joined to it.
    if (leaf[0] == '/') {
        setTo(leaf);
        return *this;
    }
    // The separator is added only where needed: "/a" and "/a/" both give "/a/b" for "b", while an
    // empty path becomes just "b".
    if (!mString.empty() && mString.back() != '/') mString.push_back('/');
    mString += leaf;
    return *this;
}

}  // namespace android
