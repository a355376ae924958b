// HCI command senders. Each builds its packet in place in one pool-2 buffer and hands it to the
// command flow.
#include <cstring>

#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"

namespace {

// Little-endian writers over a cursor the builder owns; the builder sized the packet beforehand.
inline void put8(UINT8*& p, UINT8 v) { *p++ = v; }
// Emits the low byte first and moves the caller's cursor on by two, so 0x1234 leaves as 34 12. The
// cursor is taken by reference, which lets consecutive put calls lay fields out back to back in
// the order they are written.
inline void put16(UINT8*& p, UINT16 v) {
  *p++ = static_cast<UINT8>(v);
  *p++ = static_cast<UINT8>(v >> 8);
}
// Four bytes, lowest first: 0x00010203 leaves as 03 02 01 00. There is no bounds check, so the
// length passed to hcic_build has to count these four bytes.
inline void put32(UINT8*& p, UINT32 v) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<UINT8>(v >> (8 * i));
}
// The cursor moves by n even when the source is null and nothing is copied. Later fields therefore
// keep their place, and the skipped field goes out as the zeros hcic_build left there. Bytes are
// copied in the order given, so the caller supplies them in wire order.
inline void put_array(UINT8*& p, const UINT8* a, int n) {
  if (n > 0 && a != nullptr) std::memcpy(p, a, n);
  p += n;
}
// Values the stack keeps most significant byte first go out least significant byte first.
inline void put_reversed(UINT8*& p, const UINT8* a, int n) {
  // Unlike put_array there is no null check: the source must have n readable bytes. An address
  // held as 11 22 33 44 55 66 is written as 66 55 44 33 22 11.
  for (int i = n - 1; i >= 0; --i) *p++ = a[i];
}
inline void put_bdaddr(UINT8*& p, const BD_ADDR a) { put_reversed(p, a, BD_ADDR_LEN); }

// Takes a pool-2 buffer and writes the header and preamble. The parameter area is zeroed so that
// padded fields need no further work. With a callback slot the packet starts behind it.
BT_HDR* hcic_build(UINT16 opcode, UINT8 param_len, UINT8** pp, bool with_cback = false,
                   void* p_cback = nullptr) {
  // Every field the command flow reads from the header is set below rather than assumed. The
  // buffer must be large enough for the header, the optional callback slot, the preamble and
  // param_len bytes; that fit is not tested here.
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(HCI_CMD_POOL_ID));
  // Pool exhausted. The null travels back to the sender, which returns FALSE without having queued
  // anything, so a caller that sees FALSE may try again later.
  if (p_buf == nullptr) return nullptr;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  // The offset counts from the end of BT_HDR to the first byte of the HCI packet. Without a
  // callback the packet follows the header directly.
  p_buf->offset = with_cback ? HCIC_CBACK_SLOT_SIZE : 0;
  // The length covers the opcode, the length byte and the parameters, but not the callback slot,
  // which is private to the host and must not be sent.
  p_buf->len = HCIC_PREAMBLE_SIZE + param_len;
  UINT8* p_slot = reinterpret_cast<UINT8*>(p_buf + 1);
  // Stores the pointer value itself, not what it points to. memcpy is used because the slot is raw
  // bytes; a null callback is stored as a null pointer.
  if (with_cback) std::memcpy(p_slot, &p_cback, sizeof(p_cback));
  UINT8* p = p_slot + p_buf->offset;
  // The preamble is the opcode, low byte first, then one byte of parameter length. Opcode 0x0403
  // with nine parameter bytes starts 03 04 09.
  put16(p, opcode);
  put8(p, param_len);
  // Clears just the declared parameter bytes. put_array with a null source, short advertising
  // data, short PINs and short names rely on this; without it, old pool contents would go out in
  // the padding.
  std::memset(p, 0, param_len);
  *pp = p;
  // The caller now owns the buffer and must pass it on. The cursor handed back through pp points
  // at the first parameter byte, and the bytes written from there must not exceed param_len.
  return p_buf;
}

// Last step of a build: after this call the buffer belongs to the command flow and must not be
// touched. TRUE means the command was handed over, not that the controller accepted it or has even
// received it yet.
BOOLEAN hcic_send(UINT8 controller_id, BT_HDR* p_buf) {
  btu_hcif_send_cmd(controller_id, p_buf);
  return TRUE;
}

// A command with no parameters is complete once hcic_build has written the preamble, so the cursor
// it returns goes unused.
BOOLEAN hcic_no_param(UINT16 opcode, UINT8 controller_id = LOCAL_BR_EDR_CONTROLLER_ID) {
  UINT8* p;
  BT_HDR* b = hcic_build(opcode, 0, &p);
  return b ? hcic_send(controller_id, b) : FALSE;
}

// Shared shape for commands that take one byte. Flags declared BOOLEAN come through here as well
// and are sent as the byte value passed in, not normalised to 0 or 1.
BOOLEAN hcic_u8(UINT16 opcode, UINT8 v, UINT8 controller_id = LOCAL_BR_EDR_CONTROLLER_ID) {
  UINT8* p;
  BT_HDR* b = hcic_build(opcode, 1, &p);
  // The cursor is left unset when the build fails, so this test has to come before the first put.
  // The other builders in this file follow the same order.
  if (!b) return FALSE;
  put8(p, v);
  return hcic_send(controller_id, b);
}

// Mostly used for a connection handle or a timeout. The value is written as given: a handle is not
// masked to its valid bits or checked against existing links.
BOOLEAN hcic_u16(UINT16 opcode, UINT16 v, UINT8 controller_id = LOCAL_BR_EDR_CONTROLLER_ID) {
  UINT8* p;
  BT_HDR* b = hcic_build(opcode, 2, &p);
  if (!b) return FALSE;
  put16(p, v);
  return hcic_send(controller_id, b);
}

// The order of a and v is the order on the wire. Callers put the handle first when there is one,
// so swapping the arguments would still compile but send a different command.
BOOLEAN hcic_u16_u16(UINT16 opcode, UINT16 a, UINT16 v,
                     UINT8 controller_id = LOCAL_BR_EDR_CONTROLLER_ID) {
  UINT8* p;
  BT_HDR* b = hcic_build(opcode, 4, &p);
  if (!b) return FALSE;
  put16(p, a);
  put16(p, v);
  return hcic_send(controller_id, b);
}

// Three parameter bytes: a handle and a trailing byte such as a page number, reason or type.
// Handle 0x002A with value 1 gives 2A 00 01.
BOOLEAN hcic_u16_u8(UINT16 opcode, UINT16 a, UINT8 v) {
  UINT8* p;
  BT_HDR* b = hcic_build(opcode, 3, &p);
  if (!b) return FALSE;
  put16(p, a);
  put8(p, v);
  return hcic_send(LOCAL_BR_EDR_CONTROLLER_ID, b);
}

// The address is reversed on the way out, so callers pass it in the stack's own order and must not
// reverse it beforehand. It must not be null.
BOOLEAN hcic_bda(UINT16 opcode, const BD_ADDR bda) {
  UINT8* p;
  BT_HDR* b = hcic_build(opcode, BD_ADDR_LEN, &p);
  if (!b) return FALSE;
  put_bdaddr(p, bda);
  return hcic_send(LOCAL_BR_EDR_CONTROLLER_ID, b);
}

// Address first, then the byte; hcic_u8_bda is the mirror image. The two have the same length, so
// picking the wrong one gives a well-formed packet with its fields in the wrong places.
BOOLEAN hcic_bda_u8(UINT16 opcode, const BD_ADDR bda, UINT8 v) {
  UINT8* p;
  BT_HDR* b = hcic_build(opcode, BD_ADDR_LEN + 1, &p);
  if (!b) return FALSE;
  put_bdaddr(p, bda);
  put8(p, v);
  return hcic_send(LOCAL_BR_EDR_CONTROLLER_ID, b);
}

// Used by the LE list commands, whose address type comes before the address.
BOOLEAN hcic_u8_bda(UINT16 opcode, UINT8 v, const BD_ADDR bda) {
  UINT8* p;
  BT_HDR* b = hcic_build(opcode, 1 + BD_ADDR_LEN, &p);
  if (!b) return FALSE;
  put8(p, v);
  put_bdaddr(p, bda);
  return hcic_send(LOCAL_BR_EDR_CONTROLLER_ID, b);
}

// Masks are held most significant byte first, so bit 0 of the whole mask sits in mask[7] and
// leaves in the first parameter byte.
BOOLEAN hcic_event_mask(UINT16 opcode, UINT8 controller_id, const BT_OCTET8 mask) {
  UINT8* p;
  BT_HDR* b = hcic_build(opcode, BT_OCTET8_LEN, &p);
  if (!b) return FALSE;
  put_reversed(p, mask, BT_OCTET8_LEN);
  return hcic_send(controller_id, b);
}

// For parameter blocks the caller has already laid out in wire order. The block must have len
// readable bytes; a null block still sends the command, with len zero bytes as its parameters.
BOOLEAN hcic_block(UINT16 opcode, const UINT8* block, UINT8 len, UINT8 controller_id) {
  UINT8* p;
  BT_HDR* b = hcic_build(opcode, len, &p);
  if (!b) return FALSE;
  put_array(p, block, len);
  return hcic_send(controller_id, b);
}

// Size of the fixed data field in the advertising and scan response commands. The length byte in
// front of it tells how much of the field is in use.
constexpr UINT8 kAdvDataFieldLen = 31;

// The parameter length is 32 whatever the data size: one count byte and 31 data bytes. With five
// bytes of data the packet carries 05, the five bytes and 26 zeros.
BOOLEAN hcic_adv_data(UINT16 opcode, UINT8 data_len, const UINT8* p_data) {
  UINT8* p;
  BT_HDR* b = hcic_build(opcode, kAdvDataFieldLen + 1, &p);
  if (!b) return FALSE;
  // Null data must also zero the count, or the packet would announce bytes that are merely
  // padding. This turns a null pointer into a command for empty data.
  if (p_data == nullptr) data_len = 0;
  // Longer data is cut to 31 bytes and the command still returns TRUE, so a caller that needs the
  // whole of its data sent must check the length first.
  if (data_len > kAdvDataFieldLen) data_len = kAdvDataFieldLen;
  put8(p, data_len);
  put_array(p, p_data, data_len);
  return hcic_send(LOCAL_BR_EDR_CONTROLLER_ID, b);
}

}  // namespace

// ----- No-operation ----------------------------------------------------------------------------

BOOLEAN btsnd_hcic_nop(void) { return hcic_no_param(HCI_OPCODE_NOP); }

// ----- Link control ----------------------------------------------------------------------------

BOOLEAN btsnd_hcic_inquiry(const LAP inq_lap, UINT8 duration, UINT8 response_cnt) {
  // Five parameter bytes: three of LAP, then duration and response count. The LAP is reversed like
  // an address, so 9E 8B 33 in memory leaves as 33 8B 9E.
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_INQUIRY, 5, &p);
  if (!b) return FALSE;
  put_reversed(p, inq_lap, LAP_LEN);
  put8(p, duration);
  put8(p, response_cnt);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_inq_cancel(void) { return hcic_no_param(HCI_INQUIRY_CANCEL); }

BOOLEAN btsnd_hcic_per_inq_mode(UINT16 max_period, UINT16 min_period, const LAP inq_lap,
                                UINT8 duration, UINT8 response_cnt) {
  // The nine bytes are two periods of two bytes, a three-byte LAP and two single bytes. The longer
  // period goes first, matching the parameter order of this function.
  UINT8* p;
  BT_HDR* b = hcic_build(0x0403, 9, &p);
  if (!b) return FALSE;
  put16(p, max_period);
  put16(p, min_period);
  put_reversed(p, inq_lap, LAP_LEN);
  put8(p, duration);
  put8(p, response_cnt);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_exit_per_inq(void) { return hcic_no_param(0x0404); }

BOOLEAN btsnd_hcic_create_conn(const BD_ADDR dest, UINT16 packet_types, UINT8 page_scan_rep_mode,
                               UINT8 page_scan_mode, UINT16 clock_offset, UINT8 allow_switch) {
  // Thirteen bytes: 6 for the address, 2 for packet types, 1 and 1 for the scan modes, 2 for the
  // clock offset and 1 for the role switch flag. The packet is finished before it is handed on,
  // since the ACL layer may send it straight away.
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_CREATE_CONNECTION, 13, &p);
  if (!b) return FALSE;
  put_bdaddr(p, dest);
  put16(p, packet_types);
  put8(p, page_scan_rep_mode);
  put8(p, page_scan_mode);
  put16(p, clock_offset);
  put8(p, allow_switch);
  // Only one page at a time: the ACL layer sends it now or queues it behind the running one.
  btu_seams.acl_paging(b, dest);
  return TRUE;
}

BOOLEAN btsnd_hcic_disconnect(UINT16 handle, UINT8 reason) {
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_DISCONNECT, 3, &p);
  if (!b) return FALSE;
  put16(p, handle);
  put8(p, reason);
  // The result can be ignored because hcic_send returns TRUE once a buffer exists. The allocation
  // failure was dealt with above, before any link state changed.
  hcic_send(0, b);
  // State is updated after the command has been handed over, so a failed build does not leave the
  // ACL layer marked as disconnecting. btsnd_hcic_reset clears this mark again.
  btu_seams.acl_set_disconnecting(TRUE);
  // Tells L2CAP which handle the request was for. The handle is passed separately because the
  // packet buffer no longer belongs to this function.
  btu_seams.l2c_disc_sent(handle);
  return TRUE;
}

BOOLEAN btsnd_hcic_add_SCO_conn(UINT16 handle, UINT16 packet_types) {
  return hcic_u16_u16(0x0407, handle, packet_types);
}

BOOLEAN btsnd_hcic_create_conn_cancel(const BD_ADDR dest) {
  return hcic_bda(HCI_CREATE_CONNECTION_CANCEL, dest);
}

BOOLEAN btsnd_hcic_accept_conn(const BD_ADDR dest, UINT8 role) { return hcic_bda_u8(0x0409, dest, role); }

BOOLEAN btsnd_hcic_reject_conn(const BD_ADDR dest, UINT8 reason) {
  return hcic_bda_u8(0x040A, dest, reason);
}

// Address and key are both reversed, giving 6 + 16 = 22 parameter bytes. The key must be in the
// stack's most-significant-first form, unlike the LE keys sent further down, which are copied as
// they are.
BOOLEAN btsnd_hcic_link_key_req_reply(const BD_ADDR bd_addr, const LINK_KEY link_key) {
  UINT8* p;
  BT_HDR* b = hcic_build(0x040B, BD_ADDR_LEN + LINK_KEY_LEN, &p);
  if (!b) return FALSE;
  put_bdaddr(p, bd_addr);
  put_reversed(p, link_key, LINK_KEY_LEN);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_link_key_neg_reply(const BD_ADDR bd_addr) { return hcic_bda(0x040C, bd_addr); }

BOOLEAN btsnd_hcic_pin_code_req_reply(const BD_ADDR bd_addr, UINT8 pin_code_len, const UINT8* pin_code) {
  UINT8* p;
  // The field is sent at full size whatever the PIN length, so the parameter length is 23. A
  // four-digit PIN fills four bytes after the count and leaves twelve zeros.
  BT_HDR* b = hcic_build(0x040D, BD_ADDR_LEN + 1 + PIN_CODE_LEN, &p);
  if (!b) return FALSE;
  // The PIN field holds 16 bytes; a longer length would read past the caller's PIN and claim
  // bytes that were never sent.
  if (pin_code_len > PIN_CODE_LEN) pin_code_len = PIN_CODE_LEN;
  // With no PIN the count has to be zero too, so that it agrees with the zeroed field. The command
  // still goes out; use the negative reply to refuse a PIN request.
  if (pin_code == nullptr) pin_code_len = 0;
  put_bdaddr(p, bd_addr);
  put8(p, pin_code_len);
  // The PIN is a byte string, not a number, so it keeps its order while the address before it is
  // reversed.
  put_array(p, pin_code, pin_code_len);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_pin_code_neg_reply(const BD_ADDR bd_addr) { return hcic_bda(0x040E, bd_addr); }

BOOLEAN btsnd_hcic_change_conn_type(UINT16 handle, UINT16 packet_types) {
  return hcic_u16_u16(0x040F, handle, packet_types);
}

BOOLEAN btsnd_hcic_auth_request(UINT16 handle) { return hcic_u16(HCI_AUTHENTICATION_REQUESTED, handle); }

// The enable flag travels as one byte after the handle, giving three parameter bytes in all.
BOOLEAN btsnd_hcic_set_conn_encrypt(UINT16 handle, BOOLEAN enable) {
  return hcic_u16_u8(HCI_SET_CONN_ENCRYPTION, handle, enable);
}

BOOLEAN btsnd_hcic_change_link_key(UINT16 handle) { return hcic_u16(HCI_CHANGE_CONN_LINK_KEY, handle); }

BOOLEAN btsnd_hcic_master_link_key(BOOLEAN key_flag) { return hcic_u8(0x0417, key_flag); }

BOOLEAN btsnd_hcic_rmt_name_req(const BD_ADDR bd_addr, UINT8 page_scan_rep_mode, UINT8 page_scan_mode,
                                UINT16 clock_offset) {
  // Ten bytes: address 6, two scan modes, clock offset 2. The clock offset is written as passed
  // in, so a flag bit the caller sets in it is preserved.
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_RMT_NAME_REQUEST, 10, &p);
  if (!b) return FALSE;
  put_bdaddr(p, bd_addr);
  put8(p, page_scan_rep_mode);
  put8(p, page_scan_mode);
  put16(p, clock_offset);
  // Asking for a name needs a page just as connecting does, so this shares the ACL layer's page
  // queue with btsnd_hcic_create_conn. TRUE may therefore mean queued rather than sent. Going
  // through hcic_send instead would bypass that ordering.
  btu_seams.acl_paging(b, bd_addr);
  return TRUE;
}

BOOLEAN btsnd_hcic_rmt_name_req_cancel(const BD_ADDR bd_addr) { return hcic_bda(0x041A, bd_addr); }
BOOLEAN btsnd_hcic_rmt_features_req(UINT16 handle) { return hcic_u16(0x041B, handle); }
BOOLEAN btsnd_hcic_rmt_ext_features(UINT16 handle, UINT8 page_num) {
  return hcic_u16_u8(HCI_READ_RMT_EXT_FEATURES, handle, page_num);
}
BOOLEAN btsnd_hcic_rmt_ver_req(UINT16 handle) { return hcic_u16(0x041D, handle); }
BOOLEAN btsnd_hcic_read_rmt_clk_offset(UINT16 handle) { return hcic_u16(0x041F, handle); }
BOOLEAN btsnd_hcic_read_lmp_handle(UINT16 handle) { return hcic_u16(0x0420, handle); }

BOOLEAN btsnd_hcic_setup_esco_conn(UINT16 handle, UINT32 tx_bw, UINT32 rx_bw, UINT16 max_latency,
                                   UINT16 voice, UINT8 retrans_effort, UINT16 packet_types) {
  // Seventeen bytes: handle 2, two bandwidths of 4, latency 2, voice setting 2, retransmission
  // effort 1, packet types 2. The widths must match the put calls below exactly, since nothing
  // else checks them.
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_SETUP_ESCO_CONNECTION, 17, &p);
  if (!b) return FALSE;
  put16(p, handle);
  put32(p, tx_bw);
  put32(p, rx_bw);
  put16(p, max_latency);
  put16(p, voice);
  put8(p, retrans_effort);
  put16(p, packet_types);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_accept_esco_conn(const BD_ADDR bd_addr, UINT32 tx_bw, UINT32 rx_bw,
                                    UINT16 max_latency, UINT16 content_fmt, UINT8 retrans_effort,
                                    UINT16 packet_types) {
  // Same layout as the setup command except that the 2-byte handle is replaced by a 6-byte
  // address, which takes the length from 17 to 21. There is no handle to name yet when a
  // connection is being accepted.
  UINT8* p;
  BT_HDR* b = hcic_build(0x0429, 21, &p);
  if (!b) return FALSE;
  put_bdaddr(p, bd_addr);
  put32(p, tx_bw);
  put32(p, rx_bw);
  put16(p, max_latency);
  put16(p, content_fmt);
  put8(p, retrans_effort);
  put16(p, packet_types);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_reject_esco_conn(const BD_ADDR bd_addr, UINT8 reason) {
  return hcic_bda_u8(0x042A, bd_addr, reason);
}

BOOLEAN btsnd_hcic_enh_setup_esco_conn(UINT16 handle, const UINT8* p_block) {
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_ENH_SETUP_ESCO_CONNECTION, 2 + HCI_ENH_ESCO_BLOCK_LEN, &p);
  if (!b) return FALSE;
  put16(p, handle);
  // The block is copied unread, so multi-byte values inside it must already be least significant
  // byte first. It must be HCI_ENH_ESCO_BLOCK_LEN bytes long; a null block is sent as zeros.
  put_array(p, p_block, HCI_ENH_ESCO_BLOCK_LEN);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_enh_accept_esco_conn(const BD_ADDR bd_addr, const UINT8* p_block) {
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_ENH_ACCEPT_ESCO_CONNECTION, BD_ADDR_LEN + HCI_ENH_ESCO_BLOCK_LEN, &p);
  if (!b) return FALSE;
  put_bdaddr(p, bd_addr);
  put_array(p, p_block, HCI_ENH_ESCO_BLOCK_LEN);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_io_cap_req_reply(const BD_ADDR bd_addr, UINT8 capability, UINT8 oob_present,
                                    UINT8 auth_req) {
  // The address is followed by three one-byte answers, hence 9. Their order decides their meaning
  // to the controller, and their ranges are not checked here.
  UINT8* p;
  BT_HDR* b = hcic_build(0x042B, 9, &p);
  if (!b) return FALSE;
  put_bdaddr(p, bd_addr);
  put8(p, capability);
  put8(p, oob_present);
  put8(p, auth_req);
  return hcic_send(0, b);
}

// Both answers carry just the address; the opcode alone tells the controller whether the user
// agreed. Any nonzero is_yes counts as agreement.
BOOLEAN btsnd_hcic_user_conf_reply(const BD_ADDR bd_addr, BOOLEAN is_yes) {
  return hcic_bda(is_yes ? HCI_USER_CONF_REQUEST_REPLY : HCI_USER_CONF_VALUE_NEG_REPLY, bd_addr);
}

BOOLEAN btsnd_hcic_user_passkey_reply(const BD_ADDR bd_addr, UINT32 value) {
  UINT8* p;
  BT_HDR* b = hcic_build(0x042E, 10, &p);
  if (!b) return FALSE;
  put_bdaddr(p, bd_addr);
  // The passkey is sent as a binary number, not as digits: 123456 is 0x0001E240 and leaves as 40
  // E2 01 00.
  put32(p, value);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_user_passkey_neg_reply(const BD_ADDR bd_addr) { return hcic_bda(0x042F, bd_addr); }

BOOLEAN btsnd_hcic_rem_oob_reply(const BD_ADDR bd_addr, const BT_OCTET16 c, const BT_OCTET16 r) {
  // The 38 bytes are an address of 6 and two values of 16. Both values are reversed, so they must
  // be in the stack's most-significant-first order, and neither may be null.
  UINT8* p;
  BT_HDR* b = hcic_build(0x0430, 38, &p);
  if (!b) return FALSE;
  put_bdaddr(p, bd_addr);
  put_reversed(p, c, BT_OCTET16_LEN);
  put_reversed(p, r, BT_OCTET16_LEN);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_rem_oob_neg_reply(const BD_ADDR bd_addr) { return hcic_bda(0x0433, bd_addr); }

BOOLEAN btsnd_hcic_io_cap_req_neg_reply(const BD_ADDR bd_addr, UINT8 err_code) {
  return hcic_bda_u8(0x0434, bd_addr, err_code);
}

// Length of the ready-made block behind the handle or address in the two senders that follow. The
// whole block is read, so a caller's array must be at least this long.
constexpr UINT8 kEnhSynParamsLen = 57;

// The parameter length is 2 + 57 = 59. The handle is written in byte order here, while the block
// is copied untouched and has to be in wire order already.
BOOLEAN btsnd_hcic_enh_set_syn_conn(UINT16 handle, const UINT8* params) {
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_ENH_SETUP_ESCO_CONNECTION, 2 + kEnhSynParamsLen, &p);
  if (!b) return FALSE;
  put16(p, handle);
  put_array(p, params, kEnhSynParamsLen);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_enh_acc_syn_conn(const BD_ADDR bd_addr, const UINT8* params) {
  UINT8* p;
  BT_HDR* b = hcic_build(0x043E, BD_ADDR_LEN + kEnhSynParamsLen, &p);
  if (!b) return FALSE;
  put_bdaddr(p, bd_addr);
  put_array(p, params, kEnhSynParamsLen);
  return hcic_send(0, b);
}

// ----- Link policy -----------------------------------------------------------------------------

BOOLEAN btsnd_hcic_hold_mode(UINT16 handle, UINT16 max_hold_period, UINT16 min_hold_period) {
  // The maximum goes before the minimum, in the three park, hold and sniff senders alike. Nothing
  // here checks that the maximum is not below the minimum.
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_HOLD_MODE, 6, &p);
  if (!b) return FALSE;
  put16(p, handle);
  put16(p, max_hold_period);
  put16(p, min_hold_period);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_sniff_mode(UINT16 handle, UINT16 max_sniff_period, UINT16 min_sniff_period,
                              UINT16 sniff_attempt, UINT16 sniff_timeout) {
  UINT8* p;
  // Five 16-bit fields make the ten bytes. Leaving sniff mode needs just the handle and goes
  // through hcic_u16.
  BT_HDR* b = hcic_build(HCI_SNIFF_MODE, 10, &p);
  if (!b) return FALSE;
  put16(p, handle);
  put16(p, max_sniff_period);
  put16(p, min_sniff_period);
  put16(p, sniff_attempt);
  put16(p, sniff_timeout);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_exit_sniff_mode(UINT16 handle) { return hcic_u16(HCI_EXIT_SNIFF_MODE, handle); }

BOOLEAN btsnd_hcic_park_mode(UINT16 handle, UINT16 beacon_max_interval, UINT16 beacon_min_interval) {
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_PARK_MODE, 6, &p);
  if (!b) return FALSE;
  put16(p, handle);
  put16(p, beacon_max_interval);
  put16(p, beacon_min_interval);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_exit_park_mode(UINT16 handle) { return hcic_u16(HCI_EXIT_PARK_MODE, handle); }

BOOLEAN btsnd_hcic_qos_setup(UINT16 handle, UINT8 flags, UINT8 service_type, UINT32 token_rate,
                             UINT32 peak, UINT32 latency, UINT32 delay_var) {
  // Two bytes of handle, two single bytes and four 32-bit values: 2 + 2 + 16 = 20.
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_QOS_SETUP, 20, &p);
  if (!b) return FALSE;
  put16(p, handle);
  put8(p, flags);
  put8(p, service_type);
  put32(p, token_rate);
  put32(p, peak);
  put32(p, latency);
  put32(p, delay_var);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_role_discovery(UINT16 handle) { return hcic_u16(0x0809, handle); }
BOOLEAN btsnd_hcic_switch_role(const BD_ADDR bd_addr, UINT8 role) {
  return hcic_bda_u8(HCI_SWITCH_ROLE, bd_addr, role);
}
BOOLEAN btsnd_hcic_read_policy_set(UINT16 handle) { return hcic_u16(HCI_READ_POLICY_SETTINGS, handle); }
BOOLEAN btsnd_hcic_write_policy_set(UINT16 handle, UINT16 settings) {
  return hcic_u16_u16(0x080D, handle, settings);
}
BOOLEAN btsnd_hcic_read_def_policy_set(void) { return hcic_no_param(0x080E); }
BOOLEAN btsnd_hcic_write_def_policy_set(UINT16 settings) { return hcic_u16(0x080F, settings); }

BOOLEAN btsnd_hcic_flow_specification(UINT16 handle, UINT8 flags, UINT8 flow_direct,
                                      UINT8 service_type, UINT32 token_rate, UINT32 token_bucket_size,
                                      UINT32 peak, UINT32 latency) {
  // One byte longer than the QoS setup, because flow_direct sits between the flags and the service
  // type.
  UINT8* p;
  BT_HDR* b = hcic_build(0x0810, 21, &p);
  if (!b) return FALSE;
  put16(p, handle);
  put8(p, flags);
  put8(p, flow_direct);
  put8(p, service_type);
  put32(p, token_rate);
  put32(p, token_bucket_size);
  put32(p, peak);
  put32(p, latency);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_sniff_sub_rate(UINT16 handle, UINT16 max_lat, UINT16 min_remote_lat,
                                  UINT16 min_local_lat) {
  UINT8* p;
  BT_HDR* b = hcic_build(0x0811, 8, &p);
  if (!b) return FALSE;
  put16(p, handle);
  put16(p, max_lat);
  put16(p, min_remote_lat);
  put16(p, min_local_lat);
  return hcic_send(0, b);
}

// ----- Controller and baseband -----------------------------------------------------------------

BOOLEAN btsnd_hcic_set_event_mask(UINT8 local_controller_id, const BT_OCTET8 event_mask) {
  return hcic_event_mask(HCI_SET_EVENT_MASK, local_controller_id, event_mask);
}

// With no buffer nothing is sent and host state is kept. After a successful hand-over the paging
// queue and the disconnecting mark are cleared, since the links they describe do not survive a
// reset. A reset of another controller leaves them alone, as they belong to the BR/EDR side.
BOOLEAN btsnd_hcic_reset(UINT8 local_controller_id) {
  if (!hcic_no_param(HCI_RESET, local_controller_id)) return FALSE;
  if (local_controller_id == LOCAL_BR_EDR_CONTROLLER_ID) {
    btu_seams.acl_reset_paging();
    btu_seams.acl_set_disconnecting(FALSE);
  }
  return TRUE;
}

BOOLEAN btsnd_hcic_set_event_filter(UINT8 filt_type, UINT8 filt_cond_type, const UINT8* filt_cond,
                                    UINT8 filt_cond_len) {
  UINT8* p;
  // Clearing filters takes the filter type as its sole parameter, so the condition arguments are
  // ignored and may be null or zero.
  if (filt_type == HCI_FILTER_CLEAR_ALL) {
    BT_HDR* b = hcic_build(HCI_SET_EVENT_FILTER, 1, &p);
    if (!b) return FALSE;
    put8(p, HCI_FILTER_CLEAR_ALL);
    return hcic_send(0, b);
  }
  // A class or address condition is read as 6 bytes; a shorter condition would be read past.
  const bool six_byte_head =
      filt_cond_type == HCI_FILTER_COND_DEVICE_CLASS || filt_cond_type == HCI_FILTER_COND_BD_ADDR;
  // Two bytes of the parameter area go to the filter type and condition type. This bound also
  // keeps filt_cond_len + 2 from wrapping when it is narrowed to UINT8 below.
  if (filt_cond_len > HCIC_MAX_PARAM_LEN - 2) return FALSE;
  if (filt_cond_len > 0 && filt_cond == nullptr) return FALSE;
  // Must stay ahead of the build: it keeps the tail lengths computed below from going negative,
  // and returning here leaves no allocated buffer behind.
  if (six_byte_head && filt_cond_len < 6) return FALSE;
  BT_HDR* b = hcic_build(HCI_SET_EVENT_FILTER, static_cast<UINT8>(filt_cond_len + 2), &p);
  if (!b) return FALSE;
  put8(p, filt_type);
  put8(p, filt_cond_type);
  // A class condition is a class of device followed by its mask, each reversed separately.
  // Reversing the six bytes as one run would swap the class with the mask.
  if (filt_cond_type == HCI_FILTER_COND_DEVICE_CLASS) {
    put_reversed(p, filt_cond, DEV_CLASS_LEN);
    put_reversed(p, filt_cond + DEV_CLASS_LEN, DEV_CLASS_LEN);
    // Bytes after the class and mask keep their order. A seven-byte condition leaves one such
    // byte, and the parameter length is then 9.
    put_array(p, filt_cond + 6, filt_cond_len - 6);
  } else if (filt_cond_type == HCI_FILTER_COND_BD_ADDR) {
    put_reversed(p, filt_cond, BD_ADDR_LEN);
    // With an address condition of seven bytes, six are reversed and the last one is copied. With
    // exactly six the tail is empty and put_array copies nothing.
    put_array(p, filt_cond + BD_ADDR_LEN, filt_cond_len - BD_ADDR_LEN);
  } else {
    put_array(p, filt_cond, filt_cond_len);
  }
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_flush(UINT8 local_controller_id, UINT16 handle) {
  return hcic_u16(0x0C08, handle, local_controller_id);
}
BOOLEAN btsnd_hcic_read_pin_type(void) { return hcic_no_param(0x0C09); }
BOOLEAN btsnd_hcic_write_pin_type(UINT8 type) { return hcic_u8(0x0C0A, type); }
BOOLEAN btsnd_hcic_new_unit_key(void) { return hcic_no_param(0x0C0B); }
// The address is sent even when read_all_flag asks for all keys, because the packet has a fixed
// size. It must therefore point at six readable bytes in that case too.
BOOLEAN btsnd_hcic_read_stored_key(const BD_ADDR bd_addr, BOOLEAN read_all_flag) {
  return hcic_bda_u8(HCI_READ_STORED_LINK_KEY, bd_addr, read_all_flag);
}

BOOLEAN btsnd_hcic_write_stored_key(UINT8 num_keys, BD_ADDR* bd_addr, LINK_KEY* link_key) {
  // An excess count is cut here, unlike the counts below that make their senders return FALSE. The
  // keys past the limit are not sent though the result is TRUE, so a caller with more keys has to
  // split them over several calls.
  if (num_keys > HCIC_MAX_STORED_KEYS) num_keys = HCIC_MAX_STORED_KEYS;
  if (num_keys > 0 && (bd_addr == nullptr || link_key == nullptr)) return FALSE;
  UINT8* p;
  // A count byte, then 6 + 16 = 22 bytes for each key: two keys need 45. Eleven is the largest
  // count whose length, 243, fits the single length byte.
  BT_HDR* b = hcic_build(HCI_WRITE_STORED_LINK_KEY,
                         static_cast<UINT8>(1 + num_keys * (BD_ADDR_LEN + LINK_KEY_LEN)), &p);
  if (!b) return FALSE;
  put8(p, num_keys);
  // Each address is followed by its own key, so the two input arrays are interleaved on the wire
  // and must be indexed in step.
  for (int i = 0; i < num_keys; ++i) {
    put_bdaddr(p, bd_addr[i]);
    put_reversed(p, link_key[i], LINK_KEY_LEN);
  }
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_delete_stored_key(const BD_ADDR bd_addr, BOOLEAN delete_all_flag) {
  return hcic_bda_u8(HCI_DELETE_STORED_LINK_KEY, bd_addr, delete_all_flag);
}

BOOLEAN btsnd_hcic_change_name(const UINT8* name) {
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_CHANGE_LOCAL_NAME, BD_NAME_LEN, &p);
  if (!b) return FALSE;
  // Up to and including the NUL; a name of 248 bytes or more fills the field without one.
  if (name != nullptr) {
    // Counts the name bytes and then includes the terminator: "abc" gives n = 4. The bound is
    // tested before name[n] is read, so an unterminated name is not read past BD_NAME_LEN bytes. A
    // null name skips this and sends an all-zero field.
    size_t n = 0;
    while (n < static_cast<size_t>(BD_NAME_LEN) && name[n] != 0) ++n;
    if (n < static_cast<size_t>(BD_NAME_LEN)) ++n;
    put_array(p, name, static_cast<int>(n));
  }
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_read_name(void) { return hcic_no_param(HCI_READ_LOCAL_NAME); }
BOOLEAN btsnd_hcic_read_conn_acc_tout(UINT8 local_controller_id) {
  return hcic_no_param(0x0C15, local_controller_id);
}
BOOLEAN btsnd_hcic_write_conn_acc_tout(UINT8 local_controller_id, UINT16 timeout) {
  return hcic_u16(0x0C16, timeout, local_controller_id);
}
BOOLEAN btsnd_hcic_read_page_tout(void) { return hcic_no_param(0x0C17); }
BOOLEAN btsnd_hcic_write_page_tout(UINT16 timeout) { return hcic_u16(0x0C18, timeout); }
BOOLEAN btsnd_hcic_read_scan_enable(void) { return hcic_no_param(0x0C19); }
BOOLEAN btsnd_hcic_write_scan_enable(UINT8 flag) { return hcic_u8(0x0C1A, flag); }
BOOLEAN btsnd_hcic_read_pagescan_cfg(void) { return hcic_no_param(0x0C1B); }
BOOLEAN btsnd_hcic_write_pagescan_cfg(UINT16 interval, UINT16 window) {
  return hcic_u16_u16(0x0C1C, interval, window);
}
BOOLEAN btsnd_hcic_read_inqscan_cfg(void) { return hcic_no_param(0x0C1D); }
BOOLEAN btsnd_hcic_write_inqscan_cfg(UINT16 interval, UINT16 window) {
  return hcic_u16_u16(0x0C1E, interval, window);
}
BOOLEAN btsnd_hcic_read_auth_enable(void) { return hcic_no_param(0x0C1F); }
BOOLEAN btsnd_hcic_write_auth_enable(UINT8 flag) { return hcic_u8(0x0C20, flag); }
BOOLEAN btsnd_hcic_read_encr_mode(void) { return hcic_no_param(0x0C21); }
BOOLEAN btsnd_hcic_write_encr_mode(UINT8 mode) { return hcic_u8(0x0C22, mode); }
BOOLEAN btsnd_hcic_read_dev_class(void) { return hcic_no_param(0x0C23); }

// Three bytes, reversed like the classes in the event filter, so 5A 02 0C in memory leaves as 0C
// 02 5A.
BOOLEAN btsnd_hcic_write_dev_class(const DEV_CLASS dev_class) {
  UINT8* p;
  BT_HDR* b = hcic_build(0x0C24, DEV_CLASS_LEN, &p);
  if (!b) return FALSE;
  put_reversed(p, dev_class, DEV_CLASS_LEN);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_read_voice_settings(void) { return hcic_no_param(0x0C25); }
BOOLEAN btsnd_hcic_write_voice_settings(UINT16 flags) { return hcic_u16(0x0C26, flags); }
BOOLEAN btsnd_hcic_read_auto_flush_tout(UINT16 handle) { return hcic_u16(0x0C27, handle); }
BOOLEAN btsnd_hcic_write_auto_flush_tout(UINT16 handle, UINT16 timeout) {
  return hcic_u16_u16(0x0C28, handle, timeout);
}
BOOLEAN btsnd_hcic_read_num_bcast_xmit(void) { return hcic_no_param(0x0C29); }
BOOLEAN btsnd_hcic_write_num_bcast_xmit(UINT8 num) { return hcic_u8(0x0C2A, num); }
BOOLEAN btsnd_hcic_read_hold_mode_act(void) { return hcic_no_param(0x0C2B); }
BOOLEAN btsnd_hcic_write_hold_mode_act(UINT8 flags) { return hcic_u8(0x0C2C, flags); }
BOOLEAN btsnd_hcic_read_tx_power(UINT16 handle, UINT8 type) {
  return hcic_u16_u8(HCI_READ_TRANSMIT_POWER_LEVEL, handle, type);
}
BOOLEAN btsnd_hcic_read_sco_flow_enable(void) { return hcic_no_param(0x0C2E); }
BOOLEAN btsnd_hcic_write_sco_flow_enable(UINT8 flag) { return hcic_u8(0x0C2F, flag); }
BOOLEAN btsnd_hcic_set_host_flow_ctrl(UINT8 value) { return hcic_u8(0x0C31, value); }

BOOLEAN btsnd_hcic_set_host_buf_size(UINT16 acl_len, UINT8 sco_len, UINT16 acl_num, UINT16 sco_num) {
  // The lengths sum to 7 because sco_len is one byte while the other three fields are two. Making
  // it a put16 would shift both packet counts.
  UINT8* p;
  BT_HDR* b = hcic_build(0x0C33, 7, &p);
  if (!b) return FALSE;
  put16(p, acl_len);
  put8(p, sco_len);
  put16(p, acl_num);
  put16(p, sco_num);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_host_num_xmitted_pkts(UINT8 num_handles, const UINT16* handle,
                                         const UINT16* num_pkts) {
  // A longer list is refused rather than cut, because dropping entries would leave completed
  // packets unreported. Both checks come before the build, so a refusal costs no buffer.
  if (num_handles > HCIC_MAX_COMPLETED_HANDLES) return FALSE;
  if (num_handles > 0 && (handle == nullptr || num_pkts == nullptr)) return FALSE;
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_HOST_NUM_COMPLETED_PACKETS, static_cast<UINT8>(1 + 4 * num_handles), &p);
  if (!b) return FALSE;
  put8(p, num_handles);
  // Handle and count go out in pairs. Handles 1 and 2 with counts 3 and 4 give 01 00 03 00 02 00
  // 04 00 after the count byte, nine parameter bytes in total.
  for (int i = 0; i < num_handles; ++i) {
    put16(p, handle[i]);
    put16(p, num_pkts[i]);
  }
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_read_link_super_tout(UINT8 local_controller_id, UINT16 handle) {
  return hcic_u16(0x0C36, handle, local_controller_id);
}
BOOLEAN btsnd_hcic_write_link_super_tout(UINT8 local_controller_id, UINT16 handle, UINT16 timeout) {
  return hcic_u16_u16(0x0C37, handle, timeout, local_controller_id);
}
BOOLEAN btsnd_hcic_read_max_iac(void) { return hcic_no_param(0x0C38); }
BOOLEAN btsnd_hcic_read_cur_iac_lap(void) { return hcic_no_param(0x0C39); }

BOOLEAN btsnd_hcic_write_cur_iac_lap(UINT8 num_cur_iac, LAP* iac_lap) {
  // Bounds the list before its length is narrowed to UINT8. A count of zero is let through and
  // sends just the count byte, in which case iac_lap may be null.
  if (num_cur_iac > HCIC_MAX_IAC_LAPS) return FALSE;
  if (num_cur_iac > 0 && iac_lap == nullptr) return FALSE;
  UINT8* p;
  BT_HDR* b = hcic_build(0x0C3A, static_cast<UINT8>(1 + LAP_LEN * num_cur_iac), &p);
  if (!b) return FALSE;
  put8(p, num_cur_iac);
  // Each three-byte LAP is reversed by itself; the list keeps its order. Two LAPs make 1 + 6 = 7
  // parameter bytes.
  for (int i = 0; i < num_cur_iac; ++i) put_reversed(p, iac_lap[i], LAP_LEN);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_read_page_scan_per(void) { return hcic_no_param(0x0C3B); }
BOOLEAN btsnd_hcic_write_page_scan_per(UINT8 mode) { return hcic_u8(0x0C3C, mode); }
BOOLEAN btsnd_hcic_read_page_scan_mode(void) { return hcic_no_param(0x0C3D); }
BOOLEAN btsnd_hcic_write_page_scan_mode(UINT8 mode) { return hcic_u8(0x0C3E, mode); }

// Ten bytes hold 80 bits, one for each channel plus a spare top bit.
constexpr int kAfhMapLen = 10;
// Channels are numbered from 0, so 79 of them end at 78.
constexpr UINT8 kAfhLastChannel = 78;

// Builds a map in which a set bit means the channel may be used, then clears the range first to
// last, both ends included. The map does not build on an earlier call: a new range replaces the
// previous one.
BOOLEAN btsnd_hcic_set_afh_channels(UINT8 first, UINT8 last) {
  UINT8 map[kAfhMapLen];
  std::memset(map, 0xFF, sizeof(map));
  map[kAfhMapLen - 1] = 0x7F;  // channel 79 does not exist
  // A reversed range, or one running past channel 78, clears nothing, yet the command is still
  // sent with every channel usable. The bound on last also keeps ch / 8 within the ten bytes.
  if (first <= last && last <= kAfhLastChannel) {
    // Channel ch is bit ch % 8 of byte ch / 8. For the range 10 to 12, bits 2, 3 and 4 of byte 1
    // are cleared, turning 0xFF into 0xE3.
    for (int ch = first; ch <= last; ++ch) map[ch / 8] &= static_cast<UINT8>(~(1u << (ch % 8)));
  }
  // The local map is copied into the packet before this returns, so it need not outlive the call.
  return hcic_block(HCI_SET_AFH_CHANNELS, map, kAfhMapLen, 0);
}

// For a map the caller has built itself; it uses the same opcode and bit layout as
// btsnd_hcic_set_afh_channels. Ten bytes are read. A null map would be sent as zeros, marking no
// channel usable.
BOOLEAN btsnd_hcic_set_afh_host_channel_class(const UINT8* channel_map) {
  return hcic_block(HCI_SET_AFH_CHANNELS, channel_map, kAfhMapLen, 0);
}

BOOLEAN btsnd_hcic_read_inqscan_type(void) { return hcic_no_param(0x0C42); }
BOOLEAN btsnd_hcic_write_inqscan_type(UINT8 type) { return hcic_u8(0x0C43, type); }
BOOLEAN btsnd_hcic_read_inquiry_mode(void) { return hcic_no_param(0x0C44); }
BOOLEAN btsnd_hcic_write_inquiry_mode(UINT8 mode) { return hcic_u8(0x0C45, mode); }
BOOLEAN btsnd_hcic_read_pagescan_type(void) { return hcic_no_param(0x0C46); }
BOOLEAN btsnd_hcic_write_pagescan_type(UINT8 type) { return hcic_u8(0x0C47, type); }
BOOLEAN btsnd_hcic_read_afh_channel_assessment_mode(void) { return hcic_no_param(0x0C48); }
BOOLEAN btsnd_hcic_write_afh_channel_assessment_mode(UINT8 mode) { return hcic_u8(0x0C49, mode); }
BOOLEAN btsnd_hcic_read_ext_inquiry_response(void) { return hcic_no_param(0x0C51); }

// Works in the caller's buffer instead of taking one from the pool. The response data must already
// lie HCIC_EIR_DATA_OFFSET bytes behind the header; just the preamble and the FEC byte are written
// in front of it.
BOOLEAN btsnd_hcic_write_ext_inquiry_response(BT_HDR* p_buf, UINT8 fec_req) {
  constexpr UINT16 kPacketLen = HCIC_EIR_DATA_OFFSET + HCIC_EIR_DATA_LEN;
  // Compares the real buffer size with the full packet, since the data field is sent whole. On
  // FALSE the buffer has not been changed or passed on, so it stays with the caller.
  if (p_buf == nullptr || GKI_get_buf_size(p_buf) < BT_HDR_SIZE + kPacketLen) return FALSE;
  p_buf->len = kPacketLen;
  p_buf->offset = 0;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1);
  put16(p, HCI_WRITE_EXT_INQ_RESPONSE);
  // The length byte counts the FEC byte as well as the data field, hence the extra one. It does
  // not depend on how much of the field the caller filled.
  put8(p, HCIC_EIR_DATA_LEN + 1);
  put8(p, fec_req);
  return hcic_send(0, p_buf);
}

BOOLEAN btsnd_hcic_refresh_encryption_key(UINT16 handle) { return hcic_u16(0x0C53, handle); }
BOOLEAN btsnd_hcic_read_simple_pairing_mode(void) { return hcic_no_param(0x0C55); }
BOOLEAN btsnd_hcic_write_simple_pairing_mode(UINT8 mode) {
  return hcic_u8(HCI_WRITE_SIMPLE_PAIRING_MODE, mode);
}
BOOLEAN btsnd_hcic_read_local_oob_data(void) { return hcic_no_param(HCI_READ_LOCAL_OOB_DATA); }
BOOLEAN btsnd_hcic_read_encryption_key_size(UINT16 handle) { return hcic_u16(HCI_READ_ENCR_KEY_SIZE, handle); }
BOOLEAN btsnd_hcic_read_inq_tx_power(void) { return hcic_no_param(HCI_READ_INQ_TX_POWER_LEVEL); }
// The cast keeps the bit pattern, so a negative level travels in two's complement: -20 becomes
// 0xEC.
BOOLEAN btsnd_hcic_write_inq_tx_power(INT8 level) { return hcic_u8(0x0C59, static_cast<UINT8>(level)); }
BOOLEAN btsnd_hcic_write_default_erroneous_data_rpt(UINT8 flag) { return hcic_u8(0x0C5B, flag); }
BOOLEAN btsnd_hcic_enhanced_flush(UINT16 handle, UINT8 packet_type) {
  return hcic_u16_u8(0x0C5F, handle, packet_type);
}
BOOLEAN btsnd_hcic_send_keypress_notif(const BD_ADDR bd_addr, UINT8 notif) {
  return hcic_bda_u8(0x0C60, bd_addr, notif);
}
BOOLEAN btsnd_hcic_set_event_mask_page_2(UINT8 local_controller_id, const BT_OCTET8 event_mask) {
  return hcic_event_mask(0x0C63, local_controller_id, event_mask);
}
BOOLEAN btsnd_hcic_ble_read_host_supported(void) { return hcic_no_param(0x0C6C); }

BOOLEAN btsnd_hcic_ble_write_host_supported(UINT8 le_host_spt, UINT8 simul_le_host_spt) {
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_WRITE_LE_HOST_SUPPORT, 2, &p);
  if (!b) return FALSE;
  put8(p, le_host_spt);
  put8(p, simul_le_host_spt);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_set_mws_chann_param(UINT8 local_controller_id, const UINT8* params) {
  // Ten bytes are read from params in wire order. The fixed length lives here, so a caller whose
  // array is shorter gets no warning.
  return hcic_block(HCI_SET_MWS_CHANNEL_PARAMETERS, params, 10, local_controller_id);
}

BOOLEAN btsnd_hcic_set_ext_frame_config(UINT8 local_controller_id, const tHCI_EXT_FRAME_CONFIG* p_cfg) {
  // The null test comes first so that the count can be read. The count also bounds the walk
  // through periods[] below.
  if (p_cfg == nullptr || p_cfg->num_periods > HCIC_MAX_EXT_FRAME_PERIODS) return FALSE;
  UINT8* p;
  // Seven fixed bytes, three 16-bit values and the count, then three for each period. Two periods
  // give 13.
  BT_HDR* b = hcic_build(0x0C6F, static_cast<UINT8>(7 + 3 * p_cfg->num_periods), &p);
  if (!b) return FALSE;
  put16(p, p_cfg->frame_duration);
  put16(p, p_cfg->frame_sync_assert_offset);
  put16(p, p_cfg->frame_sync_assert_jitter);
  put8(p, p_cfg->num_periods);
  for (int i = 0; i < p_cfg->num_periods; ++i) {
    put16(p, p_cfg->periods[i].duration);
    put8(p, p_cfg->periods[i].type);
  }
  return hcic_send(local_controller_id, b);
}

BOOLEAN btsnd_hcic_set_mws_signaling(UINT8 local_controller_id, const UINT8* params) {
  return hcic_block(0x0C70, params, 30, local_controller_id);
}

BOOLEAN btsnd_hcic_set_mws_trans_layer(UINT8 local_controller_id, UINT8 transport_layer,
                                       UINT32 to_mws_baud_rate, UINT32 from_mws_baud_rate) {
  // One byte for the layer and two 32-bit rates make nine. The rate towards the other radio goes
  // before the rate from it.
  UINT8* p;
  BT_HDR* b = hcic_build(0x0C71, 9, &p);
  if (!b) return FALSE;
  put8(p, transport_layer);
  put32(p, to_mws_baud_rate);
  put32(p, from_mws_baud_rate);
  return hcic_send(local_controller_id, b);
}

BOOLEAN btsnd_hcic_set_mws_scan_freq_table(UINT8 local_controller_id,
                                           const tHCI_MWS_SCAN_FREQ_TABLE* p_table) {
  if (p_table == nullptr || p_table->num_freqs > HCIC_MAX_MWS_SCAN_FREQS) return FALSE;
  UINT8* p;
  // The count byte is followed by four bytes for each range, so three ranges need 13. The low edge
  // is written before the high one, and the ranges go out in table order without sorting or
  // checking.
  BT_HDR* b = hcic_build(0x0C72, static_cast<UINT8>(1 + 4 * p_table->num_freqs), &p);
  if (!b) return FALSE;
  put8(p, p_table->num_freqs);
  for (int i = 0; i < p_table->num_freqs; ++i) {
    put16(p, p_table->freqs[i].low);
    put16(p, p_table->freqs[i].high);
  }
  return hcic_send(local_controller_id, b);
}

BOOLEAN btsnd_hcic_set_mws_pattern_config(UINT8 local_controller_id,
                                          const tHCI_MWS_PATTERN_CONFIG* p_pattern) {
  // Rejecting an excess count here protects both the read of intervals[] and the narrowing of the
  // length to UINT8.
  if (p_pattern == nullptr || p_pattern->num_intervals > HCIC_MAX_MWS_INTERVALS) return FALSE;
  UINT8* p;
  // Index and count take two bytes and each interval three, a 16-bit duration and a type byte.
  // Four intervals give 14.
  BT_HDR* b = hcic_build(HCI_SET_MWS_PATTERN_CONFIGURATION,
                         static_cast<UINT8>(2 + 3 * p_pattern->num_intervals), &p);
  if (!b) return FALSE;
  put8(p, p_pattern->pattern_index);
  put8(p, p_pattern->num_intervals);
  for (int i = 0; i < p_pattern->num_intervals; ++i) {
    put16(p, p_pattern->intervals[i].duration);
    put8(p, p_pattern->intervals[i].type);
  }
  return hcic_send(local_controller_id, b);
}

BOOLEAN btsnd_hcic_read_authenticated_payload_tout(UINT16 handle) { return hcic_u16(0x0C7B, handle); }
BOOLEAN btsnd_hcic_write_authenticated_payload_tout(UINT16 handle, UINT16 timeout) {
  return hcic_u16_u16(0x0C7C, handle, timeout);
}

// ----- Informational ---------------------------------------------------------------------------

BOOLEAN btsnd_hcic_read_local_ver(UINT8 local_controller_id) {
  return hcic_no_param(HCI_READ_LOCAL_VERSION_INFO, local_controller_id);
}
BOOLEAN btsnd_hcic_read_local_supported_cmds(UINT8 local_controller_id) {
  return hcic_no_param(HCI_READ_LOCAL_SUPPORTED_CMDS, local_controller_id);
}
BOOLEAN btsnd_hcic_read_local_features(void) { return hcic_no_param(HCI_READ_LOCAL_FEATURES); }
BOOLEAN btsnd_hcic_read_local_ext_features(UINT8 page_num) {
  return hcic_u8(HCI_READ_LOCAL_EXT_FEATURES, page_num);
}
BOOLEAN btsnd_hcic_read_buffer_size(void) { return hcic_no_param(HCI_READ_BUFFER_SIZE); }
BOOLEAN btsnd_hcic_read_country_code(void) { return hcic_no_param(0x1007); }
BOOLEAN btsnd_hcic_read_bd_addr(void) { return hcic_no_param(HCI_READ_BD_ADDR); }
BOOLEAN btsnd_hcic_read_local_supported_codecs(void) { return hcic_no_param(0x100B); }

// ----- Status ----------------------------------------------------------------------------------

BOOLEAN btsnd_hcic_read_fail_contact_count(UINT8 local_controller_id, UINT16 handle) {
  return hcic_u16(0x1401, handle, local_controller_id);
}
BOOLEAN btsnd_hcic_reset_fail_contact_count(UINT8 local_controller_id, UINT16 handle) {
  return hcic_u16(0x1402, handle, local_controller_id);
}
BOOLEAN btsnd_hcic_get_link_quality(UINT16 handle) { return hcic_u16(HCI_GET_LINK_QUALITY, handle); }
BOOLEAN btsnd_hcic_read_rssi(UINT16 handle) { return hcic_u16(HCI_READ_RSSI, handle); }
BOOLEAN btsnd_hcic_read_afh_channel_map(UINT16 handle) { return hcic_u16(0x1406, handle); }
BOOLEAN btsnd_hcic_read_clock(UINT16 handle, UINT8 which_clock) {
  return hcic_u16_u8(0x1407, handle, which_clock);
}
BOOLEAN btsnd_hcic_get_mws_trans_layer_config(UINT8 local_controller_id) {
  return hcic_no_param(HCI_GET_MWS_TRANS_LAYER_CFG, local_controller_id);
}

// A handle and four single bytes make six. The order of the arguments is the order on the wire.
BOOLEAN btsnd_hcic_set_trig_clock_cap(UINT16 handle, UINT8 enable, UINT8 which_clock,
                                      UINT8 lpo_allowed, UINT8 num_clock_cap_filter) {
  UINT8* p;
  BT_HDR* b = hcic_build(0x140D, 6, &p);
  if (!b) return FALSE;
  put16(p, handle);
  put8(p, enable);
  put8(p, which_clock);
  put8(p, lpo_allowed);
  put8(p, num_clock_cap_filter);
  return hcic_send(0, b);
}

// ----- Testing ---------------------------------------------------------------------------------

BOOLEAN btsnd_hcic_read_loopback_mode(void) { return hcic_no_param(0x1801); }
BOOLEAN btsnd_hcic_write_loopback_mode(UINT8 mode) { return hcic_u8(0x1802, mode); }
BOOLEAN btsnd_hcic_enable_test_mode(void) { return hcic_no_param(0x1803); }
BOOLEAN btsnd_hcic_write_simp_pair_debug_mode(UINT8 debug_mode) { return hcic_u8(0x1804, debug_mode); }

// ----- LE --------------------------------------------------------------------------------------

BOOLEAN btsnd_hcic_ble_set_evt_mask(const BT_OCTET8 event_mask) {
  return hcic_event_mask(0x2001, 0, event_mask);
}
BOOLEAN btsnd_hcic_ble_read_buffer_size(void) { return hcic_no_param(HCI_BLE_READ_BUFFER_SIZE); }
BOOLEAN btsnd_hcic_ble_read_local_spt_feat(void) { return hcic_no_param(HCI_BLE_READ_LOCAL_SPT_FEAT); }
// Eight bytes are copied in the order given, not reversed, unlike the event mask just above.
// Feature bit 0 therefore has to be in feat_set[0].
BOOLEAN btsnd_hcic_ble_set_local_used_feat(const UINT8 feat_set[8]) {
  return hcic_block(0x2004, feat_set, 8, 0);
}

BOOLEAN btsnd_hcic_ble_set_random_addr(const BD_ADDR random_addr) { return hcic_bda(HCI_BLE_WRITE_RANDOM_ADDR, random_addr); }

BOOLEAN btsnd_hcic_ble_write_adv_params(UINT16 adv_int_min, UINT16 adv_int_max, UINT8 adv_type,
                                        UINT8 addr_type_own, UINT8 addr_type_dir,
                                        const BD_ADDR direct_bda, UINT8 channel_map,
                                        UINT8 adv_filter_policy) {
  // Fifteen bytes: two intervals of 2, three type bytes, a 6-byte address, channel map and filter
  // policy. The address field is part of the fixed layout, so direct_bda must be readable even for
  // advertising that is not directed.
  UINT8* p;
  BT_HDR* b = hcic_build(0x2006, 15, &p);
  if (!b) return FALSE;
  put16(p, adv_int_min);
  put16(p, adv_int_max);
  put8(p, adv_type);
  put8(p, addr_type_own);
  put8(p, addr_type_dir);
  put_bdaddr(p, direct_bda);
  put8(p, channel_map);
  put8(p, adv_filter_policy);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_ble_read_adv_chnl_tx_power(void) {
  return hcic_no_param(HCI_BLE_READ_ADV_CHNL_TX_POWER);
}
BOOLEAN btsnd_hcic_ble_set_adv_data(UINT8 data_len, const UINT8* p_data) {
  return hcic_adv_data(0x2008, data_len, p_data);
}
BOOLEAN btsnd_hcic_ble_set_scan_rsp_data(UINT8 data_len, const UINT8* p_scan_rsp) {
  return hcic_adv_data(0x2009, data_len, p_scan_rsp);
}
BOOLEAN btsnd_hcic_ble_set_adv_enable(UINT8 adv_enable) { return hcic_u8(HCI_BLE_WRITE_ADV_ENABLE, adv_enable); }

BOOLEAN btsnd_hcic_ble_set_scan_params(UINT8 scan_type, UINT16 scan_int, UINT16 scan_win,
                                       UINT8 addr_type_own, UINT8 scan_filter_policy) {
  // Seven bytes, with the two 16-bit values in the middle. The window is written after the
  // interval and is not compared with it here.
  UINT8* p;
  BT_HDR* b = hcic_build(0x200B, 7, &p);
  if (!b) return FALSE;
  put8(p, scan_type);
  put16(p, scan_int);
  put16(p, scan_win);
  put8(p, addr_type_own);
  put8(p, scan_filter_policy);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_ble_set_scan_enable(UINT8 scan_enable, UINT8 duplicate) {
  UINT8* p;
  BT_HDR* b = hcic_build(0x200C, 2, &p);
  if (!b) return FALSE;
  put8(p, scan_enable);
  put8(p, duplicate);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_ble_create_ll_conn(UINT16 scan_int, UINT16 scan_win, UINT8 init_filter_policy,
                                      UINT8 addr_type_peer, const BD_ADDR bda_peer,
                                      UINT8 addr_type_own, UINT16 conn_int_min, UINT16 conn_int_max,
                                      UINT16 conn_latency, UINT16 conn_timeout, UINT16 min_ce_len,
                                      UINT16 max_ce_len) {
  // Twenty-five bytes: scan timing 4, filter policy 1, peer type and address 7, own type 1, then
  // six 16-bit connection values 12. This does not go through acl_paging; LE connection requests
  // bypass the page queue used for BR/EDR.
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_BLE_CREATE_LL_CONN, 25, &p);
  if (!b) return FALSE;
  put16(p, scan_int);
  put16(p, scan_win);
  put8(p, init_filter_policy);
  put8(p, addr_type_peer);
  put_bdaddr(p, bda_peer);
  put8(p, addr_type_own);
  put16(p, conn_int_min);
  put16(p, conn_int_max);
  put16(p, conn_latency);
  put16(p, conn_timeout);
  put16(p, min_ce_len);
  put16(p, max_ce_len);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_ble_create_conn_cancel(void) { return hcic_no_param(0x200E); }
BOOLEAN btsnd_hcic_ble_read_white_list_size(void) { return hcic_no_param(HCI_BLE_READ_WHITE_LIST_SIZE); }
BOOLEAN btsnd_hcic_ble_clear_white_list(void) { return hcic_no_param(HCI_BLE_CLEAR_WHITE_LIST); }
BOOLEAN btsnd_hcic_ble_add_white_list(UINT8 addr_type, const BD_ADDR bda) {
  return hcic_u8_bda(HCI_BLE_ADD_WHITE_LIST, addr_type, bda);
}
BOOLEAN btsnd_hcic_ble_remove_from_white_list(UINT8 addr_type, const BD_ADDR bda) {
  return hcic_u8_bda(HCI_BLE_REMOVE_WHITE_LIST, addr_type, bda);
}

BOOLEAN btsnd_hcic_ble_upd_ll_conn_params(UINT16 handle, UINT16 conn_int_min, UINT16 conn_int_max,
                                          UINT16 conn_latency, UINT16 conn_timeout, UINT16 min_len,
                                          UINT16 max_len) {
  // Seven 16-bit fields, 14 bytes. The handle names an existing link, and the remaining six values
  // are in the same order as the tail of the create command.
  UINT8* p;
  BT_HDR* b = hcic_build(0x2013, 14, &p);
  if (!b) return FALSE;
  put16(p, handle);
  put16(p, conn_int_min);
  put16(p, conn_int_max);
  put16(p, conn_latency);
  put16(p, conn_timeout);
  put16(p, min_len);
  put16(p, max_len);
  return hcic_send(0, b);
}

// Five bytes hold a bit for each LE channel and are sent in the order given, lowest channels
// first.
BOOLEAN btsnd_hcic_ble_set_host_chnl_class(const UINT8 chnl_map[5]) {
  return hcic_block(HCI_BLE_SET_HOST_CHNL_CLASS, chnl_map, 5, 0);
}
BOOLEAN btsnd_hcic_ble_read_chnl_map(UINT16 handle) { return hcic_u16(0x2015, handle); }
BOOLEAN btsnd_hcic_ble_read_remote_feat(UINT16 handle) { return hcic_u16(0x2016, handle); }

// The callback is kept in the slot in front of the packet, where it stays with the command while
// that is queued. Key and plain text are copied without reversal, so both must be least
// significant byte first.
BOOLEAN btsnd_hcic_ble_encrypt(const UINT8* key, UINT8 key_len, const UINT8* plain_text, UINT8 pt_len,
                               void* p_cmd_cplt_cback) {
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_BLE_ENCRYPT, 2 * BT_OCTET16_LEN, &p, true, p_cmd_cplt_cback);
  if (!b) return FALSE;
  // Null inputs are treated as empty before the length limits and copies, so memcpy does not see a
  // null source.
  if (key == nullptr) key_len = 0;
  if (plain_text == nullptr) pt_len = 0;
  if (key_len > BT_OCTET16_LEN) key_len = BT_OCTET16_LEN;
  if (pt_len > BT_OCTET16_LEN) pt_len = BT_OCTET16_LEN;
  if (key_len > 0) std::memcpy(p, key, key_len);
  // Steps over the full key field, not key_len, so the text starts at parameter byte 16 whatever
  // the key size. A key of 10 bytes is followed by six zeros.
  p += BT_OCTET16_LEN;
  if (pt_len > 0) std::memcpy(p, plain_text, pt_len);
  return hcic_send(0, b);
}

// Has no parameters but still needs a callback slot, which hcic_no_param does not provide. The
// callback pointer is what ties the random number in the reply to this request.
BOOLEAN btsnd_hcic_ble_rand(void* p_cmd_cplt_cback) {
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_BLE_RAND, 0, &p, true, p_cmd_cplt_cback);
  return b ? hcic_send(0, b) : FALSE;
}

// The 28 bytes are handle 2, random number 8, diversifier 2 and key 16. The random number and key
// are copied as they stand, so they must be least significant byte first; passing them through
// put_reversed would give a different key.
BOOLEAN btsnd_hcic_ble_start_enc(UINT16 handle, const BT_OCTET8 rand, UINT16 ediv, const BT_OCTET16 ltk) {
  UINT8* p;
  BT_HDR* b = hcic_build(0x2019, 28, &p);
  if (!b) return FALSE;
  put16(p, handle);
  put_array(p, rand, BT_OCTET8_LEN);
  put16(p, ediv);
  put_array(p, ltk, BT_OCTET16_LEN);
  return hcic_send(0, b);
}

// The key takes the same byte order as in btsnd_hcic_ble_start_enc. When no key is known, the
// negative reply below carries just the handle.
BOOLEAN btsnd_hcic_ble_ltk_req_reply(UINT16 handle, const BT_OCTET16 ltk) {
  UINT8* p;
  BT_HDR* b = hcic_build(0x201A, 18, &p);
  if (!b) return FALSE;
  put16(p, handle);
  put_array(p, ltk, BT_OCTET16_LEN);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_ble_ltk_req_neg_reply(UINT16 handle) { return hcic_u16(0x201B, handle); }
BOOLEAN btsnd_hcic_ble_read_supported_states(void) { return hcic_no_param(HCI_BLE_READ_SUPPORTED_STATES); }
BOOLEAN btsnd_hcic_ble_receiver_test(UINT8 rx_freq) { return hcic_u8(0x201D, rx_freq); }

// Three single bytes. test_data_len is the payload size the controller is to generate, not the
// length of data passed here.
BOOLEAN btsnd_hcic_ble_transmitter_test(UINT8 tx_freq, UINT8 test_data_len, UINT8 payload) {
  UINT8* p;
  BT_HDR* b = hcic_build(0x201E, 3, &p);
  if (!b) return FALSE;
  put8(p, tx_freq);
  put8(p, test_data_len);
  put8(p, payload);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_ble_test_end(void) { return hcic_no_param(0x201F); }

BOOLEAN btsnd_hcic_ble_rc_param_req_reply(UINT16 handle, UINT16 conn_int_min, UINT16 conn_int_max,
                                          UINT16 conn_latency, UINT16 conn_timeout,
                                          UINT16 min_ce_len, UINT16 max_ce_len) {
  // Laid out like btsnd_hcic_ble_upd_ll_conn_params, but it answers a request from the peer. A
  // refusal uses the negative reply, which sends a reason in place of the values.
  UINT8* p;
  BT_HDR* b = hcic_build(0x2020, 14, &p);
  if (!b) return FALSE;
  put16(p, handle);
  put16(p, conn_int_min);
  put16(p, conn_int_max);
  put16(p, conn_latency);
  put16(p, conn_timeout);
  put16(p, min_ce_len);
  put16(p, max_ce_len);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_ble_rc_param_req_neg_reply(UINT16 handle, UINT8 reason) {
  return hcic_u16_u8(0x2021, handle, reason);
}

// Sets the limits for one link. btsnd_hcic_ble_write_dflt_data_length sends the same two values
// without a handle.
BOOLEAN btsnd_hcic_ble_set_data_length(UINT16 conn_handle, UINT16 tx_octets, UINT16 tx_time) {
  UINT8* p;
  BT_HDR* b = hcic_build(0x2022, 6, &p);
  if (!b) return FALSE;
  put16(p, conn_handle);
  put16(p, tx_octets);
  put16(p, tx_time);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_ble_read_dflt_data_length(void) {
  return hcic_no_param(HCI_BLE_READ_DEFAULT_DATA_LENGTH);
}
BOOLEAN btsnd_hcic_ble_write_dflt_data_length(UINT16 tx_octets, UINT16 tx_time) {
  return hcic_u16_u16(0x2024, tx_octets, tx_time);
}

// The 39 bytes are type 1, address 6 and two keys of 16, the peer's before the local one. The
// address is reversed but the keys are not. A null key is sent as sixteen zeros.
BOOLEAN btsnd_hcic_ble_add_device_resolving_list(UINT8 addr_type_peer, const BD_ADDR bda_peer,
                                                 const BT_OCTET16 irk_peer, const BT_OCTET16 irk_local) {
  UINT8* p;
  BT_HDR* b = hcic_build(HCI_BLE_ADD_DEV_RESOLVING_LIST, 39, &p);
  if (!b) return FALSE;
  put8(p, addr_type_peer);
  put_bdaddr(p, bda_peer);
  put_array(p, irk_peer, BT_OCTET16_LEN);
  put_array(p, irk_local, BT_OCTET16_LEN);
  return hcic_send(0, b);
}

BOOLEAN btsnd_hcic_ble_rm_device_resolving_list(UINT8 addr_type_peer, const BD_ADDR bda_peer) {
  return hcic_u8_bda(HCI_BLE_RM_DEV_RESOLVING_LIST, addr_type_peer, bda_peer);
}
BOOLEAN btsnd_hcic_ble_clear_resolving_list(void) { return hcic_no_param(HCI_BLE_CLEAR_RESOLVING_LIST); }
BOOLEAN btsnd_hcic_ble_read_resolving_list_size(void) {
  return hcic_no_param(HCI_BLE_READ_RESOLVING_LIST_SIZE);
}
// Identifies the entry by the peer's identity, type before address. The local variant below takes
// the same peer arguments, since entries are found by peer in both cases.
BOOLEAN btsnd_hcic_ble_read_resolvable_addr_peer(UINT8 addr_type_peer, const BD_ADDR bda_peer) {
  return hcic_u8_bda(HCI_BLE_READ_RESOLVABLE_ADDR_PEER, addr_type_peer, bda_peer);
}
BOOLEAN btsnd_hcic_ble_read_resolvable_addr_local(UINT8 addr_type_peer, const BD_ADDR bda_peer) {
  return hcic_u8_bda(0x202C, addr_type_peer, bda_peer);
}
BOOLEAN btsnd_hcic_ble_set_addr_resolution_enable(UINT8 addr_resolution_enable) {
  return hcic_u8(0x202D, addr_resolution_enable);
}
BOOLEAN btsnd_hcic_ble_set_rand_priv_addr_timeout(UINT16 rpa_timeout) {
  return hcic_u16(0x202E, rpa_timeout);
}

// ----- Vendor-specific and data ----------------------------------------------------------------

BOOLEAN btsnd_hcic_vendor_spec_cmd(BT_HDR* p_buf, UINT16 opcode, UINT8 len, const UINT8* p_data,
                                   void* p_cmd_cplt_cback) {
  // Uses the caller's buffer, which must hold the header, callback slot, preamble and len bytes.
  // On FALSE it is unchanged and still the caller's; after TRUE it must not be used again.
  if (p_buf == nullptr || GKI_get_buf_size(p_buf) < HCIC_VSC_BUF_SIZE(len)) return FALSE;
  if (len > 0 && p_data == nullptr) return FALSE;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  // Same layout as hcic_build makes with a callback: slot first, packet behind it, and len
  // counting the packet alone.
  p_buf->offset = HCIC_CBACK_SLOT_SIZE;
  p_buf->len = HCIC_PREAMBLE_SIZE + len;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1);
  std::memcpy(p, &p_cmd_cplt_cback, sizeof(p_cmd_cplt_cback));
  p += HCIC_CBACK_SLOT_SIZE;
  // The group bits are ORed in, so a caller may pass the bare command number or the full opcode:
  // 0x0012 and 0xFC12 both leave as 12 FC.
  put16(p, static_cast<UINT16>(opcode | HCI_GRP_VENDOR_SPECIFIC));
  put8(p, len);
  put_array(p, p_data, len);
  return hcic_send(0, p_buf);
}

// A 16-bit word with the handle and flags, then a 16-bit data length.
constexpr UINT16 kAclHeaderLen = 4;

// Puts an ACL header in front of payload already in the buffer, so the payload does not move. len
// is the value written into the header and is separate from p_buf->len; the caller keeps the two
// consistent.
BOOLEAN btsnd_hcic_data(BT_HDR* p_buf, UINT16 len, UINT16 handle, UINT8 boundary, UINT8 broadcast) {
  // The header needs four free bytes before the payload. With a smaller offset it would be written
  // over BT_HDR, so the call is refused and the buffer stays with the caller.
  if (p_buf == nullptr || p_buf->offset < kAclHeaderLen) return FALSE;
  // Moving the start back by four and growing the length by four leaves the end of the payload
  // where it was. An offset of 10 with 100 bytes becomes 6 with 104.
  p_buf->offset -= kAclHeaderLen;
  p_buf->len += kAclHeaderLen;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  put8(p, static_cast<UINT8>(handle));
  // The handle's upper four bits share a byte with the two flags; masking keeps stray bits of one
  // field out of the others. Handle 0x0123 with boundary 2 and broadcast 0 gives 23 21.
  put8(p, static_cast<UINT8>(((handle >> 8) & 0x0F) | ((boundary & 3) << 4) | ((broadcast & 3) << 6)));
  put16(p, len);
  if (BTU_IsHciOverIpc()) {
    // The IPC call takes just the buffer, so the event that marks it as ACL data has to be stored
    // in the header first. The direct path passes the same event as an argument. Data goes by
    // these routes and not through the command flow.
    p_buf->event = BT_EVT_TO_LM_HCI_ACL;
    btu_seams.uipc_send_buf(p_buf);
  } else {
    btu_seams.hci_send(p_buf, BT_EVT_TO_LM_HCI_ACL);
  }
  return TRUE;
}
