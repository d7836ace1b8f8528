// The fixture of a whole DM session with its world (session_e2e_world.cpp):
// the test plug-in answers ./DevInfo, DevId being kDevId; setLeaf gives a
// leaf another value, and a Replace stores the value it carries there.
#pragma once
#include "session_e2e_devid.hpp"
#include "session_e2e_fixture.hpp"

namespace e2e {

// What the plug-in answers for the leaf `name` from now on.
void setLeaf(const std::string &name, const std::string &value);
// The leaf's value set or replaced; "" when none was.
std::string leaf(const std::string &name);

class World : public Session {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace e2e
