// Delimited reads, written once over the element type (bytes of a byte
// stream, units of a reader). A null *buffer asks for an allocated,
// terminated buffer that doubles as needed; a given buffer's capacity comes
// in through *length and nothing is written past it (107 when the data does
// not fit). *length receives the count of elements before the delimiter.
#ifndef DM_PORTABILITY_DELIMITED_HPP
#define DM_PORTABILITY_DELIMITED_HPP

#include "DM_Types.h"
#include "PLang_Status.h"

#include <stdlib.h>

#include <cstdint>

namespace pio {

template <class U> DM_Status growElements(U **buf, uint32_t *capacity, uint64_t needed)
{
    uint64_t cap = *capacity;
    while (cap < needed)
        cap *= 2;
    if (cap == *capacity)
        return PLANG_OK;
    if (cap > UINT32_MAX / sizeof(U))
        return PLANG_E_NO_MEMORY;
    U *grown = static_cast<U *>(realloc(*buf, sizeof(U) * cap));
    if (grown == nullptr)
        return PLANG_E_NO_MEMORY;
    *buf = grown;
    *capacity = static_cast<uint32_t>(cap);
    return PLANG_OK;
}

template <class U> DM_Status finish(DM_Status st, bool allocate, U *buf, uint32_t count, U **buffer, uint32_t *length)
{
    if (st != PLANG_OK) {
        if (allocate)
            free(buf);
        return st;
    }
    if (allocate) {
        buf[count] = 0;
        U *shrunk = static_cast<U *>(realloc(buf, sizeof(U) * (static_cast<size_t>(count) + 1)));
        *buffer = shrunk != nullptr ? shrunk : buf;
    }
    *length = count;
    return PLANG_OK;
}

// Reads one element at a time with readOne(&u) until it equals delimiter;
// the end of the stream first gives 123. keepDelimiter: a given buffer also
// receives the delimiter (else its place is left as it was).
template <class U, class ReadOne>
DM_Status readTillDelimiter(U delimiter, bool keepDelimiter, uint32_t firstCapacity, U **buffer, uint32_t *length,
                            ReadOne readOne)
{
    bool allocate = *buffer == nullptr;
    uint32_t cap = allocate ? firstCapacity : *length;
    U *buf = allocate ? static_cast<U *>(malloc(sizeof(U) * cap)) : *buffer;
    if (buf == nullptr)
        return PLANG_E_NO_MEMORY;
    uint32_t count = 0;
    DM_Status st;
    for (;;) {
        U u = 0;
        st = readOne(&u);
        if (st == PLANG_E_END_OF_STREAM)
            st = PLANG_E_NO_DELIMITER;
        if (st != PLANG_OK)
            break;
        bool isDelimiter = u == delimiter;
        if (isDelimiter && !(keepDelimiter && !allocate))
            break;
        // An allocated buffer keeps room for its terminator.
        if (count + (allocate ? 1 : 0) >= cap) {
            if (!allocate) {
                st = PLANG_E_FULL;
                break;
            }
            st = growElements(&buf, &cap, static_cast<uint64_t>(cap) + 1);
            if (st != PLANG_OK)
                break;
        }
        if (isDelimiter) {
            buf[count] = u; // kept behind the count
            break;
        }
        buf[count++] = u;
    }
    return finish(st, allocate, buf, count, buffer, length);
}

// The whole rest in steps: readMany(at, n, &got) and, when a given buffer is
// full, readOne(&u) to learn whether the stream has ended there.
template <class U, class ReadOne, class ReadMany>
DM_Status readRest(uint32_t step, U **buffer, uint32_t *length, ReadOne readOne, ReadMany readMany)
{
    bool allocate = *buffer == nullptr;
    uint32_t cap = allocate ? step + 1 : *length;
    U *buf = allocate ? static_cast<U *>(malloc(sizeof(U) * cap)) : *buffer;
    if (buf == nullptr)
        return PLANG_E_NO_MEMORY;
    uint32_t count = 0;
    DM_Status st = PLANG_OK;
    for (;;) {
        uint32_t want = step;
        if (allocate) {
            st = growElements(&buf, &cap, static_cast<uint64_t>(count) + want + 1);
            if (st != PLANG_OK)
                break;
        } else if (cap - count < want) {
            want = cap - count;
        }
        if (want == 0) {
            U probe = 0;
            DM_Status more = readOne(&probe);
            st = more == PLANG_E_END_OF_STREAM ? PLANG_OK : more == PLANG_OK ? PLANG_E_FULL : more;
            break;
        }
        uint32_t got = 0;
        DM_Status r = readMany(buf + count, want, &got);
        count += got;
        if (r == PLANG_E_END_OF_STREAM || (r == PLANG_OK && got < want))
            break;
        if (r != PLANG_OK) {
            st = r;
            break;
        }
    }
    return finish(st, allocate, buf, count, buffer, length);
}

} // namespace pio

#endif
