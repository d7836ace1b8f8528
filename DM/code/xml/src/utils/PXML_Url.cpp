// URL check used for anyURI-like values: absolute http, https and file URLs
// with a domain or bracketed IPv4 host, or relative paths from "/" or "./".
#include "PXML_Utils.h"
#include "PXML_Internal.hpp"

namespace {

using U = PLang_UChar;

// Folds ASCII letters only, so the result does not depend on a locale and other units pass through
// unchanged.
U lower(U c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<U>(c + 32) : c;
}

bool isDigit(U c)
{
    return c >= '0' && c <= '9';
}

bool isAlnum(U c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Only s is folded, so p must be given in lower case. The length test comes before the read, so a
// text shorter than p is a mismatch.
bool startsWithNoCase(const U *s, uint32_t n, const char *p)
{
    uint32_t i = 0;
    for (; p[i] != 0; ++i)
        if (i >= n || lower(s[i]) != static_cast<U>(p[i]))
            return false;
    return true;
}

// Checks a whole path, query or fragment without its leading mark. An empty piece is accepted, and
// an inner slash is an ordinary character, so the first-character rules apply once to "a/b", not
// to each step.
bool segmentOk(const U *s, uint32_t n)
{
    if (n == 0)
        return true;
    U first = s[0];
    if (first == ' ' || first == ',' || first == '.' || first == '@' || first == '[' || first == ']')
        return false;
    if (s[n - 1] == '.')
        return false;
    // A quoted piece is decided here, without looking at its contents; the minimum of 3 refuses a
    // bare pair of quotes.
    if (first == '"')
        return n >= 3 && s[n - 1] == '"';
    for (uint32_t i = 0; i < n; ++i) {
        U c = s[i];
        if (c == '\\') {
            if (i + 1 >= n)
                return false;
            // Stepping past the escaped character keeps it from the tests below: a\@b passes where
            // a@b fails.
            U e = s[++i];
            if (!(e == '@' || e == '\\' || e == '"' || e == ' ' || e == ',' || e == '[' || e == ']'))
                return false;
            continue;
        }
        if (c == '@' || c == ',' || c == ' ' || c == '[' || c == ']')
            return false;
        if (c == '.' && i + 1 < n && s[i + 1] == '.')
            return false;
        if (c == '"' && i == n - 1)
            return false;
    }
    return true;
}

bool ipv4Ok(const U *s, uint32_t n)
{
    if (n < 7 || n > 15 || s[0] == '.' || s[n - 1] == '.')
        return false;
    uint32_t parts = 0, value = 0, digits = 0;
    // The loop runs one step past the end so that the last part is closed by the same code as a
    // dot; i == n is tested first, so s[n] is not read.
    for (uint32_t i = 0; i <= n; ++i) {
        if (i == n || s[i] == '.') {
            if (digits == 0)
                return false;
            if ((parts == 0 && value > 223) || value > 255)
                return false;
            ++parts;
            value = digits = 0;
        } else if (isDigit(s[i])) {
            value = value * 10 + (s[i] - '0');
            if (++digits > 3)
                return false;
        } else {
            return false;
        }
    }
    return parts == 4;
}

bool domainOk(const U *s, uint32_t n)
{
    if (n == 0)
        return false;
    bool dot = false, nonDigit = false;
    if (s[0] == '-' || s[0] == '.' || s[n - 1] == '-' || s[n - 1] == '.')
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        U c = s[i];
        if (c == '.') {
            dot = true;
            // Reading s[i + 1] stays in range because a dot in last place was refused above.
            if (s[i + 1] == '-' || s[i + 1] == '.' || (i > 0 && s[i - 1] == '-'))
                return false;
        } else if (c == '-') {
            nonDigit = true;
        } else if (isAlnum(c)) {
            if (!isDigit(c))
                nonDigit = true;
        } else {
            return false;
        }
    }
    return dot && nonDigit;
}

// Path, then query, then fragment, from position i.
bool restOk(const U *s, uint32_t n, uint32_t i)
{
    if (i < n && s[i] == '/') {
        uint32_t j = i + 1;
        while (j < n && s[j] != '?' && s[j] != '#')
            ++j;
        if (!segmentOk(s + i + 1, j - i - 1))
            return false;
        i = j;
    }
    if (i < n && s[i] == '?') {
        uint32_t j = i + 1;
        while (j < n && s[j] != '#')
            ++j;
        if (!segmentOk(s + i + 1, j - i - 1))
            return false;
        i = j;
    }
    if (i < n && s[i] == '#') {
        if (!segmentOk(s + i + 1, n - i - 1))
            return false;
        i = n;
    }
    // Anything left over means an unexpected character at the start; an empty rest is valid.
    return i == n;
}

} // namespace

extern "C" uint32_t PXML_Utils_isValid_URL(const PLang_UChar *s)
{
    if (s == nullptr)
        return 0;
    uint32_t n = pxml::ulen(s);
    uint32_t i = 0;
    if (startsWithNoCase(s, n, "http://"))
        i = 7;
    else if (startsWithNoCase(s, n, "https://"))
        i = 8;
    else if (startsWithNoCase(s, n, "file://"))
        i = 7;
    else {
        if (n >= 1 && s[0] == '/')
            return restOk(s, n, 0) ? 1 : 0;
        // Starting at 1 skips the dot, so restOk sees the slash.
        if (n >= 2 && s[0] == '.' && s[1] == '/')
            return restOk(s, n, 1) ? 1 : 0;
        return 0;
    }
    uint32_t h = i;
    while (h < n && s[h] != '/' && s[h] != '?' && s[h] != '#' && s[h] != ':')
        ++h;
    if (h == i)
        return 0;
    if (s[i] == '[') {
        // The bracket test must come first: for a host of "[" alone, h - i - 2 would wrap around,
        // but its last unit is not ']'.
        if (s[h - 1] != ']' || !ipv4Ok(s + i + 1, h - i - 2))
            return 0;
    } else if (!domainOk(s + i, h - i)) {
        return 0;
    }
    if (h == n)
        return 1;
    if (s[h] == ':') {
        uint32_t p = h + 1;
        while (p < n && isDigit(s[p]))
            ++p;
        // At least one digit must follow the colon, and only a path, query, fragment or the end
        // may follow the digits.
        if (p == h + 1 || (p < n && s[p] != '/' && s[p] != '?' && s[p] != '#'))
            return 0;
        h = p;
    }
    return restOk(s, n, h) ? 1 : 0;
}
