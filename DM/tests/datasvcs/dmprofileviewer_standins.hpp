// A stand-in for the viewer's neighbour outside this area: the adaptor's
// network access point lookup.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace viewertest {

// The id PDS_DMAdaptor_getNAPID hands out (1, as on the device, unless a
// test changes it) and the texts it was asked about.
uint16_t &napId();
std::vector<std::string> &napAnswers();

} // namespace viewertest
