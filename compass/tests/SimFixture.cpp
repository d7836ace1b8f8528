/*
 * Points the driver at a fresh simulator: devices are closed before the simulator behind them
 * goes, and the profile and root are set before a new one starts.
 */
#include "SimFixture.h"

#include <cstdlib>

#include "driver/QMD_Driver.h"

void CompassSimTest::start(const CompassChipProfile& profile, const std::string& devices) {
    QMD_CloseDevices();
    sim.reset();
    CompassSetProfile(profile);
    ::setenv("ANDROIDHOST_ROOT", root.path().c_str(), 1);
    sim = std::make_unique<SensorSim>(root.path(), profile.chip == CompassChip::QM7163 ? "7163" : "7175", devices);
}

void CompassSimTest::TearDown() {
    QMD_CloseDevices();
    sim.reset();
    ::unsetenv("ANDROIDHOST_ROOT");
    CompassSetProfile(kQM7163Profile);
}
