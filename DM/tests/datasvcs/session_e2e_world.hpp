// The fixture of a whole DM session with its world (session_e2e_world.cpp):
// the test plug-in answers ./DevInfo, DevId being kDevId.
#pragma once
#include "session_e2e_fixture.hpp"

namespace e2e {

inline constexpr char kDevId[] = "IMEI:004999010640000";

class World : public Session {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace e2e
