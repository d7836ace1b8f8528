/* The eight channel buffers of the Halvent stage, as the virtualizers
 * address them. */
#ifndef SVK_HALVENT_CHANNELS_H
#define SVK_HALVENT_CHANNELS_H

enum {
    SVK_HLV_CH_LEFT,
    SVK_HLV_CH_RIGHT,
    SVK_HLV_CH_CENTER,
    SVK_HLV_CH_LFE,
    SVK_HLV_CH_SURROUND_LEFT,
    SVK_HLV_CH_SURROUND_RIGHT,
    SVK_HLV_CH_OUT_LEFT,
    SVK_HLV_CH_OUT_RIGHT,
    SVK_HLV_CHANNELS
};

#endif
