// The iconv-only form of a charset pass, kept beside the native one so that
// tests and fuzz targets can hold the two to the same bytes and statuses.
#ifndef PLANG_CHARSET_ICONV_PASS_HPP
#define PLANG_CHARSET_ICONV_PASS_HPP

#include "PLang_Charset.h"

#include <stddef.h>

namespace plang_charset {

enum class Path { Native, IconvOnly };

// One pass from a reset state; *produced gets the output bytes, never more
// than the capacity. encode: UTF-16LE -> charset; otherwise the reverse.
DM_Status pass(PLang_Charset *h, bool encode, const char *in, size_t inLen, char *out, size_t capacity,
               size_t *produced, Path path = Path::Native);

} // namespace plang_charset

#endif
