/*
 * Keeps a fixed table of SCO and eSCO audio links and drives its entries from request to removal
 * with HCI commands and events. An outgoing entry needs an ACL link, may wait for that link to
 * turn active or finish a role switch, and then goes to connecting and connected; an incoming
 * request claims a listening entry. The event sinks parse raw parameters and pass them to the
 * btm_sco_ functions, which change the entry and call its owner's callbacks. Table, default
 * parameters, data path and last reason share btm_sco_cb, which btm_sco_init must set up first. An
 * entry's table position is the index callers hold.
 */
#include "base/byte_reader.h"
#include "stack/btm/btm_sco.h"

#include <cstring>

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"

tSCO_CB btm_sco_cb;

// The values are positional, so their order must follow the members of tBTM_ESCO_SETUP. Bandwidths
// are in bytes per second: 16000 is 8000 samples of 16 bits. Packet types 0x03BF set bits 0 to 5
// (HV1..HV3, EV3..EV5) and the exclusion bits 7 to 9; bit 6 is clear, so 2-EV3 is the one EDR type
// left allowed.
const tBTM_ESCO_SETUP btm_esco_defaults = {
    8000,                 // transmit bandwidth
    8000,                 // receive bandwidth
    {0x02, 0x0000, 0x0000},  // transmit coding format: CVSD
    {0x02, 0x0000, 0x0000},  // receive coding format: CVSD
    60,                   // transmit codec frame size
    60,                   // receive codec frame size
    16000,                // input bandwidth
    16000,                // output bandwidth
    {0x04, 0x0000, 0x0000},  // input coding format: linear PCM
    {0x04, 0x0000, 0x0000},  // output coding format: linear PCM
    16,                   // input coded data size
    16,                   // output coded data size
    2,                    // input PCM data format: 2's complement
    2,                    // output PCM data format
    0,                    // input PCM sample payload MSB position
    0,                    // output one
    1,                    // input data path
    1,                    // output data path
    0,                    // input transport unit size
    0,                    // output one
    12,                   // max latency (ms)
    0x03BF,               // packet types
    2,                    // retransmission effort
};

namespace {

// HCI versions from which the packet-type rules change.
constexpr UINT8 HCI_PROTO_VERSION_1_2 = 2;
constexpr UINT8 HCI_PROTO_VERSION_2_0 = 3;

// The vendor's own controller takes the legacy commands even when it lists the enhanced ones.
constexpr UINT16 BTM_MANUFACTURER_VENDOR = 3374;
// Both enhanced commands have their support bit in the same octet, so setup and accept are told
// apart by mask alone and are tested separately.
constexpr int HCI_ENH_SETUP_ESCO_OCTET = 29;
constexpr UINT8 HCI_ENH_SETUP_ESCO_MASK = 0x08;
constexpr int HCI_ENH_ACCEPT_ESCO_OCTET = 29;
constexpr UINT8 HCI_ENH_ACCEPT_ESCO_MASK = 0x10;

// The peer's EDR eSCO support (LMP features page 0, byte 5).
constexpr int HCI_FEATURE_ESCO_EDR_BYTE = 5;
constexpr UINT8 HCI_FEATURE_ESCO_EDR_2MB_MASK = 0x20;
constexpr UINT8 HCI_FEATURE_ESCO_EDR_3MB_MASK = 0x40;
// These bits have the opposite sense of the basic types: a set bit forbids the packet. Ruling out
// a data rate therefore means OR-ing them in.
constexpr UINT16 BTM_SCO_PKT_TYPES_NO_2_EDR = BTM_SCO_PKT_TYPES_MASK_NO_2_EV3 | BTM_SCO_PKT_TYPES_MASK_NO_2_EV5;
constexpr UINT16 BTM_SCO_PKT_TYPES_NO_3_EDR = BTM_SCO_PKT_TYPES_MASK_NO_3_EV3 | BTM_SCO_PKT_TYPES_MASK_NO_3_EV5;

// Add_SCO_Connection and Change_Connection_Packet_Type carry HV1..HV3 as bits 5..7.
constexpr int BTM_SCO_ACL_PKT_SHIFT = 5;

constexpr UINT8 HCI_ERR_HOST_REJECT_RESOURCES = 0x0D;
constexpr UINT8 HCI_ERR_PEER_USER = 0x13;
constexpr UINT8 HCI_ERR_ROLE_SWITCH_PENDING = 0x32;
constexpr UINT8 HCI_ERR_LMP_ERR_TRANS_COLLISION = 0x23;

constexpr UINT8 HCI_ROLE_MASTER = 0;
constexpr UINT8 HCI_MODE_ACTIVE = 0;

// The handle word of an HCI SCO packet: 12 bits of handle, then the packet status flag.
constexpr UINT16 HCI_SCO_HANDLE_MASK = 0x0FFF;
constexpr int HCI_SCO_STATUS_SHIFT = 12;
constexpr UINT8 HCI_SCO_STATUS_MASK = 0x03;

tSCO_CONN* db() { return btm_sco_cb.sco_db; }
const tBTM_DEVCB& devcb() { return btm_cb.devcb; }
UINT8 hci_version() { return devcb().local_version.hci_version; }
UINT16 supported_types() { return devcb().btm_sco_pkt_types_supported; }
bool esco_supported() { return devcb().esco_supported != FALSE; }
bool enhanced(int octet, UINT8 mask) {
  return (devcb().supported_cmds[octet] & mask) != 0 &&
         devcb().local_version.manufacturer != BTM_MANUFACTURER_VENDOR;
}
// Null while nobody has registered for SCO data; then BTM_WriteScoData refuses to send and
// btm_route_sco_data drops what arrives.
tBTM_SCO_DATA_CB* data_cback() { return reinterpret_cast<tBTM_SCO_DATA_CB*>(btm_cb.vnd.p_sco_data_cback); }

// BTM_MAX_SCO_LINKS itself fails here, which lets esco_conn_rsp take it as "no entry" and
// btm_find_scb_by_handle return it as "not found".
bool valid_index(UINT16 inx) { return inx < BTM_MAX_SCO_LINKS; }
// Compares the address only. A freed entry keeps its old address, so callers must also look at the
// state or rem_bd_known.
bool same_addr(const tSCO_CONN& p, const BD_ADDR bda) { return bdaddr_cmp(p.data.bd_addr, bda) == 0; }

// (requested & supported) of the basic types, plus from HCI 2.0 the EDR exclusions either side asks for.
UINT16 usable_types(UINT16 requested) {
  // A basic type is usable only when both sides allow it, hence AND; an exclusion counts as soon
  // as one side sets it, hence OR below. Requested 0x03BF against a controller offering only HV3
  // and EV3 (0x000C) leaves 0x000C, and from HCI 2.0 the exclusions 0x0380 are added: 0x038C.
  UINT16 types = requested & supported_types() & BTM_SCO_SUPPORTED_PKTS_MASK;
  if (hci_version() >= HCI_PROTO_VERSION_2_0)
    types |= (supported_types() | requested) & BTM_SCO_EXCEPTION_PKTS_MASK;
  return types;
}

void flush_queue(tSCO_CONN& p) {
  while (void* p_buf = GKI_dequeue(&p.xmit_data_q)) GKI_freebuf(p_buf);
}

// Back to a free entry; the caller reports it.
void free_entry(tSCO_CONN& p) {
  // The queued buffers belong to the entry and go before the slot can be reused. The connect and
  // disconnect callbacks are left in place on purpose of use: btm_sco_connected, btm_sco_removed
  // and btm_sco_acl_removed call p_disc_cb after this returns.
  flush_queue(p);
  p.p_esco_cback = nullptr;
  p.state = SCO_ST_UNUSED;
  p.hci_handle = BTM_INVALID_HCI_HANDLE;
  p.rem_bd_known = FALSE;
}

// Works by pointer distance, so it must be given a reference into sco_db itself; a copy of an
// entry would yield a meaningless index.
UINT16 index_of(const tSCO_CONN& p) { return static_cast<UINT16>(&p - db()); }

void put8(UINT8*& p, UINT8 v) { *p++ = v; }
// HCI is little-endian: 0x03BF goes out as BF 03. The put functions advance the caller's pointer,
// so the order of calls is the wire layout.
void put16(UINT8*& p, UINT16 v) {
  *p++ = static_cast<UINT8>(v);
  *p++ = static_cast<UINT8>(v >> 8);
}
void put32(UINT8*& p, UINT32 v) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<UINT8>(v >> (8 * i));
}
// Five bytes: one for the format, two for the company and two for the codec.
void put_coding(UINT8*& p, const tBTM_ESCO_CODING_FORMAT& c) {
  put8(p, c.coding_format);
  put16(p, c.company_id);
  put16(p, c.vendor_codec_id);
}

// The enhanced commands' parameter block, in wire order.
void pack_enh_block(const tBTM_ESCO_SETUP& s, UINT8 block[HCI_ENH_ESCO_BLOCK_LEN]) {
  // The writes below add up to 57 bytes, which the block must hold; nothing checks the end at run
  // time. The connection handle or peer address that precedes the block is passed separately by
  // the callers.
  UINT8* p = block;
  put32(p, s.transmit_bandwidth);
  put32(p, s.receive_bandwidth);
  put_coding(p, s.transmit_coding_format);
  put_coding(p, s.receive_coding_format);
  put16(p, s.transmit_codec_frame_size);
  put16(p, s.receive_codec_frame_size);
  put32(p, s.input_bandwidth);
  put32(p, s.output_bandwidth);
  put_coding(p, s.input_coding_format);
  put_coding(p, s.output_coding_format);
  put16(p, s.input_coded_data_size);
  put16(p, s.output_coded_data_size);
  put8(p, s.input_pcm_data_format);
  put8(p, s.output_pcm_data_format);
  put8(p, s.input_pcm_payload_msb_position);
  put8(p, s.output_pcm_payload_msb_position);
  put8(p, s.input_data_path);
  put8(p, s.output_data_path);
  put8(p, s.input_transport_unit_size);
  put8(p, s.output_transport_unit_size);
  put16(p, s.max_latency);
  put16(p, s.packet_types);
  put8(p, s.retransmission_effort);
}

// Enhanced_Setup_Synchronous_Connection with `setup`, its data paths the SCO data path.
BOOLEAN send_enh_setup(UINT16 handle, tBTM_ESCO_SETUP setup, UINT16 types) {
  // `setup` is a copy, so the path and the filtered packet types go on the wire without touching
  // the entry's stored parameters.
  setup.input_data_path = setup.output_data_path = btm_sco_cb.sco_path;
  setup.packet_types = types;
  UINT8 block[HCI_ENH_ESCO_BLOCK_LEN];
  pack_enh_block(setup, block);
  return btsnd_hcic_enh_setup_esco_conn(handle, block);
}

// The connection request on ACL link `acl_handle`: 1 sent, 3 not.
UINT8 send_connect_request(UINT16 acl_handle, const tBTM_ESCO_SETUP& setup) {
  // Without eSCO the old Add_SCO_Connection is used, which takes only packet types: bandwidth,
  // latency and coding from `setup` are not sent. This function leaves the entry's state to its
  // caller in both cases.
  if (!esco_supported()) {
    // HV1..HV3 are bits 0 to 2 in the stored form and bits 5 to 7 here: all three, 0x0007, become
    // 0x00E0, and HV3 alone, 0x0004, becomes 0x0080.
    const UINT16 types = static_cast<UINT16>((setup.packet_types & BTM_SCO_LINK_ONLY_MASK) << BTM_SCO_ACL_PKT_SHIFT);
    if (!btsnd_hcic_add_SCO_conn(acl_handle, types)) {
      BTM_TRACE_ERROR("Could not accept SCO conn: No Buffer!!!");
      return BTM_NO_RESOURCES;
    }
    return BTM_CMD_STARTED;
  }
  UINT16 types = usable_types(setup.packet_types);
  // The index is out of range when the handle belongs to no known ACL link; the peer's features
  // are then unknown and the types stay as filtered for the local controller.
  const UINT8 acl_inx = btm_handle_to_acl_index(acl_handle);
  if (acl_inx < MAX_L2CAP_LINKS_BTM) {
    // A peer that lacks a data rate gets that rate's packets excluded, whatever the caller asked
    // for. With neither bit set, both exclusion pairs are added and only basic-rate packets
    // remain.
    const UINT8 edr = btm_acl_cb.acl_db[acl_inx].peer_lmp_features[0][HCI_FEATURE_ESCO_EDR_BYTE];
    if (!(edr & HCI_FEATURE_ESCO_EDR_2MB_MASK)) {
      BTM_TRACE_WARNING("BTM Remote does not support 2-EDR eSCO");
      types |= BTM_SCO_PKT_TYPES_NO_2_EDR;
    }
    if (!(edr & HCI_FEATURE_ESCO_EDR_3MB_MASK)) {
      BTM_TRACE_WARNING("BTM Remote does not support 3-EDR eSCO");
      types |= BTM_SCO_PKT_TYPES_NO_3_EDR;
    }
  }
  BOOLEAN sent;
  // The enhanced command carries every coding field; the older one squeezes the coding into the
  // 16-bit voice setting.
  if (enhanced(HCI_ENH_SETUP_ESCO_OCTET, HCI_ENH_SETUP_ESCO_MASK)) {
    sent = send_enh_setup(acl_handle, setup, types);
  } else {
    sent = btsnd_hcic_setup_esco_conn(acl_handle, setup.transmit_bandwidth, setup.receive_bandwidth,
                                      setup.max_latency, btm_sco_voice_settings_2_legacy(&setup),
                                      setup.retransmission_effort, types);
  }
  if (!sent) {
    BTM_TRACE_ERROR("Could not accept SCO conn: No Buffer!!!");
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

// Looked up afresh on each call, because the entry stores the peer's address and not its ACL
// handle. With no ACL link the result is BTM_INVALID_HCI_HANDLE.
UINT16 acl_handle_of(const tSCO_CONN& p) { return BTM_GetHCIConnHandle(p.data.bd_addr, BT_TRANSPORT_BR_EDR); }

// The answer to an incoming request: reject (hci_status not 0) or accept with `p_parms` (null:
// the defaults).
void esco_conn_rsp(UINT16 inx, UINT8 hci_status, const BD_ADDR bda, const tBTM_ESCO_SETUP* p_parms) {
  // `inx` may be out of range: btm_sco_conn_req uses that to reject a request no entry wants. The
  // reject still goes out, but no entry changes.
  tSCO_CONN* p = valid_index(inx) ? &db()[inx] : nullptr;
  if (hci_status != 0) {
    if (p != nullptr) {
      // Rejecting one request does not end the listener; it goes back to wait for the next. An
      // entry in another state is freed.
      if (p->state == SCO_ST_W4_CONN_RSP) {
        p->state = SCO_ST_LISTENING;
      } else {
        free_entry(*p);
      }
    }
    const BOOLEAN sent = esco_supported() ? btsnd_hcic_reject_esco_conn(bda, hci_status)
                                          : btsnd_hcic_reject_conn(bda, hci_status);
    if (!sent) BTM_TRACE_ERROR("Could not reject (e)SCO conn: No Buffer!!!");
    return;
  }
  if (p == nullptr) return;
  p->state = SCO_ST_CONNECTING;
  // HCI before 1.2 has no accept command for synchronous connections, so the plain accept answers,
  // and `p_parms` is neither sent nor stored.
  if (hci_version() < HCI_PROTO_VERSION_1_2) {
    btsnd_hcic_accept_conn(bda, HCI_ROLE_MASTER);
    return;
  }
  // The parameters are kept in the entry, since later parameter changes start from them.
  p->setup = p_parms != nullptr ? *p_parms : btm_sco_cb.def_esco_parms;
  const UINT16 stored = p->setup.packet_types;
  UINT16 types = stored & supported_types() & BTM_SCO_SUPPORTED_PKTS_MASK;
  // A SCO request may only be answered with HV types. From HCI 2.0 the EDR exclusions must then be
  // set as well, as a clear bit would mean "allowed": HV1..HV3 with the four exclusions give
  // 0x03C7.
  if (p->data.link_type == BTM_LINK_TYPE_SCO) {
    types &= BTM_SCO_LINK_ONLY_MASK;
    if (hci_version() >= HCI_PROTO_VERSION_2_0) types |= BTM_SCO_EXCEPTION_PKTS_MASK;
  } else if (hci_version() >= HCI_PROTO_VERSION_2_0) {
    types |= (supported_types() | stored) & BTM_SCO_EXCEPTION_PKTS_MASK;
  }
  BOOLEAN sent;
  if (enhanced(HCI_ENH_ACCEPT_ESCO_OCTET, HCI_ENH_ACCEPT_ESCO_MASK)) {
    // Changed in a copy, so the entry keeps the packet types as requested and not as filtered for
    // this one command.
    tBTM_ESCO_SETUP s = p->setup;
    s.input_data_path = s.output_data_path = btm_sco_cb.sco_path;
    s.packet_types = types;
    UINT8 block[HCI_ENH_ESCO_BLOCK_LEN];
    pack_enh_block(s, block);
    sent = btsnd_hcic_enh_accept_esco_conn(bda, block);
  } else {
    const tBTM_ESCO_SETUP& s = p->setup;
    sent = btsnd_hcic_accept_esco_conn(bda, s.transmit_bandwidth, s.receive_bandwidth, s.max_latency,
                                       btm_sco_voice_settings_2_legacy(&s), s.retransmission_effort, types);
  }
  if (!sent) BTM_TRACE_ERROR("Could not accept SCO conn: No Buffer!!!");
}

// Sends the connection request of every entry in `state` whose peer's ACL link is `acl_handle`.
void send_pending(UINT16 state, UINT16 acl_handle) {
  for (tSCO_CONN& p : btm_sco_cb.sco_db) {
    // Several entries can wait on the same ACL link, so the loop goes on after a match.
    if (p.state != state || acl_handle_of(p) != acl_handle) continue;
    // If the command could not be sent, the entry keeps its waiting state, and the next such event
    // on this ACL link tries again.
    if (send_connect_request(acl_handle, p.setup) == BTM_CMD_STARTED) p.state = SCO_ST_CONNECTING;
  }
}

// ----- HCI event sinks (parameters as the event carries them) -------------------------------------

void read_bdaddr(LeReader& r, BD_ADDR bda) {
  // HCI sends addresses lowest byte first, while BD_ADDR holds the highest first: wire 66 55 44 33
  // 22 11 becomes 11 22 33 44 55 66.
  UINT8 wire[BD_ADDR_LEN];
  for (UINT8& b : wire) b = r.U8();
  for (int k = 0; k < BD_ADDR_LEN; ++k) bda[k] = wire[BD_ADDR_LEN - 1 - k];
}

// Connection Complete of a SCO link: no eSCO data.
void evt_connected(UINT8, const UINT8* p, UINT16 len) {
  LeReader r(p, len);
  const UINT8 status = r.U8();
  const UINT16 handle = r.U16() & HCI_SCO_HANDLE_MASK;
  BD_ADDR bda;
  read_bdaddr(r, bda);
  // One check after all the reads is enough: an event that was too short is dropped here, before
  // it can change an entry. The other sinks do the same.
  if (!r.ok()) return;
  btm_sco_connected(status, bda, handle, nullptr);
}

// Connection Request: address, class of device, link type, with no handle yet, so the request is
// matched to an entry by address.
void evt_conn_req(UINT8, const UINT8* p, UINT16 len) {
  LeReader r(p, len);
  BD_ADDR bda;
  read_bdaddr(r, bda);
  DEV_CLASS dc;
  // The class of device is reversed like the address.
  for (int k = DEV_CLASS_LEN - 1; k >= 0; --k) dc[k] = r.U8();
  const UINT8 link_type = r.U8();
  if (!r.ok()) return;
  btm_sco_conn_req(bda, dc, link_type);
}

// Disconnection Complete. The status is read only to step over it; the handle and the reason are
// what btm_sco_removed uses.
void evt_removed(UINT8, const UINT8* p, UINT16 len) {
  LeReader r(p, len);
  r.U8();  // status
  const UINT16 handle = r.U16() & HCI_SCO_HANDLE_MASK;
  const UINT8 reason = r.U8();
  if (!r.ok()) return;
  btm_sco_removed(handle, reason);
}

// Synchronous Connection Complete. The reads must stay in wire order; the address goes straight
// into `data`, which serves both to find the entry and to fill it in.
void evt_esco_conn_comp(UINT8, const UINT8* p, UINT16 len) {
  LeReader r(p, len);
  const UINT8 status = r.U8();
  const UINT16 handle = r.U16() & HCI_SCO_HANDLE_MASK;
  tBTM_ESCO_DATA data{};
  read_bdaddr(r, data.bd_addr);
  data.link_type = r.U8();
  data.tx_interval = r.U8();
  data.retrans_window = r.U8();
  data.rx_pkt_len = r.U16();
  data.tx_pkt_len = r.U16();
  data.air_mode = r.U8();
  if (!r.ok()) return;
  btm_sco_connected(status, data.bd_addr, handle, &data);
}

void evt_esco_conn_chg(UINT8, const UINT8* p, UINT16 len) {
  LeReader r(p, len);
  const UINT8 status = r.U8();
  const UINT16 handle = r.U16() & HCI_SCO_HANDLE_MASK;
  const UINT8 tx_interval = r.U8();
  const UINT8 retrans_window = r.U8();
  const UINT16 rx_len = r.U16();
  const UINT16 tx_len = r.U16();
  if (!r.ok()) return;
  btm_esco_proc_conn_chg(status, handle, tx_interval, retrans_window, rx_len, tx_len);
}

// Drives the entries waiting for an active link. A failed mode change passes on too, so that the
// waiting request is still sent and not left hanging.
void evt_mode_change(UINT8, const UINT8* p, UINT16 len) {
  LeReader r(p, len);
  const UINT8 status = r.U8();
  const UINT16 handle = r.U16() & HCI_SCO_HANDLE_MASK;
  const UINT8 mode = r.U8();
  if (!r.ok()) return;
  // A link that went into another low-power mode first is still not active: keep waiting.
  if (status == 0 && mode != HCI_MODE_ACTIVE) return;
  btm_sco_chk_pend_unpark(status, handle);
}

// (Enhanced_)Setup_Synchronous_Connection refused: a parameter change of a connected link, or a
// connection attempt on the ACL link whose handle the command carried.
void status_conn_failed(UINT16, UINT8 status, const UINT8* p_cmd, UINT16 cmd_len, UINT8) {
  // The refused command's own parameters are needed, because their first two bytes, the handle,
  // are the only clue to the link.
  if (p_cmd == nullptr || cmd_len < 2) return;
  const UINT16 handle = static_cast<UINT16>((p_cmd[0] | (p_cmd[1] << 8)) & HCI_SCO_HANDLE_MASK);
  // The same command creates a link when given an ACL handle and changes one when given a SCO
  // handle. A handle of a connected entry therefore means a refused change: the link stays up, and
  // the zeros carry no new values.
  if (btm_is_sco_active(handle)) {
    btm_esco_proc_conn_chg(status, handle, 0, 0, 0, 0);
    return;
  }
  // With no ACL record the address is passed as null, and btm_sco_connected then takes the first
  // entry with a known peer that is still being set up.
  const UINT8 acl_inx = btm_handle_to_acl_index(handle);
  if (acl_inx < MAX_L2CAP_LINKS_BTM)
    btm_sco_connected(status, btm_acl_cb.acl_db[acl_inx].remote_addr, BTM_INVALID_HCI_HANDLE, nullptr);
  else
    btm_sco_connected(status, nullptr, BTM_INVALID_HCI_HANDLE, nullptr);
}

// The link would not leave its low-power mode, so no mode change will come to release the waiting
// entries; their requests are sent now.
void status_unpark_failed(UINT16, UINT8 status, const UINT8* p_cmd, UINT16 cmd_len, UINT8) {
  if (p_cmd == nullptr || cmd_len < 2) return;
  btm_sco_chk_pend_unpark(status, static_cast<UINT16>((p_cmd[0] | (p_cmd[1] << 8)) & HCI_SCO_HANDLE_MASK));
}

UINT8 num_sco_links(void) { return BTM_GetNumScoLinks(); }
BOOLEAN sco_connected_to(const BD_ADDR bda) { return btm_is_sco_active_by_bdaddr(bda); }
// Drops only the queued audio; states, handles and callbacks stay.
void flush_all_queues(void) {
  for (tSCO_CONN& p : btm_sco_cb.sco_db) flush_queue(p);
}

}  // namespace

// ----- Start ------------------------------------------------------------------------------------

void btm_sco_init(void) {
  // The queues must be emptied before the memset, which would wipe their heads and lose the
  // buffers.
  for (tSCO_CONN& p : btm_sco_cb.sco_db) flush_queue(p);
  std::memset(&btm_sco_cb, 0, sizeof(btm_sco_cb));
  for (tSCO_CONN& p : btm_sco_cb.sco_db) {
    GKI_init_queue(&p.xmit_data_q);
    // Zero is a possible handle, so a cleared entry must be marked explicitly; BTM_RemoveSco
    // relies on this mark to tell whether the controller knows the link.
    p.hci_handle = BTM_INVALID_HCI_HANDLE;
  }
  btm_sco_cb.sco_disc_reason = BTM_INVALID_SCO_DISC_REASON;
  btm_sco_cb.def_esco_parms = btm_esco_defaults;
  btm_sco_cb.sco_path = 1;
}

// ----- Creating and answering ---------------------------------------------------------------------

UINT8 BTM_CreateSco(const BD_ADDR remote_bda, BOOLEAN is_orig, UINT16 pkt_types, UINT16* p_sco_inx,
                    tBTM_SCO_CB* p_conn_cb, tBTM_SCO_CB* p_disc_cb) {
  // Set first, so that each refusal below leaves the caller with an invalid index.
  if (p_sco_inx != nullptr) *p_sco_inx = BTM_INVALID_SCO_INDEX;
  UINT16 acl_handle = BTM_INVALID_HCI_HANDLE;
  // An originator needs a peer with an ACL link up. A listener needs neither, and a null address
  // makes it accept any peer.
  if (is_orig) {
    if (remote_bda == nullptr) return BTM_UNKNOWN_ADDR;
    acl_handle = BTM_GetHCIConnHandle(remote_bda, BT_TRANSPORT_BR_EDR);
    if (acl_handle == BTM_INVALID_HCI_HANDLE) return BTM_UNKNOWN_ADDR;
  }
  // At most one attempt per peer, and one listener for any peer, because events are matched by
  // address and two candidates could not be told apart. A connected entry does not count, so a
  // second link to the same peer can be made.
  for (const tSCO_CONN& p : btm_sco_cb.sco_db) {
    if (remote_bda != nullptr) {
      if ((p.state == SCO_ST_LISTENING || p.state == SCO_ST_CONNECTING || p.state == SCO_ST_PEND_UNPARK) &&
          p.rem_bd_known && same_addr(p, remote_bda))
        return BTM_BUSY;
    } else if (p.state == SCO_ST_LISTENING && !p.rem_bd_known) {
      return BTM_BUSY;
    }
  }
  tSCO_CONN* p = nullptr;
  for (tSCO_CONN& e : btm_sco_cb.sco_db) {
    if (e.state == SCO_ST_UNUSED) {
      p = &e;
      break;
    }
  }
  if (p == nullptr) return BTM_NO_RESOURCES;
  const UINT16 inx = index_of(*p);

  bool wait_unpark = false;
  if (remote_bda != nullptr) {
    if (is_orig) {
      // The connection request is put off while the ACL link is parked or sniffing: the link is
      // asked to become active, and evt_mode_change later sends the request through
      // btm_sco_chk_pend_unpark.
      const UINT8 mode = btm_acl_seams.btm_pm_current_mode(remote_bda);
      if (mode == BTM_PM_MD_PARK || mode == BTM_PM_MD_SNIFF) {
        btm_acl_seams.BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, remote_bda, BTM_PM_MD_ACTIVE);
        wait_unpark = true;
      }
    }
    bdaddr_copy(p->data.bd_addr, remote_bda);
    p->rem_bd_known = TRUE;
  } else {
    p->rem_bd_known = FALSE;
  }
  p->setup = btm_sco_cb.def_esco_parms;
  // Filtered for the local controller here; the peer's EDR limits are added when the request is
  // sent.
  p->setup.packet_types = usable_types(pkt_types);
  p->p_conn_cb = p_conn_cb;
  p->p_disc_cb = p_disc_cb;
  p->hci_handle = BTM_INVALID_HCI_HANDLE;
  p->is_orig = is_orig;

  // SCO_ST_UNUSED here means "nothing to wait for"; it is replaced below by connecting or
  // listening.
  UINT16 state = wait_unpark ? SCO_ST_PEND_UNPARK : SCO_ST_UNUSED;
  if (is_orig && !wait_unpark) {
    const tACL_CONN* p_acl = btm_bda_to_acl(remote_bda, BT_TRANSPORT_BR_EDR);
    // A role switch is under way on the ACL link. The request waits until
    // btm_sco_chk_pend_rolechange is called for that handle.
    if (p_acl != nullptr && p_acl->switch_role_state != BTM_ACL_SWKEY_STATE_IDLE) {
      BTM_TRACE_API("Role Change is in progress for ACL handle 0x%04x", acl_handle);
      state = SCO_ST_PEND_ROLECHANGE;
    }
  }
  if (state == SCO_ST_UNUSED) {
    if (is_orig) {
      BTM_TRACE_API("BTM_CreateSco -> (e)SCO Link for ACL handle 0x%04x", acl_handle);
      if (send_connect_request(acl_handle, p->setup) != BTM_CMD_STARTED) {
        // Nothing went out: the entry is free again, as it was.
        free_entry(*p);
        return BTM_NO_RESOURCES;
      }
      state = SCO_ST_CONNECTING;
    } else {
      state = SCO_ST_LISTENING;
    }
  }
  // Written last, so an attempt that fails above leaves the slot unused.
  p->state = state;
  if (p_sco_inx != nullptr) *p_sco_inx = inx;
  return BTM_CMD_STARTED;
}

void btm_sco_conn_req(const BD_ADDR bda, const DEV_CLASS dev_class, UINT8 link_type) {
  tSCO_CONN* p = nullptr;
  for (tSCO_CONN& e : btm_sco_cb.sco_db) {
    // A connecting entry matches as well: when both sides ask at once, the peer's request is taken
    // by the entry that made ours. A listener for this very peer or such an entry goes before a
    // listener for any peer.
    if (((e.state == SCO_ST_LISTENING && e.rem_bd_known) || e.state == SCO_ST_CONNECTING) && same_addr(e, bda)) {
      p = &e;
      break;
    }
  }
  // A listener for any peer takes what no listener for this peer wanted.
  if (p == nullptr) {
    for (tSCO_CONN& e : btm_sco_cb.sco_db) {
      if (e.state == SCO_ST_LISTENING && !e.rem_bd_known) {
        p = &e;
        break;
      }
    }
  }
  if (p == nullptr) {
    BTM_TRACE_WARNING("btm_sco_conn_req: No one wants this SCO connection; rejecting it");
    // The index is deliberately out of range: the peer gets its rejection and the table stays as
    // it is.
    esco_conn_rsp(BTM_MAX_SCO_LINKS, HCI_ERR_HOST_REJECT_RESOURCES, bda, nullptr);
    return;
  }
  const UINT16 inx = index_of(*p);
  p->data.link_type = link_type;
  // Must be set before the callback runs, since BTM_EScoConnRsp, which the callback may call at
  // once, acts only in this state.
  p->state = SCO_ST_W4_CONN_RSP;
  bdaddr_copy(p->data.bd_addr, bda);
  p->rem_bd_known = TRUE;
  // With an eSCO callback the owner decides: nothing is sent to the peer until it calls
  // BTM_EScoConnRsp.
  if (p->p_esco_cback != nullptr) {
    tBTM_ESCO_EVT_DATA evt{};
    evt.conn_evt.sco_inx = inx;
    bdaddr_copy(evt.conn_evt.bd_addr, bda);
    std::memcpy(evt.conn_evt.dev_class, dev_class, DEV_CLASS_LEN);
    evt.conn_evt.link_type = link_type;
    p->p_esco_cback(BTM_ESCO_CONN_REQ_EVT, &evt);
    return;
  }
  const UINT16 def = btm_sco_cb.def_esco_parms.packet_types;
  // Without a callback the default packet types decide. An eSCO request is refused only when no EV
  // type is set and every EDR type is excluded: 0x0387 has no EV bit, but its clear bit 6 still
  // allows 2-EV3, so it is accepted. A SCO request needs at least one HV type.
  const bool no_ev = !(def & BTM_ESCO_LINK_ONLY_MASK) &&
                     (def & BTM_SCO_EXCEPTION_PKTS_MASK) == BTM_SCO_EXCEPTION_PKTS_MASK;
  const bool no_hv = !(def & BTM_SCO_LINK_ONLY_MASK);
  const bool refuse = link_type == BTM_LINK_TYPE_ESCO ? no_ev : no_hv;
  esco_conn_rsp(inx, refuse ? HCI_ERR_HOST_REJECT_RESOURCES : 0, bda, nullptr);
}

void BTM_EScoConnRsp(UINT16 sco_inx, UINT8 hci_status, const tBTM_ESCO_SETUP* p_parms) {
  // Only the first answer counts: it moves the entry out of this state, and later ones are
  // ignored.
  if (!valid_index(sco_inx) || db()[sco_inx].state != SCO_ST_W4_CONN_RSP) return;
  BD_ADDR bda;
  bdaddr_copy(bda, db()[sco_inx].data.bd_addr);
  esco_conn_rsp(sco_inx, hci_status, bda, p_parms);
}

void btm_sco_connected(UINT8 hci_status, const BD_ADDR bda, UINT16 hci_handle, const tBTM_ESCO_DATA* p_esco_data) {
  // Kept for BTM_ReadScoDiscReason even when no entry matches; a successful connection stores 0.
  btm_sco_cb.sco_disc_reason = hci_status;
  tSCO_CONN* p = nullptr;
  for (tSCO_CONN& e : btm_sco_cb.sco_db) {
    // Relies on the numeric order of the SCO_ST_ constants, so a new state must not be numbered
    // into this range by accident. A listener for any peer is passed over until a request has
    // given it an address.
    if (e.state >= SCO_ST_LISTENING && e.state <= SCO_ST_CONNECTING && e.rem_bd_known &&
        (bda == nullptr || same_addr(e, bda))) {
      p = &e;
      break;
    }
  }
  if (p == nullptr) return;
  const UINT16 inx = index_of(*p);
  if (hci_status != 0) {
    // The controller was busy with a role switch: the entry waits and is sent again by
    // btm_sco_chk_pend_rolechange, without a report to its owner.
    if (p->is_orig && hci_status == HCI_ERR_ROLE_SWITCH_PENDING) {
      BTM_TRACE_API("Role Change pending for HCI handle 0x%04x", hci_handle);
      p->state = SCO_ST_PEND_ROLECHANGE;
    } else if (p->is_orig && hci_status == HCI_ERR_LMP_ERR_TRANS_COLLISION) {
      // The peer's own request crossed ours: its connection request follows.
    } else if (p->is_orig || p->state == SCO_ST_CONNECTING) {
      // Freed before the report, so the callback can already use the slot for a new attempt. A
      // failed attempt is reported through the disconnect callback; p_conn_cb is called only on
      // success.
      free_entry(*p);
      if (p->p_disc_cb != nullptr) p->p_disc_cb(inx);
    } else {
      // An incoming request that failed before it was accepted leaves the listener in service.
      p->state = SCO_ST_LISTENING;
    }
    return;
  }
  const bool was_listener = !p->is_orig;
  p->state = SCO_ST_CONNECTED;
  p->hci_handle = hci_handle;
  // A controller without eSCO reports no link type, so it is set here. State and handle are
  // already in place because BTM_ChangeEScoLinkParms refuses an entry that is not connected; it
  // asks for the listener's own packet types on the new link.
  if (!esco_supported()) {
    p->data.link_type = BTM_LINK_TYPE_SCO;
    if (was_listener) {
      const tBTM_CHG_ESCO_PARAMS parms = {p->setup.max_latency, p->setup.packet_types,
                                          p->setup.retransmission_effort};
      BTM_ChangeEScoLinkParms(inx, &parms);
    }
  }
  // Null for a plain SCO Connection Complete, which has none of these figures.
  if (p_esco_data != nullptr) {
    p->data.rx_pkt_len = p_esco_data->rx_pkt_len;
    p->data.tx_pkt_len = p_esco_data->tx_pkt_len;
    p->data.link_type = p_esco_data->link_type;
    p->data.tx_interval = p_esco_data->tx_interval;
    p->data.retrans_window = p_esco_data->retrans_window;
    p->data.air_mode = p_esco_data->air_mode;
  }
  // Called last, so that the owner can read the finished entry by its index from inside the
  // callback.
  if (p->p_conn_cb != nullptr) p->p_conn_cb(inx);
}

// The status is ignored: the request goes out whether or not the link became active.
void btm_sco_chk_pend_unpark(UINT8, UINT16 hci_handle) { send_pending(SCO_ST_PEND_UNPARK, hci_handle); }

void btm_sco_chk_pend_rolechange(UINT16 hci_handle) { send_pending(SCO_ST_PEND_ROLECHANGE, hci_handle); }

// ----- Parameters ---------------------------------------------------------------------------------

UINT16 btm_sco_voice_settings_2_legacy(const tBTM_ESCO_SETUP* p_setup) {
  // Packs the coding into the HCI voice setting: input coding in bits 8 and 9, data format in 6
  // and 7, sample size in 5, MSB position in 2 to 4, air coding in 0 and 1. The defaults (linear,
  // 2's complement, 16 bits, CVSD) give 0x0040 + 0x0020 = 0x0060; mSBC on the air gives 0x0063.
  UINT16 voice = 0;
  switch (p_setup->input_coding_format.coding_format) {
    case 0x00: voice |= 0x0100; break;  // mu-law
    case 0x01: voice |= 0x0200; break;  // A-law
    default: break;                     // linear
  }
  switch (p_setup->input_pcm_data_format) {
    case 1: break;                      // 1's complement
    case 3: voice |= 0x0080; break;     // sign-magnitude
    case 4: voice |= 0x00C0; break;     // unsigned
    default: voice |= 0x0040; break;    // 2's complement
  }
  switch (p_setup->transmit_coding_format.coding_format) {
    case 0x00: voice |= 0x0001; break;  // mu-law
    case 0x01: voice |= 0x0002; break;  // A-law
    case 0x03:
    case 0x05: voice |= 0x0003; break;  // transparent, mSBC
    default: break;                     // CVSD
  }
  voice |= static_cast<UINT16>((p_setup->input_pcm_payload_msb_position & 0x07) << 2);
  // The sample-size bit means 16 bits; every other size is sent as 8 bits.
  if (p_setup->input_coded_data_size == 16) voice |= 0x0020;
  BTM_TRACE_DEBUG("btm_sco_voice_settings_2_legacy: voice setting for legacy 0x%03x", voice);
  return voice;
}

UINT8 BTM_RegForEScoEvts(UINT16 sco_inx, tBTM_ESCO_CBACK* p_esco_cback) {
  // Without eSCO there are no such events, and a callback set earlier is cleared as well.
  if (!esco_supported()) {
    if (valid_index(sco_inx)) db()[sco_inx].p_esco_cback = nullptr;
    return BTM_MODE_UNSUPPORTED;
  }
  // The entry must exist first, because freeing it clears this callback; each new link needs its
  // own registration.
  if (!valid_index(sco_inx) || db()[sco_inx].state == SCO_ST_UNUSED) return BTM_ILLEGAL_VALUE;
  db()[sco_inx].p_esco_cback = p_esco_cback;
  return BTM_SUCCESS;
}

UINT8 BTM_SetEScoMode(const tBTM_ESCO_SETUP* p_parms) {
  if (esco_supported()) {
    // Null leaves the defaults alone. Entries already created hold their own copy and change only
    // if a request is accepted without parameters.
    if (p_parms != nullptr) btm_sco_cb.def_esco_parms = *p_parms;
  } else {
    // The caller's parameters are not used here: the defaults are reset to HV packets without
    // retransmission, and success is returned all the same.
    btm_sco_cb.def_esco_parms = btm_esco_defaults;
    btm_sco_cb.def_esco_parms.packet_types = BTM_SCO_LINK_ONLY_MASK;
    btm_sco_cb.def_esco_parms.retransmission_effort = 0;
    BTM_TRACE_WARNING("BTM_SetEScoMode -> mode SCO (eSCO not supported)");
  }
  return BTM_SUCCESS;
}

UINT8 BTM_ChangeEScoLinkParms(UINT16 sco_inx, const tBTM_CHG_ESCO_PARAMS* p_parms) {
  // Only a connected link can be changed; before that its SCO handle is not known.
  if (!valid_index(sco_inx) || db()[sco_inx].state != SCO_ST_CONNECTED || p_parms == nullptr) return BTM_WRONG_MODE;
  tSCO_CONN& p = db()[sco_inx];
  if (p.data.link_type == BTM_LINK_TYPE_SCO || !esco_supported()) {
    // A SCO link can change nothing but its HV types, so latency and retransmission effort are not
    // used on this path.
    const UINT16 types = p_parms->packet_types & supported_types() & BTM_SCO_LINK_ONLY_MASK;
    p.setup.packet_types = types;
    BTM_TRACE_API("BTM_ChangeEScoLinkParms -> SCO Link for handle 0x%04x, pkt 0x%04x", p.hci_handle, types);
    if (!btsnd_hcic_change_conn_type(p.hci_handle, static_cast<UINT16>(types << BTM_SCO_ACL_PKT_SHIFT)))
      return BTM_NO_RESOURCES;
    return BTM_CMD_STARTED;
  }
  // Kept so that the stored types can be put back if the command cannot be sent.
  const UINT16 old_types = p.setup.packet_types;
  const UINT16 types = usable_types(p_parms->packet_types);
  BOOLEAN sent;
  if (enhanced(HCI_ENH_SETUP_ESCO_OCTET, HCI_ENH_SETUP_ESCO_MASK)) {
    tBTM_ESCO_SETUP s = p.setup;
    s.max_latency = p_parms->max_latency;
    s.retransmission_effort = p_parms->retrans_effort;
    // Giving the link's own SCO handle, not the ACL handle, makes this a change instead of a new
    // link. The outcome arrives later in btm_esco_proc_conn_chg.
    sent = send_enh_setup(p.hci_handle, s, types);
  } else {
    p.setup.packet_types = types;
    sent = btsnd_hcic_setup_esco_conn(p.hci_handle, p.setup.transmit_bandwidth, p.setup.receive_bandwidth,
                                      p_parms->max_latency, btm_sco_voice_settings_2_legacy(&p.setup),
                                      p_parms->retrans_effort, types);
  }
  if (!sent) {
    p.setup.packet_types = old_types;
    BTM_TRACE_ERROR("BTM_ChangeEScoLinkParms: Could not accept SCO conn: No Buffer!!!");
    return BTM_NO_RESOURCES;
  }
  BTM_TRACE_API("BTM_ChangeEScoLinkParms -> eSCO Link for handle 0x%04x", p.hci_handle);
  return BTM_CMD_STARTED;
}

UINT8 BTM_SetScoPacketTypes(UINT16 sco_inx, UINT16 pkt_types) {
  if (!valid_index(sco_inx)) return BTM_UNKNOWN_ADDR;
  const tSCO_CONN& p = db()[sco_inx];
  // Changes the packet types and passes the entry's stored latency and effort along. An unused
  // entry may be read here, as the call below refuses it.
  const tBTM_CHG_ESCO_PARAMS parms = {p.setup.max_latency, pkt_types, p.setup.retransmission_effort};
  return BTM_ChangeEScoLinkParms(sco_inx, &parms);
}

void btm_esco_proc_conn_chg(UINT8 status, UINT16 handle, UINT8 tx_interval, UINT8 retrans_window,
                            UINT16 rx_pkt_len, UINT16 tx_pkt_len) {
  for (tSCO_CONN& p : btm_sco_cb.sco_db) {
    // Only a connected entry with an eSCO callback takes the new figures and is told; others are
    // passed over.
    if (p.state != SCO_ST_CONNECTED || p.hci_handle != handle || p.p_esco_cback == nullptr) continue;
    p.data.rx_pkt_len = rx_pkt_len;
    p.data.tx_pkt_len = tx_pkt_len;
    p.data.tx_interval = tx_interval;
    p.data.retrans_window = retrans_window;
    tBTM_ESCO_EVT_DATA evt{};
    evt.chg_evt.sco_inx = index_of(p);
    evt.chg_evt.rx_pkt_len = rx_pkt_len;
    evt.chg_evt.tx_pkt_len = tx_pkt_len;
    bdaddr_copy(evt.chg_evt.bd_addr, p.data.bd_addr);
    evt.chg_evt.hci_status = status;
    evt.chg_evt.tx_interval = tx_interval;
    evt.chg_evt.retrans_window = retrans_window;
    p.p_esco_cback(BTM_ESCO_CHG_EVT, &evt);
    return;
  }
}

// ----- Reading ------------------------------------------------------------------------------------

UINT8 BTM_ReadEScoLinkParms(UINT16 sco_inx, tBTM_ESCO_DATA* p_parms) {
  if (p_parms == nullptr) return BTM_WRONG_MODE;
  // One past the last index asks for the first connected link, whichever it is.
  if (sco_inx == BTM_MAX_SCO_LINKS) {
    for (const tSCO_CONN& p : btm_sco_cb.sco_db) {
      if (p.state == SCO_ST_CONNECTED) {
        *p_parms = p.data;
        return BTM_SUCCESS;
      }
    }
  } else if (valid_index(sco_inx) && db()[sco_inx].state == SCO_ST_CONNECTED) {
    *p_parms = db()[sco_inx].data;
    return BTM_SUCCESS;
  }
  // On failure the output is zeroed, so the caller does not read stale figures.
  std::memset(p_parms, 0, sizeof(*p_parms));
  BTM_TRACE_API("BTM_ReadEScoLinkParms cannot find the SCO index!");
  return BTM_WRONG_MODE;
}

UINT16 BTM_ReadScoHandle(UINT16 sco_inx) {
  if (valid_index(sco_inx) && db()[sco_inx].state == SCO_ST_CONNECTED) return db()[sco_inx].hci_handle;
  return BTM_INVALID_HCI_HANDLE;
}

UINT16 BTM_ReadScoPacketTypes(UINT16 sco_inx) {
  if (valid_index(sco_inx) && db()[sco_inx].state == SCO_ST_CONNECTED) return db()[sco_inx].setup.packet_types;
  return 0;
}

// Also works before the link is connected, once the peer is known. The pointer leads into the
// table, and its bytes change when the slot is reused; copy the address to keep it.
const UINT8* BTM_ReadScoBdAddr(UINT16 sco_inx) {
  if (valid_index(sco_inx) && db()[sco_inx].rem_bd_known) return db()[sco_inx].data.bd_addr;
  return nullptr;
}

// Reading clears the reason: a second read returns BTM_INVALID_SCO_DISC_REASON until another event
// stores one.
UINT16 BTM_ReadScoDiscReason(void) {
  const UINT16 reason = btm_sco_cb.sco_disc_reason;
  btm_sco_cb.sco_disc_reason = BTM_INVALID_SCO_DISC_REASON;
  return reason;
}

UINT8 BTM_GetNumScoLinks(void) {
  UINT8 n = 0;
  // Counts by a range of state numbers, so renumbering or inserting SCO_ST_ states changes the
  // result.
  for (const tSCO_CONN& p : btm_sco_cb.sco_db)
    if (p.state >= SCO_ST_W4_CONN_RSP && p.state <= SCO_ST_PEND_UNPARK) ++n;
  return n;
}

UINT16 BTM_ReadDeviceScoPacketTypes(void) { return supported_types(); }

BOOLEAN btm_is_sco_active(UINT16 handle) {
  for (const tSCO_CONN& p : btm_sco_cb.sco_db)
    if (p.state == SCO_ST_CONNECTED && p.hci_handle == handle) return TRUE;
  return FALSE;
}

BOOLEAN btm_is_sco_active_by_bdaddr(const BD_ADDR remote_bda) {
  // rem_bd_known needs no test: btm_sco_connected connects only entries whose peer is known.
  for (const tSCO_CONN& p : btm_sco_cb.sco_db)
    if (p.state == SCO_ST_CONNECTED && same_addr(p, remote_bda)) return TRUE;
  return FALSE;
}

UINT16 btm_find_scb_by_handle(UINT16 handle) {
  for (const tSCO_CONN& p : btm_sco_cb.sco_db)
    if (p.state == SCO_ST_CONNECTED && p.hci_handle == handle) return index_of(p);
  return BTM_MAX_SCO_LINKS;
}

// ----- Removal ------------------------------------------------------------------------------------

UINT8 BTM_RemoveSco(UINT16 sco_inx) {
  if (!valid_index(sco_inx) || db()[sco_inx].state == SCO_ST_UNUSED) return BTM_UNKNOWN_ADDR;
  tSCO_CONN& p = db()[sco_inx];
  // The controller has no handle for such an entry, so there is nothing to disconnect. It is freed
  // at once, and the disconnect callback is not called: BTM_SUCCESS is the whole report.
  if (p.hci_handle == BTM_INVALID_HCI_HANDLE || p.state == SCO_ST_PEND_UNPARK) {
    free_entry(p);
    return BTM_SUCCESS;
  }
  // If the command cannot be sent, the state stays as it was and the caller can try again.
  // Otherwise the entry remains in use until btm_sco_removed frees it and reports it.
  if (!btsnd_hcic_disconnect(p.hci_handle, HCI_ERR_PEER_USER)) return BTM_NO_RESOURCES;
  p.state = SCO_ST_DISCONNECTING;
  return BTM_CMD_STARTED;
}

BOOLEAN btm_sco_removed(UINT16 hci_handle, UINT8 reason) {
  btm_sco_cb.sco_disc_reason = reason;
  for (tSCO_CONN& p : btm_sco_cb.sco_db) {
    // Unused and listening entries have no link in the controller, so they cannot be the one that
    // ended. FALSE in the end tells the caller that no SCO link had this handle.
    if (p.state == SCO_ST_UNUSED || p.state == SCO_ST_LISTENING || p.hci_handle != hci_handle) continue;
    free_entry(p);
    // The entry is already free here, so the callback may create a new link in the same slot; only
    // the index is passed on.
    if (p.p_disc_cb != nullptr) p.p_disc_cb(index_of(p));
    return TRUE;
  }
  return FALSE;
}

void btm_sco_acl_removed(const BD_ADDR bda) {
  for (tSCO_CONN& p : btm_sco_cb.sco_db) {
    if (p.state == SCO_ST_UNUSED) continue;
    // A null address means every entry in use, listeners for any peer included. With an address,
    // only entries known to belong to that peer go, in whatever state they are.
    if (bda != nullptr && !(p.rem_bd_known && same_addr(p, bda))) continue;
    free_entry(p);
    if (p.p_disc_cb != nullptr) p.p_disc_cb(index_of(p));
  }
}

// Unlike btm_sco_acl_removed this asks the controller to disconnect, so connected entries are
// still in use on return.
void btm_remove_sco_links(const BD_ADDR bda) {
  for (tSCO_CONN& p : btm_sco_cb.sco_db)
    if (p.state != SCO_ST_UNUSED && p.rem_bd_known && same_addr(p, bda)) BTM_RemoveSco(index_of(p));
}

// ----- SCO data -----------------------------------------------------------------------------------

void btm_sco_flush_sco_data(UINT16 sco_inx) {
  if (valid_index(sco_inx)) flush_queue(db()[sco_inx]);
}

UINT8 BTM_WriteScoData(UINT16 sco_inx, BT_HDR* p_buf) {
  // From here on the buffer belongs to this function: it is freed on each refusal and otherwise
  // handed to the HCI, so the caller must not touch it again.
  if (p_buf == nullptr) return BTM_ILLEGAL_VALUE;
  if (!valid_index(sco_inx) || data_cback() == nullptr || db()[sco_inx].state != SCO_ST_CONNECTED) {
    BTM_TRACE_ERROR("BTM_WriteScoData, invalid sco index: %d", sco_inx);
    GKI_freebuf(p_buf);
    return BTM_UNKNOWN_ADDR;
  }
  // The HCI header is written in front of the audio in the same buffer, so the caller must leave
  // room for it.
  if (p_buf->offset < HCI_SCO_PREAMBLE_SIZE) {
    BTM_TRACE_ERROR("BTM SCO - cannot send buffer, offset: %d", p_buf->offset);
    GKI_freebuf(p_buf);
    return BTM_ILLEGAL_VALUE;
  }
  UINT8 result = BTM_SUCCESS;
  // Audio that is too long is cut and still sent; BTM_SCO_BAD_LENGTH tells the caller that the
  // tail was lost.
  if (p_buf->len > BTM_SCO_DATA_SIZE_MAX) {
    p_buf->len = BTM_SCO_DATA_SIZE_MAX;
    result = BTM_SCO_BAD_LENGTH;
  }
  tSCO_CONN& p = db()[sco_inx];
  // The header is two bytes of handle and one of length. With an offset of 8 it starts at 5 and
  // the audio stays at 8.
  p_buf->offset -= HCI_SCO_PREAMBLE_SIZE;
  UINT8* q = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  put16(q, p.hci_handle);
  // The length byte covers the audio alone, so it must be written before `len` grows by the
  // header.
  put8(q, static_cast<UINT8>(p_buf->len));
  p_buf->len += HCI_SCO_PREAMBLE_SIZE;
  p_buf->event = BT_EVT_TO_LM_HCI_SCO;
  // Goes through the entry's queue, so that anything already waiting is sent first.
  GKI_enqueue(&p.xmit_data_q, p_buf);
  while (auto* p_out = static_cast<BT_HDR*>(GKI_dequeue(&p.xmit_data_q)))
    btu_seams.hci_send(p_out, BT_EVT_TO_LM_HCI_SCO);
  return result;
}

void btm_route_sco_data(BT_HDR* p_msg) {
  // Shorter than its header: nothing in it names a link.
  if (p_msg->len < HCI_SCO_PREAMBLE_SIZE) {
    GKI_freebuf(p_msg);
    return;
  }
  const UINT8* p = reinterpret_cast<const UINT8*>(p_msg + 1) + p_msg->offset;
  // The low 12 bits are the handle and the next two the packet status: 0x102A is handle 0x002A
  // with status 1.
  const UINT16 word = static_cast<UINT16>(p[0] | (p[1] << 8));
  const UINT16 inx = btm_find_scb_by_handle(word & HCI_SCO_HANDLE_MASK);
  tBTM_SCO_DATA_CB* p_cb = data_cback();
  // No connected link or no receiver: the buffer ends here.
  if (inx == BTM_MAX_SCO_LINKS || p_cb == nullptr) {
    GKI_freebuf(p_msg);
    return;
  }
  // The buffer now belongs to the callback. Its offset and length are unchanged, so they still
  // include the HCI header.
  p_cb(inx, p_msg, static_cast<UINT8>((word >> HCI_SCO_STATUS_SHIFT) & HCI_SCO_STATUS_MASK));
}

// ----- Vendor paths ---------------------------------------------------------------------------------

namespace {
// Both must be there: the first is the BTU's vendor hook, the second the function that takes the
// requests below.
bool vendor_installed() { return btu_cb.p_vendor_cback != nullptr && btm_vnd_cback != nullptr; }
}  // namespace

UINT8 BTM_ConfigScoPath(UINT8 path, tBTM_SCO_DATA_CB* p_sco_data_cb, const UINT8* p_pcm_param,
                        BOOLEAN err_data_rpt) {
  UINT8 result = BTM_SUCCESS;
  // With a vendor hook its answer decides, and a refusal leaves the old path in force. Without one
  // the path is simply stored, and the callback, PCM parameters and error flag go unused.
  if (vendor_installed()) {
    tBTM_VND_SCO_PATH rec{reinterpret_cast<void*>(p_sco_data_cb), p_pcm_param, path, err_data_rpt};
    result = btm_vnd_cback(BTM_VND_EVT_SCO_PATH, &rec);
    if (result != BTM_SUCCESS && result != BTM_CMD_STARTED) return result;
  }
  // Takes effect with the next enhanced setup or accept command; links already up are not changed.
  btm_sco_cb.sco_path = path;
  return result;
}

UINT8 BTM_ConfigI2SPCM(UINT16 codec, UINT8 role, UINT8 sample_rate, UINT8 clock_rate) {
  if (!vendor_installed()) return BTM_ILLEGAL_VALUE;
  tBTM_VND_I2SPCM rec{codec, role, sample_rate, clock_rate};
  return btm_vnd_cback(BTM_VND_EVT_I2SPCM, &rec);
}

UINT8 BTM_SetWBSCodec(UINT16 codec) {
  if (!vendor_installed()) return BTM_NO_RESOURCES;
  tBTM_VND_WBS rec{codec};
  return btm_vnd_cback(BTM_VND_EVT_WBS_CODEC, &rec);
}

UINT8 BTM_SetWBSCodec_Modified(UINT16 codec, UINT16 param) {
  constexpr UINT16 HCI_VSC_WBS_CODEC_MODIFIED = 0xFD02;
  if (codec == BTM_SCO_CODEC_MSBC) {
    // `param` goes out low byte first: 0x1234 ends the command as 34 12. For another codec only
    // the single byte below is sent and `param` is ignored.
    const UINT8 params[5] = {0x01, 0x02, 0x00, static_cast<UINT8>(param), static_cast<UINT8>(param >> 8)};
    BTM_VendorSpecificCommand(HCI_VSC_WBS_CODEC_MODIFIED, sizeof(params), params, nullptr);
  } else {
    const UINT8 off = 0x00;
    BTM_VendorSpecificCommand(HCI_VSC_WBS_CODEC_MODIFIED, 1, &off, nullptr);
  }
  // Means only that the command was handed over; no callback is given, so the controller's answer
  // is not reported.
  return BTM_SUCCESS;
}

// ----- Installation -----------------------------------------------------------------------------------

void btm_sco_install_seams(void) {
  // Only function pointers are set here. The table itself is prepared when btm_sco_init runs,
  // which device control reaches through the pointer installed below.
  tBTU_SEAMS& b = btu_seams;
  b.sco_connected = evt_connected;
  b.sco_conn_req = evt_conn_req;
  b.sco_removed = evt_removed;
  b.sco_esco_conn_comp = evt_esco_conn_comp;
  b.sco_esco_conn_chg = evt_esco_conn_chg;
  b.sco_mode_change = evt_mode_change;
  b.sco_conn_failed = status_conn_failed;
  b.sco_unpark_failed = status_unpark_failed;
  b.sco_rcv_data = btm_route_sco_data;

  btm_devctl_seams.btm_sco_init = btm_sco_init;
  btm_devctl_seams.btm_sco_flush_xmit_queues = flush_all_queues;

  tBTM_ACL_SEAMS& a = btm_acl_seams;
  a.btm_is_sco_active_by_bdaddr = btm_is_sco_active_by_bdaddr;
  a.btm_sco_acl_removed = btm_sco_acl_removed;
  a.btm_remove_sco_links = btm_remove_sco_links;
  a.BTM_GetNumScoLinks = num_sco_links;
  a.btm_sco_connected_to = sco_connected_to;
  a.btm_sco_chk_pend_rolechange = btm_sco_chk_pend_rolechange;
}
