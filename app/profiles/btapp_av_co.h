// The AV source application's call-outs: its stream end points (SBC, MPEG-1,2 audio, MPEG-2,4
// AAC, a vendor element; H.263, MPEG-4 visual and two vendor video end points), one record per
// stream and per peer, the video configuration exchange, and the operations the file streaming
// and the AVRCP target use to learn the peers' codecs and to reconfigure streams for the next file.
//
// The BTA AV source's own default call-outs carry the same slot names; the application's live in
// namespace btapp_av_co and go into the tables with btapp_av_co_install().
//
// Threads: the call-outs run in the BTU task; the operations in their caller's task (GKI runs one
// task at a time).
#pragma once

#include "base/bt_types.h"
#include "bta/av/bta_av_api.h"

constexpr int BTA_AV_CO_NUM_PEERS = 10;
constexpr int BTA_AV_CO_NUM_SEPS = 10;
constexpr int BTA_AV_CO_NUM_AI = 6;
constexpr int BTA_AV_CO_ELEM_LEN = 10;
constexpr int BTA_AV_CO_PROTECT_LEN = 90;
constexpr UINT8 BTA_AV_CO_NO_SEP = 0xFF;
// Codec type of the vendor elements.
constexpr UINT8 BTA_AV_CO_CT_VENDOR = 0xFF;

// Stream states: allocated, incoming, (2 unused), stopped/configured, started.
constexpr UINT8 BTA_AV_CO_ST_NONE = 0;
constexpr UINT8 BTA_AV_CO_ST_IN = 1;
constexpr UINT8 BTA_AV_CO_ST_STOPPED = 3;
constexpr UINT8 BTA_AV_CO_ST_STARTED = 4;

struct tBTA_AV_CO_SEP {
  UINT8 codec_info[BTA_AV_CO_ELEM_LEN];
  UINT8 num_protect;
  UINT8 sep_info_idx;
  UINT8 protect_info[BTA_AV_CO_PROTECT_LEN];
  UINT8 seid;
};

struct tBTA_AV_CO_PEER {
  BD_ADDR addr;
  tBTA_AV_CO_SEP seps[BTA_AV_CO_NUM_SEPS];
  UINT8 num_seps;
  UINT8 num_snks;
  UINT8 num_good;  // SEP records filled; 0 marks a free record
  UINT8 work1;
  UINT8 marker;
  UINT8 index;
  UINT8 work2;
  // The open as initiator: the SEPs offered to the get-configuration call-out since the
  // discovery, and the SBC end point chosen among them (sbc_idx 0xFF: none yet) with its
  // configuration. The choice is made once every sink SEP has been offered, so each is recorded.
  UINT8 num_offered;
  UINT8 sbc_idx;
  UINT8 sbc_cfg[BTA_AV_CO_ELEM_LEN];
};

struct tBTA_AV_CO_AI {
  UINT8 codec_info[BTA_AV_CO_ELEM_LEN];
  tBTA_AV_HNDL hndl;  // 0: free
  UINT8 need_recfg;
  UINT8 peer_idx;
  UINT8 state;
};

struct tBTA_AV_CO_CB {
  tBTA_AV_CO_PEER peers[BTA_AV_CO_NUM_PEERS];
  tBTA_AV_CO_AI ai[BTA_AV_CO_NUM_AI];
  UINT8 alloc_order[BTA_AV_CO_NUM_AI];  // indexes into ai
  UINT8 num_hndls;
  UINT8 file_codec_info[BTA_AV_CO_ELEM_LEN];
  UINT8 cur_codec_info[BTA_AV_CO_ELEM_LEN];
  UINT8 num_started;
  UINT8 cur_hndl;
  tBTA_AV_CO_PEER video_peers[BTA_AV_CO_NUM_PEERS];
  UINT8 video_peer_elem[BTA_AV_CO_ELEM_LEN];
  UINT8 video_sep_info_idx;
  UINT8 video_cfg[2];  // the two bytes bta_av_co_set_video_cfg hands over
};
extern tBTA_AV_CO_CB bta_av_co_cb;

// Puts the application's call-outs into the AV source's tables.
void btapp_av_co_install();
// Zero-fills the call-out state.
void btapp_av_co_reset_state();

namespace btapp_av_co {
// Audio table.
BOOLEAN bta_av_co_init(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8* p_protect_info,
                       UINT8 index);
void bta_av_co_audio_disc_res(tBTA_AV_HNDL hndl, UINT8 num_seps, UINT8 num_snk, const BD_ADDR addr);
UINT8 bta_av_co_audio_getconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT8* p_codec_info, UINT8* p_sep_info_idx,
                                UINT8 seid, UINT8* p_num_protect, UINT8* p_protect_info);
void bta_av_co_audio_setconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, UINT8 seid,
                               const BD_ADDR addr, UINT8 num_protect, const UINT8* p_protect_info);
void bta_av_co_audio_stop(tBTA_AV_HNDL hndl, UINT8 codec_type);
void bta_av_co_audio_delay(tBTA_AV_HNDL hndl, UINT16 delay);
// Video table.
BOOLEAN bta_av_co_video_init(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8* p_protect_info,
                             UINT8 index);
UINT8 bta_av_co_video_getconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT8* p_codec_info, UINT8* p_sep_info_idx,
                                UINT8 seid, UINT8* p_num_protect, UINT8* p_protect_info);
void bta_av_co_video_setconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, UINT8 seid,
                               const BD_ADDR addr, UINT8 num_protect, const UINT8* p_protect_info);
}  // namespace btapp_av_co

// Operations of the file streaming, the application and the AVRCP target.
void bta_av_co_set_file_codec_info(const UINT8* p_codec_info);
const UINT8* bta_av_co_get_cur_codec_info();
UINT8 bta_av_co_get_cur_hndl();
// TRUE when some open stream's peer has a SEP of the codec type; its element copied out.
BOOLEAN bta_av_co_get_peer_cfg(UINT8 codec_type, UINT8* p_codec_info);
const tBTA_AV_CO_SEP* bta_av_co_get_sep_by_codec_type(UINT8 codec_type);
void bta_av_co_promote_incoming();
BOOLEAN bta_av_co_chk_reconfig_4file_chg();
// Asks the AV source to reconfigure every configured stream whose element differs from the
// file's onto its peer's SEP of that codec; TRUE when at least one request went out (a stream
// whose peer has no such SEP keeps its element).
BOOLEAN bta_av_co_reconfig_4file();
// Asks the AV source to reconfigure one stream (0: the first that needs it) onto its peer's SEP
// of the file's codec type; the SEID of that SEP, 0 when none (then nothing is asked).
UINT8 bta_av_co_reconfig(tBTA_AV_HNDL hndl);
UINT8 bta_av_co_get_need_recfg(tBTA_AV_HNDL hndl);
tBTA_AV_CO_AI* bta_av_co_audio_get_ai(tBTA_AV_HNDL hndl, BOOLEAN alloc);
tBTA_AV_CO_PEER* bta_av_co_get_snk(const BD_ADDR addr, tBTA_AV_CO_PEER* p_table);
UINT8 bta_av_co_match_peer_sep(tBTA_AV_HNDL hndl, UINT8* p_codec_info);
UINT8 bta_av_co_count_started();

// The stack-switch sync record: 6 peer blocks of 3 elements and a SEP count, 6 stream entries of
// {AV handle, peer index, state}, then the stream count.
constexpr int BTA_AV_CO_SYNC_PEERS = 6;
constexpr int BTA_AV_CO_SYNC_ELEMS = 3;
constexpr int BTA_AV_CO_SYNC_PEER_LEN = BTA_AV_CO_SYNC_ELEMS * BTA_AV_CO_ELEM_LEN + 1;
constexpr int BTA_AV_CO_SYNC_LEN = BTA_AV_CO_SYNC_PEERS * BTA_AV_CO_SYNC_PEER_LEN + BTA_AV_CO_NUM_AI * 3 + 1;
void bta_av_co_get_sync_info(UINT8* p_record);
