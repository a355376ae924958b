// The patch-RAM module's messages, control block and handler.
#pragma once

#include "bta/prm/bta_prm_api.h"
#include "bta/sys/bta_sys.h"

constexpr UINT16 BTA_PRM_API_START_EVT = BTA_SYS_EVT_START(BTA_ID_PRM);  // 0x2A00
constexpr UINT16 BTA_PRM_CI_OPEN_EVT = BTA_PRM_API_START_EVT + 1;        // file open answer
constexpr UINT16 BTA_PRM_CI_HDR_EVT = BTA_PRM_API_START_EVT + 2;         // .prc record header read
constexpr UINT16 BTA_PRM_CI_DATA_EVT = BTA_PRM_API_START_EVT + 3;        // data read
constexpr UINT16 BTA_PRM_ENGINE_READY_EVT = BTA_PRM_API_START_EVT + 4;
constexpr UINT16 BTA_PRM_ENGINE_LAUNCHED_EVT = BTA_PRM_API_START_EVT + 5;
constexpr UINT16 BTA_PRM_ENGINE_FAILED_EVT = BTA_PRM_API_START_EVT + 6;
constexpr UINT8 BTA_PRM_NUM_EVTS = 7;

// Chunk buffers: a .prc record (3-byte header and up to 255 parameters) or a raw piece.
constexpr UINT16 BTA_PRM_PRC_CHUNK_SIZE = 260;
constexpr UINT16 BTA_PRM_RAW_CHUNK_SIZE = 250;

// Module states.
constexpr UINT8 BTA_PRM_ST_IDLE = 0;
constexpr UINT8 BTA_PRM_ST_OPENING = 1;
constexpr UINT8 BTA_PRM_ST_READING = 2;
constexpr UINT8 BTA_PRM_ST_DOWNLOADING = 3;
constexpr UINT8 BTA_PRM_NUM_STATES = 4;

struct tBTA_PRM_API_START {
  BT_HDR hdr;
  tBTA_PRM_CBACK* p_cback;
  char* p_name;  // a GKI buffer the handler frees, or null for the built-in patch
  UINT8 app_id;
  UINT32 address;
};

struct tBTA_PRM_CB {
  tBTA_PRM_CBACK* p_cback;
  UINT32 file_size;
  UINT32 bytes_read;
  INT32 fd;
  UINT8 app_id;
  UINT8* p_chunk;
  UINT16 chunk_size;
  UINT16 requested;  // bytes asked of the read in progress
  UINT8 state;
  BOOLEAN from_file;
  UINT8 format;
  UINT32 address;
};
extern tBTA_PRM_CB bta_prm_cb;

BOOLEAN bta_prm_hdl_event(BT_HDR* p_msg);
// The engine's callback: posts the engine's status to the module.
void bta_lower_level_prm_cback(UINT8 status);

// Where the module's own messages go (the BTA mailbox); the fuzz target pumps them itself.
struct tBTA_PRM_SEAMS {
  void (*post)(void* p_msg);
};
extern tBTA_PRM_SEAMS bta_prm_seams;
void bta_prm_seams_reset(void);
