#ifndef COMPASS_TESTS_SIMFIXTURE_H
#define COMPASS_TESTS_SIMFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SimHarness.h"
#include "daemon/ChipProfile.h"

// In-process driver access under one chip profile against a fresh simulator
// of that chip; ANDROIDHOST_ROOT points at the test's scratch folder.
class CompassSimTest : public ::testing::Test {
protected:
    void start(const CompassChipProfile& profile, const std::string& devices = "msensor,gsensor");
    void TearDown() override;

    TempRoot root;
    std::unique_ptr<SensorSim> sim;
};

#endif
