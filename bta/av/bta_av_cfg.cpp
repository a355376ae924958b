// The AV source's configuration: AVRCP ids and MTUs, the stream MTUs and flush time-outs, the
// duplicated-audio queue limit, and the pass-through operations the target answers.
#include "bta/av/bta_av_int.h"

namespace {

// By number of open audio streams, 1 to 6: each extra stream shortens the time a packet may wait
// for its link, and six streams flush nothing.
constexpr UINT16 kAudioFlushTo[BTA_AV_NUM_STRS] = {120, 100, 80, 60, 40, 0};

constexpr UINT32 kMetaCoIds[] = {0x001958, 0x00D02E};  // the Bluetooth SIG's, then our own
constexpr UINT8 kMetaEvtIds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

constexpr tBTA_AV_CFG kAvCfg = {
    0x00D02E,                // company id
    512,                     // AVCTP control MTU
    1008,                    // AVCTP browsing MTU
    0x0042,                  // controller record: category 2, browsing
    0x00F1,                  // target record: category 1, settings, group navigation, browsing, players
    672,                     // AVDTP signalling MTU
    1008,                    // audio stream MTU
    kAudioFlushTo,
    6,                       // duplicated audio buffers per stream
    1008,                    // video stream MTU
    600,                     // video flush time-out (ms)
    TRUE,                    // group navigation answered
    2,                       // company ids
    13,                      // notification event ids
    0x0F,                    // interim answers enabled
    kMetaCoIds,
    kMetaEvtIds,
    bta_av_vdp_action,       // video action table
    bta_av_reg_vdp,          // video registration
    "AVRC Controller",
    "AVRC Target",
};

// Bit (id & 15) of word (id >> 4). Accepted: 0x00-0x04 (select, up, down, left, right), 0x09
// (root menu), 0x30, 0x31 (channel up, down), 0x44-0x46 (play, stop, pause).
constexpr UINT16 kRcId[BTA_AV_NUM_RC_ID_WORDS] = {
    0x021F,  // 0x00-0x04, 0x09
    0x0000, 0x0000,
    0x0003,  // 0x30, 0x31
    0x0070,  // 0x44, 0x45, 0x46
    0x0000, 0x0000, 0x0000,
};
// Answered interim: 0x4B, 0x4C (forward, backward), whose answer follows the operation.
constexpr UINT16 kRcIdAc[BTA_AV_NUM_RC_ID_WORDS] = {
    0x0000, 0x0000, 0x0000, 0x0000,
    0x1800,  // 0x4B, 0x4C
    0x0000, 0x0000, 0x0000,
};

}  // namespace

const tBTA_AV_CFG* p_bta_av_cfg = &kAvCfg;
const UINT16* p_bta_av_rc_id = kRcId;
const UINT16* p_bta_av_rc_id_ac = kRcIdAc;
