// "Java" of the management objects' sessions: what the objects that keep
// their values in Java asked (plug-in requests, recorded in order) and the
// answers it gives, through the plug-in client adaptor as the JNI side
// does. Request 44 records are kept as the integration layer would queue
// them.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mostest {

struct JavaCall {
    uint32_t event;
    std::vector<uint32_t> ids;
    std::vector<std::string> values; // what a Replace carried
    std::string uri, correlator;     // an Exec's
};

// Every call so far (a copy); cleared by resetJava().
std::vector<JavaCall> javaCalls();
// The answer to a parameter id: {status, value}; without one Java answers
// 200 and "v<id>" (an Exec 202).
void javaAnswer(uint32_t id, uint32_t status, const std::string &value = "");
// The {exec type, argument} of each request 44 so far.
std::vector<std::pair<uint32_t, uintptr_t>> behaviours();
void resetJava();

} // namespace mostest
