#ifndef ANDROIDHOST_UTILS_STRING8_H
#define ANDROIDHOST_UTILS_STRING8_H

#include <cstdarg>
#include <cstddef>
#include <string>

#include <utils/Errors.h>

namespace android {

class String16;

// An 8-bit string (UTF-8 by convention). May hold zero bytes when built
// with an explicit length; string() always gives a NUL-terminated array.
class String8 {
public:
    String8();
    String8(const String8& o);
    String8(String8&& o) noexcept;
    String8(const char* o);
    String8(const char* o, size_t numChars);
    explicit String8(const String16& o);
    explicit String8(const char16_t* o);
    String8(const char16_t* o, size_t numChars);
    ~String8();

    static String8 format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static String8 formatV(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

    const char* string() const { return mString.c_str(); }
    const char* c_str() const { return mString.c_str(); }
    size_t size() const { return mString.size(); }
    size_t length() const { return mString.size(); }
    size_t bytes() const { return mString.size(); }
    bool isEmpty() const { return mString.empty(); }

    void clear() { mString.clear(); }
    void setTo(const String8& other) { mString = other.mString; }
    status_t setTo(const char* other);
    status_t setTo(const char* other, size_t numChars);
    status_t setTo(const char16_t* other, size_t numChars);

    status_t append(const String8& other);
    status_t append(const char* other);
    status_t append(const char* other, size_t numChars);
    status_t appendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    status_t appendFormatV(const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));

    // Room for writing in place: lockBuffer gives size bytes (plus a NUL),
    // unlockBuffer takes the length up to the first NUL (or the given one).
    char* lockBuffer(size_t size);
    void unlockBuffer();
    status_t unlockBuffer(size_t size);

    String8& operator=(const String8& other);
    String8& operator=(String8&& other) noexcept;
    String8& operator=(const char* other);
    String8& operator+=(const String8& other);
    String8& operator+=(const char* other);
    String8 operator+(const String8& other) const;
    String8 operator+(const char* other) const;

    // Byte-wise comparison (negative, 0, positive).
    int compare(const String8& other) const;
    bool operator<(const String8& other) const { return compare(other) < 0; }
    bool operator<=(const String8& other) const { return compare(other) <= 0; }
    bool operator==(const String8& other) const { return mString == other.mString; }
    bool operator!=(const String8& other) const { return mString != other.mString; }
    bool operator>=(const String8& other) const { return compare(other) >= 0; }
    bool operator>(const String8& other) const { return compare(other) > 0; }
    bool operator==(const char* other) const;
    bool operator!=(const char* other) const { return !(*this == other); }

    operator const char*() const { return mString.c_str(); }

    // Index of the first occurrence of other at or after start, or -1.
    ssize_t find(const char* other, size_t start = 0) const;
    void toLower();
    void toUpper();

    // Path helpers on '/'-separated paths.
    String8 getPathLeaf() const;       // "dir/name.ext" -> "name.ext"
    String8 getPathDir() const;        // "dir/name.ext" -> "dir"
    String8 getPathExtension() const;  // "dir/name.ext" -> ".ext" ("" when none)
    String8 getBasePath() const;       // "dir/name.ext" -> "dir/name"
    String8& appendPath(const char* leaf);
    String8& appendPath(const String8& leaf) { return appendPath(leaf.string()); }

private:
    std::string mString;
};

inline int compare_type(const String8& lhs, const String8& rhs) { return lhs.compare(rhs); }
inline bool strictly_order_type(const String8& lhs, const String8& rhs) { return lhs.compare(rhs) < 0; }

}  // namespace android

#endif
