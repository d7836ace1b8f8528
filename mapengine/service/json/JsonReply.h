#ifndef ZMENGINE_JSONREPLY_H
#define ZMENGINE_JSONREPLY_H

// From reply bytes to a JSON tree. cJSON allocates through engine memory
// (set once per process on first use); trees are freed with cJSON_Delete.
// A tree made before the hooks were set must not be freed after: whatever
// in the engine parses JSON comes through these entries, or sets the hooks
// first with JsonInstallHooks.
#include <cjson/cJSON.h>

namespace zmengine {

void JsonInstallHooks();

// Escapes, inside JSON strings of code page 0 text, the second byte of each
// double-byte character when it is a backslash or a quote, so that the JSON
// reader hands the character back unchanged. Reads at most length bytes (a
// zero byte also ends the text). Returns a new engine block holding the text
// and a zero byte, with its length in outLength, or null when memory runs
// out; when nothing needs escaping, null with outLength 0 and *unchanged 1.
char* JsonEscapeGbkTrailBytes(const char* text, unsigned length, unsigned& outLength, int* unchanged);

// Parses code page 0 JSON text of the given length (the pre-pass first).
cJSON* JsonParseGbk(const char* text, unsigned length);
// Parses a UTF-8 reply as the service sent it: converted to code page 0
// first. Null when the conversion or the parse fails.
cJSON* JsonParseReply(const char* utf8, unsigned length);
// Parses text that keeps its UTF-8 form.
cJSON* JsonParseUtf8(const char* text, unsigned length);

}  // namespace zmengine

#endif
