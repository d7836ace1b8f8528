#ifndef DRM_TESTS_LISTENERHUBPROTOCOL_H
#define DRM_TESTS_LISTENERHUBPROTOCOL_H

#include <cstdint>

// A test service that stands where the manager core will: it keeps one
// listener per unique id, turned from the received binder as the service
// does, and notifies it on request. Every request starts with kDescriptor.
namespace hub {

constexpr const char* kServiceName = "drm.test.listenerhub";
constexpr const char* kDescriptor = "drm.test.IListenerHub";

enum : uint32_t {
    // i32 unique id, binder -> i32 what the binder became (Kind); a null
    // binder removes the unique id's listener.
    SET_LISTENER = 1,
    // i32 unique id, i32 event type, str8 message -> i32 1 and the
    // listener's answer, or i32 0 when the unique id has no listener.
    FIRE = 2,
};

enum Kind : int32_t { NONE = 0, PROXY = 1, LOCAL = 2 };

}  // namespace hub

#endif
