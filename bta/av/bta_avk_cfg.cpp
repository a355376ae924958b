// The AV sink's configuration: AVRCP ids, MTUs and record categories, the stream MTUs and flush
// time-outs, each channel's action table and registration, and the pass-through operations the
// sink accepts.
#include "bta/av/bta_avk_int.h"

namespace {

constexpr UINT32 kMetaCoIds[] = {0x001958, 0x00D02E};  // the Bluetooth SIG's, then our own
constexpr UINT8 kMetaEvtIds[] = {AVRC_EVT_VOLUME_CHANGE};
// Volume up and down: the only keys a sink acts on.
constexpr UINT8 kRcIds[] = {AVRC_ID_VOL_UP, AVRC_ID_VOL_DOWN};

constexpr tBTA_AVK_CFG kAvkCfg = {
    0x00D02E,  // company id
    512,       // AVCTP control MTU
    1000,      // AVCTP browsing MTU
    0x0041,    // controller record: category 1, browsing
    0x0042,    // target record: category 2, browsing
    672,       // AVDTP signalling MTU
    1008,      // audio stream MTU
    200,       // audio flush time-out (ms)
    bta_avk_a2d_action,
    bta_avk_reg_a2dp,
    sizeof(kMetaCoIds) / sizeof(kMetaCoIds[0]),
    sizeof(kMetaEvtIds) / sizeof(kMetaEvtIds[0]),
    kMetaCoIds,
    kMetaEvtIds,
    1008,  // video stream MTU
    200,   // video flush time-out (ms)
    bta_avk_vdp_action,
    bta_avk_reg_vdp,
    "AVRC Controller",
    "AVRC Target",
    sizeof(kRcIds) / sizeof(kRcIds[0]),
    kRcIds,
};

}  // namespace

const tBTA_AVK_CFG* p_bta_avk_cfg = &kAvkCfg;
