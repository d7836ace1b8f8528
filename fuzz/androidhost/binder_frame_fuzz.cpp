// A message from a peer: the frame decoder, then the parcel it becomes,
// read in an order the input chooses.
#include <cstddef>
#include <cstdint>

#include <binder/IBinder.h>
#include <binder/Parcel.h>

#include "Runtime.h"
#include "Wire.h"

using namespace android;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    binder_host::Frame f;
    size_t consumed = 0;
    uint32_t fdCount = 0;
    if (binder_host::decodeFrame(data, size, &consumed, &f, &fdCount) != binder_host::DecodeResult::Ok) return 0;
    if (consumed > size) __builtin_trap();
    // The transport hands over as many descriptors as the frame names.
    f.fds.assign(fdCount, -1);
    Parcel p;
    binder_host::ParcelAccess::fromWire(&p, f);
    // The rest of the input picks the reads.
    for (size_t i = consumed; i < size && p.dataAvail() > 0; ++i) {
        switch (data[i] % 9) {
        case 0: p.readInt32(); break;
        case 1: p.readInt64(); break;
        case 2: p.readString8(); break;
        case 3: p.readString16(); break;
        case 4: p.readCString(); break;
        case 5: p.readStrongBinder(); break;
        case 6: p.readFileDescriptor(); break;
        case 7: p.readInplace(p.readInt32()); break;
        default: p.enforceInterface(String16("drm.IDrmManagerService")); break;
        }
    }
    return 0;
}
