// VDP support library: the video codec information elements, the vendor-specific codec element
// the H.263 media payload header, and the VDP service record and search.
#pragma once

#include "base/bt_types.h"
#include "stack/sdp/sdp_api.h"

// Result codes.
constexpr UINT8 VDP_SUCCESS = 0;
constexpr UINT8 VDP_FAIL = 10;
constexpr UINT8 VDP_BUSY = 11;
constexpr UINT8 VDP_INVALID_PARAMS = 12;
constexpr UINT8 VDP_WRONG_CODEC = 13;

// Codec types of the video element.
constexpr UINT8 VDP_MEDIA_CT_H263_P0 = 1;  // H.263 baseline
constexpr UINT8 VDP_MEDIA_CT_MPEG4 = 2;    // MPEG-4 Visual Simple Profile
constexpr UINT8 VDP_MEDIA_CT_H263_P3 = 3;
constexpr UINT8 VDP_MEDIA_CT_H263_P8 = 4;
constexpr UINT8 VDP_MEDIA_CT_VEND = 0xFF;
constexpr UINT8 VDP_MEDIA_TYPE_VIDEO = 1;
// Bit 7 of a level mask is the lowest level, which every device supports.
constexpr UINT8 VDP_LEVEL_LOWEST = 0x80;

// The element AVDTP keeps for a codec: 10 bytes, the first the length of what follows.
constexpr int VDP_CODEC_AREA_SIZE = 10;
constexpr UINT8 VDP_CODEC_INFO_LEN = 3;
constexpr UINT8 VDP_VS_INFO_MIN_LEN = 8;  // without extra bytes
constexpr UINT32 VDP_VENDOR_ID = 3374;    // our company identifier

constexpr UINT8 VDP_DEFAULT_TRACE_LEVEL = 5;

// Clears the control block; trace level 5.
void VDP_Init(void);
// 0xFF reads the level; anything else sets it. Returns the level in force.
UINT8 VDP_SetTraceLevel(UINT8 level);

// Writes {3, media type << 4, codec type, levels | 0x80}. 12 for a NULL buffer, a media type
// above 2, a codec type outside 1..4 or level bits below the levels' own (bits 7-4 for MPEG-4,
// bits 7-5 for H.263).
UINT8 VDP_SetCodecInfo(UINT8* p_elem, UINT8 media_type, UINT8 codec_type, UINT8 levels);
// 12 for a NULL element; 13 unless it is a valid video element with the lowest level. Each
// output may be NULL.
UINT8 VDP_GetCodecInfo(const UINT8* p_elem, UINT8* p_media_type, UINT8* p_codec_type, UINT8* p_levels);

// The vendor-specific element with our vendor id: 12 for a NULL buffer, or extra bytes that would
// not fit the codec area (at most VDP_CODEC_AREA_SIZE - 9).
UINT8 VDP_SetVsInfo(UINT8* p_elem, UINT8 media_type, UINT16 codec_id, const UINT8* p_extra, UINT8 extra_len);
// 12 when the element, vendor-id or codec-id pointer is NULL; 13 for a length byte outside 8..9
// (the codec area ends there), a media type other than 1 or 2, or another codec type. Extra
// bytes are copied when a buffer is given.
UINT8 VDP_GetVsInfo(const UINT8* p_elem, UINT8* p_media_type, UINT32* p_vendor_id, UINT16* p_codec_id,
                    UINT8* p_extra, UINT8* p_extra_len);

// The two-byte H.263 payload header. Returns 2, or 0 for a NULL buffer, PLEN above 63 or PEBIT
// above 7. PEBIT is written only with a PLEN.
constexpr UINT8 VDP_H263_MAX_PLEN = 63;
constexpr UINT8 VDP_H263_MAX_PEBIT = 7;
UINT8 VDP_BldH263MplHdr(UINT8* p_dst, BOOLEAN p, BOOLEAN v, UINT8 plen, UINT8 pebit);
// Parses the header at the start of a packet of `pkt_len` bytes and returns the offset of the
// payload: 0 for a NULL packet, a reserved bit set, or a header, V byte, extra picture header or
// first payload byte beyond the packet. With P set and a payload starting 100000xx, the two bytes
// before it become the omitted zeros of the start code and the offset is 2 smaller. Outputs may
// be NULL.
UINT16 VDP_PrsH263MplHdr(UINT8* p_pkt, UINT16 pkt_len, BOOLEAN* p_p, BOOLEAN* p_v, UINT8* p_plen,
                         UINT8* p_pebit);

// ---- Service record and search ----
constexpr UINT16 UUID_SERVCLASS_VIDEO_SOURCE = 0x1303;
constexpr UINT16 UUID_SERVCLASS_VIDEO_SINK = 0x1304;
constexpr UINT16 UUID_SERVCLASS_VIDEO_DISTRIBUTION = 0x1305;
constexpr UINT16 VDP_VERSION = 0x0100;
constexpr UINT16 VDP_AVDT_VERSION = 0x0103;
constexpr UINT16 VDP_PROTOCOL_AVDTP = 0x0019;
constexpr UINT16 VDP_AVDT_PSM = 0x0019;
constexpr UINT16 VDP_ATTR_ID_PROVIDER_NAME = 0x0102;

// Adds the VDP attributes to the local record `sdp_handle`: class, L2CAP/AVDTP 0x0103 protocol
// list, profile 0x1305 0x0100, provider and service names (when given, with their terminating
// zero) and the public browse group. 12 for handle 0 or a class other than 0x1303/0x1304; 10 when
// an attribute was not added; else 0.
UINT8 VDP_AddRecord(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                    UINT32 sdp_handle);

// What a search found in the first record of the service; the names point into the caller's
// discovery database, their lengths as the peer sent them.
struct tVDP_Service {
  UINT16 service_len;
  UINT16 provider_len;
  char* p_service_name;
  char* p_provider_name;
  UINT16 avdt_version;
};
// Called in the BTU task when the search ends.
typedef void(tVDP_FIND_CBACK)(BOOLEAN found, tVDP_Service* p_service);

// The caller's discovery database; with no attribute list the search asks for five: class list,
// profile list, service name, protocol list, provider name.
struct tVDP_SDP_DB_PARAMS {
  UINT32 db_len;
  UINT16 num_attr;
  tSDP_DISCOVERY_DB* p_db;
  const UINT16* p_attrs;
};

// Starts a search-attribute request for `service_uuid` (0x1303 or 0x1304) at `bd_addr`. 12 for
// another UUID, a missing database or callback; 11 while a search runs (one at a time); 10 when
// SDP refused; else 0, and `p_cback` gets the result.
UINT8 VDP_FindService(UINT16 service_uuid, const BD_ADDR bd_addr, const tVDP_SDP_DB_PARAMS* p_db,
                      tVDP_FIND_CBACK* p_cback);

// Puts VDP_Init into the BTU's start-up seams.
void vdp_install_seams(void);
