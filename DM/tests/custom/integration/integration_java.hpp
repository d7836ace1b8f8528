// "Java" for the integration layer's tests: the JNI side's core-event sink
// records every event with the fields of its record and releases the record
// as the dispatcher does; the device information is answered from fixed
// texts. The DM thread writes, the test thread reads and answers through
// the client-side senders, as the Java application does.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ivtest {

struct CoreEvent {
    uint32_t id;
    uintptr_t value;            // the integer of 1014-1016, 1021, 1024
    std::vector<uint32_t> words; // 1000: status, reason, type, action, max-retries; 1009: SAN type;
                                 // 1002: status, fail status, type; 1001/1003: max-postpone, type;
                                 // 1007: minimum and maximum display time
    std::string text;            // 1009: the server id
    double at;                   // when it came: seconds on the steady clock
};

void resetJava();
std::vector<CoreEvent> coreEvents();
// Waits (bounded) for an event of id at or after index from; its index, or -1.
int waitEvent(uint32_t id, size_t from, double seconds, CoreEvent *out = nullptr);
// The plug-in calls of exec requests run at session close: {event id, argument}.
std::vector<std::pair<uint32_t, uintptr_t>> pluginCalls();

} // namespace ivtest
