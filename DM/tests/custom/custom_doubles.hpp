// Recording doubles of the JNI adaptor, which the custom layers call on the
// DM thread: the core events and plug-in requests they send to Java, and
// the device information "Java" answers.
#ifndef DM_TESTS_CUSTOM_DOUBLES_HPP
#define DM_TESTS_CUSTOM_DOUBLES_HPP

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DM_Types.h"

namespace customtest {

struct CoreEvent {
    void *env;
    uint32_t id;
    uintptr_t data;
};

// What the doubles saw; reset() empties it.
extern std::vector<CoreEvent> g_coreEvents;
extern std::vector<std::pair<uint32_t, void *>> g_pluginRequests;
// The answers of requests 1013 (4 strings) and 1012 (5); an empty text
// answers null.
extern std::vector<std::u16string> g_devInfoAnswer;
extern std::vector<std::u16string> g_devDetailAnswer;

void reset();

// The text of a NUL-terminated UTF-16 string (null gives "").
std::u16string u16(const PLang_UChar *s);
// Its units below 0x80 as bytes.
std::string narrow(const PLang_UChar *s);

} // namespace customtest

#endif
