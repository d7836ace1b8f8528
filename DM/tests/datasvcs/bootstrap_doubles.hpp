// Recording stand-ins for the FOTA setting proxy and the integration
// layer's device facts, which the bootstrap reaches.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace bootdbl {

struct Package {
    uint16_t id, field2;
    uint32_t askCountDl, askIntervalDl, askTimeoutDl, askCountIn, askIntervalIn, askTimeoutIn;
    uint32_t severity, mandatory, fwType, execType, dldType;
    std::string name, node, version, promptDl, promptIn;
};

struct Record {
    std::vector<std::string> calls; // "fota create", "fota delete 1", "fota set", "fota destroy", "device id"
    std::vector<Package> packages;
    uint32_t createStatus = 0, setStatus = 0;
};

Record &rec();
void reset();
// What the integration layer holds as the device identifier (after its
// five-character prefix) and as the software version.
extern const char kDeviceId[];
extern const char kSwVersion[];

} // namespace bootdbl
