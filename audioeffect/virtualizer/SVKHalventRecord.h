// The Halvent configuration records of the stored tunings: they differ only
// in the mode and the headphone VLFE gain, protection and reverb.
#pragma once

#include "SVKHalvent.h"

constexpr svkHalventCfg svkHalventRecord(int32_t mode, int32_t vlfeGain, int32_t protect, int32_t reverb)
{
    svkHalventCfg c{};
    c.nMode = mode;
    c.nHeadphonePCEGain = 0;
    c.nHeadphoneVLFEGain = vlfeGain;
    c.nHeadphoneVLFERollOff = 100;
    c.nHeadphoneVLFESpkrProtect = protect;
    c.nHeadphoneReverbGain = reverb;
    c.nHeadphoneUpMix = 1;
    c.nHeadphoneUpMixOpt = 0;
    c.nSpeakerPCEGain = 0;
    c.nSpeakerVLFEGain = 0;
    c.nSpeakerVLFERollOff = 100;
    c.nSpeakerVLFESpkrProtect = 0;
    c.nSpeakerSpkrAngle = 20;
    c.nSpeakerCenterSpatial = 1;
    c.nSpeakerUpMix = 1;
    c.nSpeakerUpMixOpt = 0;
    c.nBypassVirtualizer = 0;
    c.nLimiter = 0;
    return c;
}
