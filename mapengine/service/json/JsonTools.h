#ifndef ZMENGINE_JSONTOOLS_H
#define ZMENGINE_JSONTOOLS_H

// Small typed look-ups shared by the reply parsers: each gives null (or 0)
// when the parent is not an object or the item has another type.
#include <cjson/cJSON.h>

#include <cstdint>

#include "VMem.h"

namespace zmengine {

cJSON* JsonChild(cJSON* object, const char* key);
// For each of count keys its member as JsonChild finds it (the first one
// whose key matches without case), all in one walk over the members.
void JsonMembers(cJSON* object, const char* const* keys, int count, cJSON** found);
cJSON* JsonObject(cJSON* object, const char* key);
cJSON* JsonArray(cJSON* object, const char* key);
const char* JsonString(cJSON* object, const char* key);
int JsonNumberIs(cJSON* object, const char* key, int value);
// A number as an unsigned 32-bit value: negatives and NaN give 0, larger
// values the highest one.
uint32_t JsonToUnsigned(double v);
// At most size - 1 bytes and a terminator.
void CopyText(char* dst, int size, const char* src);
// The decimal value of a text's leading sign and digits, held to 32 bits.
int JsonAtoi(const char* text);

// A parse operation's answer, 0 also when engine memory ran out on the way:
// the containers drop what they cannot hold, and a record that came back
// short must not pass for the whole reply.
template <class Body>
int WholeOrNothing(Body body) {
    const unsigned long before = CVMem::FailureCount();
    const int ok = body();
    return CVMem::FailureCount() == before ? ok : 0;
}

}  // namespace zmengine

#endif
