/*
 * Prepares the shared parameter block at start-up and clears its stored calibration when the
 * settings can't be loaded. The axis matrices come from the layout values that QMD_OpenDevices
 * fetched, so the devices must be opened first.
 */
#include "daemon/ParameterBlock.h"

#include <cstring>

#include "daemon/ChipProfile.h"
#include "driver/QMD_Driver.h"

const int16_t CompassLayoutTableA[8][9] = {
    {0, 1, 0, 1, 0, 0, 0, 0, -1},  {1, 0, 0, 0, -1, 0, 0, 0, -1},
    {0, -1, 0, -1, 0, 0, 0, 0, -1}, {-1, 0, 0, 0, 1, 0, 0, 0, -1},
    {0, 1, 0, -1, 0, 0, 0, 0, 1},  {-1, 0, 0, 0, -1, 0, 0, 0, 1},
    {0, -1, 0, 1, 0, 0, 0, 0, 1},  {1, 0, 0, 0, 1, 0, 0, 0, 1},
};

// Holds the rows of table A with the two halves swapped: row 0 here is row 4 there.
const int16_t CompassLayoutTableB[8][9] = {
    {0, 1, 0, -1, 0, 0, 0, 0, 1},  {-1, 0, 0, 0, -1, 0, 0, 0, 1},
    {0, -1, 0, 1, 0, 0, 0, 0, 1},  {1, 0, 0, 0, 1, 0, 0, 0, 1},
    {0, 1, 0, 1, 0, 0, 0, 0, -1},  {1, 0, 0, 0, -1, 0, 0, 0, -1},
    {0, -1, 0, -1, 0, 0, 0, 0, -1}, {-1, 0, 0, 0, 1, 0, 0, 0, -1},
};

namespace {

// Kinds count from 1, and a valid kind2 wins over kind1. With kind2 = 0 and kind1 = 3 the result
// is CompassLayoutTableA[2]; if neither is in 1 to 8, the matrix is all zero.
void fillMagneticMatrix(int kind2, int kind1, int16_t out[9]) {
    if (kind2 >= 1 && kind2 <= 8) {
        std::memcpy(out, CompassLayoutTableB[kind2 - 1], 9 * sizeof(int16_t));
    } else if (kind1 >= 1 && kind1 <= 8) {
        std::memcpy(out, CompassLayoutTableA[kind1 - 1], 9 * sizeof(int16_t));
    } else {
        std::memset(out, 0, 9 * sizeof(int16_t));
    }
}

}  // namespace

void InitParameterBlock(CompassParameterBlock* block) {
    // Wipes the whole block, so CompassMain sets outbit and layout only after this call.
    std::memset(block, 0, sizeof *block);
    for (int i = 0; i < 3; ++i) block->hs[i] = 833;
    block->decomp_n = CompassProfile().decompN;
    if (CompassProfile().chip != CompassChip::QM7175) return;
    QMD_LayoutValues lv = QMD_GetLayoutValues();
    fillMagneticMatrix(lv.kind2First, lv.kind1First, block->hlayout[0]);
    fillMagneticMatrix(lv.kind2Second, lv.kind1Second, block->hlayout[1]);
    static const int16_t kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    static const int16_t kFolded[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(block->alayout[0], kIdentity, sizeof kIdentity);
    std::memcpy(block->alayout[1], kFolded, sizeof kFolded);
}

void ResetCalibration(CompassParameterBlock* block) {
    std::memset(block->hdst_form, 0, sizeof block->hdst_form);
    std::memset(block->ho_form, 0, sizeof block->ho_form);
    std::memset(block->href_form, 0, sizeof block->href_form);
    // Only QM7163 uses the magnetic base.
    if (CompassIs7163()) std::memset(block->hbase_form, 0, sizeof block->hbase_form);
}
