/*
 * Holds UTF-16 text in a std::u16string and passes it around by value. Sizes and indexes count
 * 16-bit units, so a character above U+FFFF counts as two. The one-argument conversions from 8-bit
 * text are explicit, which keeps a change of encoding visible in the calling code.
 */
#ifndef ANDROIDHOST_UTILS_STRING16_H
#define ANDROIDHOST_UTILS_STRING16_H

#include <cstddef>
#include <string>

#include <utils/Errors.h>

namespace android {

// A declaration is enough, since String8 appears here just as a reference; String8.h declares
// String16 in the same way.
class String8;

// A UTF-16 string. Conversions from 8-bit text read it as UTF-8; bytes that
// are not valid UTF-8 become U+FFFD.
class String16 {
public:
    String16();
    String16(const String16& o);
    String16(String16&& o) noexcept;
    String16(const char16_t* o);
    String16(const char16_t* o, size_t len);
    explicit String16(const String8& o);
    explicit String16(const char* o);
    String16(const char* o, size_t len);
    ~String16();

    // The array belongs to this string, and the pointer may go stale once the string is changed or
    // destroyed.
    const char16_t* string() const { return mString.c_str(); }
    size_t size() const { return mString.size(); }
    bool isEmpty() const { return mString.empty(); }

    status_t setTo(const String16& other);
    status_t setTo(const char16_t* other);
    status_t setTo(const char16_t* other, size_t len);
    status_t append(const String16& other);
    status_t append(const char16_t* other, size_t len);

    bool startsWith(const String16& prefix) const;
    // Index of the first occurrence of c, or -1.
    ssize_t findFirst(char16_t c) const;

    String16& operator=(const String16& other);
    String16& operator=(String16&& other) noexcept;
    String16& operator+=(const String16& other);
    String16 operator+(const String16& other) const;

    int compare(const String16& other) const;
    // Orders by unit value, not code point: U+10000 starts with the surrogate 0xD800 and so sorts
    // before U+E000.
    bool operator<(const String16& other) const { return mString < other.mString; }
    bool operator<=(const String16& other) const { return mString <= other.mString; }
    bool operator==(const String16& other) const { return mString == other.mString; }
    bool operator!=(const String16& other) const { return mString != other.mString; }
    bool operator>=(const String16& other) const { return mString >= other.mString; }
    bool operator>(const String16& other) const { return mString > other.mString; }

    // Implicit, so a String16 can be passed where a const char16_t* is wanted. A reader that stops
    // at the first zero unit sees less than size() when the text holds one.
    operator const char16_t*() const { return mString.c_str(); }

private:
    std::u16string mString;
};

inline int compare_type(const String16& lhs, const String16& rhs) { return lhs.compare(rhs); }
inline bool strictly_order_type(const String16& lhs, const String16& rhs) { return lhs < rhs; }

}  // namespace android

#endif
