/*
 * Selects the QM7175 profile before CompassMain runs, since later code branches on it.
 */
#include "daemon/ChipProfile.h"
#include "daemon/Daemon.h"

int main(int argc, char** argv) {
    CompassSetProfile(kQM7175Profile);
    return CompassMain(argc, argv);
}
