#ifndef ANDROIDHOST_TESTS_ECHOPROTOCOL_H
#define ANDROIDHOST_TESTS_ECHOPROTOCOL_H

#include <cstdint>

// Transactions of the test echo service (binder_echo_service.cpp). Each
// request starts with the interface token kDescriptor; a wrong one answers -1.
namespace echo {

constexpr const char* kDescriptor = "androidhost.test.IEcho";
constexpr const char* kServiceName = "androidhost.test.echo";
// When set, names a descriptor the service writes one byte to once its
// registration call has returned.
constexpr const char* kRegisteredFdEnv = "ANDROIDHOST_TEST_REGISTERED_FD";

enum : uint32_t {
    ECHO = 1,        // every Parcel type, answered in the same order
    WHOAMI = 2,      // -> i32 calling pid, i32 calling uid
    READ_FD = 3,     // fd -> str8 everything read from it
    OPEN_FD = 4,     // str8 text -> fd of a new file holding it
    CALLBACK = 5,    // binder listener, i32 v -> i32 status, i32 listener's answer
    WATCH = 6,       // binder -> i32 linkToDeath status
    DEATHS = 7,      // -> i32 obituaries received
    BARRIER = 8,     // i32 n -> i32 1 once n callers are inside at once, 0 after 20 s
    APPEND = 9,      // i32 v (one-way)
    LIST = 10,       // -> i32 n, n x i32
    PERMISSION = 11, // str16 permission -> i32 checkCallingPermission
    LAST = PERMISSION,
};

// Code the service sends to a listener the client hosts: i32 v -> i32.
constexpr uint32_t LISTENER_NOTIFY = 1;

}  // namespace echo

#endif
