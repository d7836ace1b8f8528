// Recording stand-ins for what the DM app-tools agent reaches beyond the
// engine: the integration layer, the client adaptor's response path, the
// profile viewer, the FOTA function group and the running engine's plug-in
// handles.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "PDS_DMIVLayer.h"
#include "PPMS_Event.h"

namespace appdbl {

struct Response {
    std::string to;       // "layer" or "adaptor"
    uint32_t source, code, type, error, result;
    uint32_t eventId;     // the service event carried as data (layer), 0 without
    uintptr_t word0;
    uint32_t coreEventId; // the PDS_AppRespEvt's (adaptor)
    uintptr_t coreData;
};

struct Record {
    std::vector<Response> responses;
    std::vector<uint32_t> offered;     // request codes offered to the layer
    uint32_t consume = 0;              // what handleDMRequest answers
    void *setService = nullptr, *setSetting = nullptr;
    int setCalls = 0;
    DM_Status viewerStatus = 0;        // getProfile and updateProfile
    std::vector<uintptr_t> viewerWrites;
    std::map<uint32_t, void *> handles; // the running engine's plug-ins
};

Record &rec();
void reset();
// Responses handed to the layer so far, readable from another thread.
std::atomic<int> &layerResponses();
// A viewer record's address as the viewer hands it out.
void *viewerRecord();

} // namespace appdbl
