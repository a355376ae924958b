// The SPP library's control block (private to stack/rfcomm and its tests).
#pragma once

#include "stack/rfcomm/spp_api.h"
#include "stack/sdp/sdp_api.h"

// Sub-states of a record.
constexpr UINT8 SPP_SUB_REMOVING = 0;
constexpr UINT8 SPP_SUB_CONNECTED = 1;
constexpr UINT8 SPP_SUB_LISTENING = 2;
constexpr UINT8 SPP_SUB_DISCOVERING = 3;

struct tSPP_REC {
  tSPP_STATUS_CBACK* p_status_cb;
  tPORT_CALLBACK* p_event_cb;
  UINT32 sdp_handle;
  tGKI_TIMER_LIST_ENT retry_timer;
  UINT8 state;
  BOOLEAN opened;
  UINT16 handle;
  UINT16 lcid;
  BD_ADDR bd_addr;
  char service_name[SPP_SERVICE_NAME_LEN + 1];
  UINT8 sec_level;
  UINT8 sec_flags;
  UINT32 event_mask;
  UINT16 mtu;
  char port_name[SPP_PORT_NAME_LEN + 1];
  BOOLEAN in_use;
  BOOLEAN is_server;
  UINT8 scn;
  UINT8 sub_state;
  BOOLEAN owns_discovery;
};

// One inquiry result as the discovery keeps it.
struct tSPP_INQ_ENTRY {
  UINT16 clock_offset;
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  UINT8 reserved[21];
};
static_assert(sizeof(tSPP_INQ_ENTRY) == 32);

constexpr UINT16 SPP_DISC_DB_SIZE = 2160;
constexpr UINT16 SPP_INQ_LIST_SIZE = 2200;
constexpr UINT8 SPP_MAX_INQ_RESULTS = SPP_INQ_LIST_SIZE / sizeof(tSPP_INQ_ENTRY);

struct tSPP_CB {
  tSPP_REC* p_disc_owner;
  tSDP_DISCOVERY_DB* p_db;
  tSPP_INQ_ENTRY* p_inq_list;
  UINT8 num_inq;  // results collected (while inquiring) or still to try
  UINT8 inq_index;
  tSPP_REC rec[SPP_MAX_RECORDS];
  UINT8 trace_level;
};
extern tSPP_CB spp_cb;
