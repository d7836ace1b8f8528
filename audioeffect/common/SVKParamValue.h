// Reading and writing parameter values through the untyped value pointer
// of SetParam and GetParam; the caller's value need not be aligned.
#pragma once

#include <cstdint>
#include <cstring>

namespace svkparam {

inline int32_t readI32(const void* value)
{
    int32_t v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

inline int64_t readI64(const void* value)
{
    int64_t v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

inline void writeI32(void* value, int32_t v)
{
    std::memcpy(value, &v, sizeof v);
}

inline void writeI64(void* value, int64_t v)
{
    std::memcpy(value, &v, sizeof v);
}

}  // namespace svkparam
