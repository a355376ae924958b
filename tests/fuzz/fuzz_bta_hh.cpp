// The BTA HID host's state machine driven by arbitrary messages on a scripted HID host core and
// SDP: opens, closes, transactions, add and remove, the core's events with reports of any length
// (empty too), SDP completions with arbitrary HID records, and boot reports of any length. Half the
// peers are LE devices: the scripted GATT client's events carry values of any length for any
// attribute, and Device Information and encryption complete at any time. Every
// chunk of the input is [op][arg][len][bytes]. At the end the module is disabled with whatever it
// waits for answered: every GKI buffer must be back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "bta/hh/bta_hh_int.h"
#include "gki/gki.h"

namespace {

// No all-zero address: no peer has it, and blocks never match it.
const BD_ADDR kPeers[4] = {{0, 0x11, 0x22, 0x33, 0x44, 0x50},
                           {0, 0x11, 0x22, 0x33, 0x44, 0x51},
                           {0, 0x11, 0x22, 0x33, 0x44, 0x52},
                           {0, 0x11, 0x22, 0x33, 0x44, 0x53}};

// A pending callback stands for a search in progress: the request stores it, and the answer clears
// it before calling it, because the callback may start another search that stores a new one. Null
// means there is nothing to answer.
tSDP_DISC_CMPL_CB* g_di_cb = nullptr;
tHID_HOST_SDP_CALLBACK* g_hid_sdp_cb = nullptr;
// Only grows within a run, so a handle freed by RemoveDev is not given to another device.
UINT8 g_next_handle = 0;
tHID_STATUS g_result = HID_SUCCESS;
constexpr UINT8 kCoreHandles = HID_HOST_MAX_DEVICES + 2;  // two beyond the core's seven reach the edges
BD_ADDR g_core_addr[kCoreHandles];
bool g_core_known[kCoreHandles];

void NoInit(void) {}
tHID_STATUS Ok(void) { return HID_SUCCESS; }
tHID_STATUS Register(tHID_HOST_DEV_CALLBACK*) { return HID_SUCCESS; }
tHID_STATUS AddDev(const BD_ADDR addr, UINT16, UINT8* p_handle) {
  // As the core: a known address keeps its handle, a new one gets a handle never given before.
  for (UINT8 h = 0; h < kCoreHandles; ++h) {
    if (!g_core_known[h] || bdaddr_cmp(g_core_addr[h], addr) != 0) continue;
    *p_handle = h;
    return HID_SUCCESS;
  }
  // A refusal reaches only new addresses: a known one was already answered with success above,
  // whatever g_result says.
  if (g_result != HID_SUCCESS || g_next_handle >= kCoreHandles) return HID_ERR_NO_RESOURCES;
  *p_handle = g_next_handle++;
  bdaddr_copy(g_core_addr[*p_handle], addr);
  g_core_known[*p_handle] = true;
  return HID_SUCCESS;
}
tHID_STATUS ByHandle(UINT8) { return g_result; }
// The entry is forgotten only when the core reports success. The same address added later gets the
// next fresh handle, since g_next_handle does not go back.
tHID_STATUS RemoveDev(UINT8 h) {
  if (g_result == HID_SUCCESS && h < kCoreHandles) g_core_known[h] = false;
  return g_result;
}
tHID_STATUS WriteDev(UINT8, UINT8, UINT8, UINT16, UINT8, BT_HDR* p_buf) {
  // The buffer belongs to the core from here on, also when the call then reports an error; without
  // this free the count at the end of the run would be off.
  if (p_buf != nullptr) GKI_freebuf(p_buf);
  return g_result;
}
tHID_STATUS GetSdpRecord(const BD_ADDR, tSDP_DISCOVERY_DB*, UINT32, tHID_HOST_SDP_CALLBACK* p_cb) {
  if (g_result != HID_SUCCESS) return g_result;
  g_hid_sdp_cb = p_cb;
  return HID_SUCCESS;
}
tHID_STATUS SecLevel(const char*, UINT8) { return HID_SUCCESS; }
UINT16 DiDiscover(const BD_ADDR, tSDP_DISCOVERY_DB*, UINT32, tSDP_DISC_CMPL_CB* p_cb) {
  if (g_result != HID_SUCCESS) return SDP_NO_RESOURCES;
  g_di_cb = p_cb;
  return SDP_SUCCESS;
}
UINT8 NumDi(tSDP_DISCOVERY_DB*) { return 1; }
UINT16 GetDi(UINT8, tSDP_DI_GET_RECORD* p_rec, tSDP_DISCOVERY_DB*) {
  std::memset(p_rec, 0, sizeof(*p_rec));
  return SDP_SUCCESS;
}

// ----- The LE side: a GATT client that takes every request and answers only when the input says.
tBTA_GATTC_CBACK* g_gatt_cb = nullptr;
tDIS_READ_CBACK* g_dis_cb = nullptr;
tBTM_SEC_CALLBACK* g_enc_cb = nullptr;
void* g_enc_ref = nullptr;
// One byte, taken from the start of the input, steers several of the LE side's immediate answers:
// link security flags, characteristic properties, how many instances a characteristic has (low
// four bits), and which lookups and reads succeed (bits 0x20, 0x40 and 0x80).
UINT8 g_sec_flags = 0;

void GattRegister(const tBT_UUID*, tBTA_GATTC_CBACK* p_cb) { g_gatt_cb = p_cb; }
void GattIf(UINT8) {}
void GattOpen(UINT8, const BD_ADDR, BOOLEAN, UINT8) {}
void GattCancel(UINT8, const BD_ADDR, BOOLEAN) {}
void GattConn(UINT16) {}
void GattSearch(UINT16, const tBT_UUID*) {}
void GattRead(UINT16, const tBTA_GATTC_CHAR_ID*, UINT8) {}
void GattReadDescr(UINT16, const tBTA_GATTC_CHAR_DESCR_ID*, UINT8) {}
void GattWrite(UINT16, const tBTA_GATTC_CHAR_ID*, UINT8, UINT16, const UINT8*, UINT8) {}
void GattWriteDescr(UINT16, const tBTA_GATTC_CHAR_DESCR_ID*, UINT8, const tBTA_GATT_UNFMT*, UINT8) {}
tBTA_GATT_STATUS GattNotif(UINT8, const BD_ADDR, const tBTA_GATTC_CHAR_ID*) { return BTA_GATT_OK; }
// The peer's database holds one of each characteristic asked for, properties as the input gave.
tBTA_GATT_STATUS GattFirstChar(UINT16, const tBTA_GATT_SRVC_ID* p_srvc, const tBT_UUID* p_cond,
                               tBTA_GATTC_CHAR_ID* p_out, UINT8* p_prop) {
  std::memset(p_out, 0, sizeof(*p_out));
  p_out->srvc_id = *p_srvc;
  if (p_cond != nullptr) p_out->char_id.uuid = *p_cond;
  if (p_prop != nullptr) *p_prop = g_sec_flags;
  return (g_sec_flags & 0x20) ? BTA_GATT_ERROR : BTA_GATT_OK;
}
tBTA_GATT_STATUS GattNextChar(UINT16, const tBTA_GATTC_CHAR_ID* p_start, const tBT_UUID*,
                              tBTA_GATTC_CHAR_ID* p_out, UINT8*) {
  *p_out = *p_start;
  p_out->char_id.inst_id = static_cast<UINT8>(p_start->char_id.inst_id + 1);
  // Instances count up from the 0 that GattFirstChar returns and stop at the low four bits of
  // g_sec_flags: with 3 the module sees 0, 1 and 2, with 0 or 1 just the first.
  return p_out->char_id.inst_id < (g_sec_flags & 0x0F) ? BTA_GATT_OK : BTA_GATT_ERROR;
}
tBTA_GATT_STATUS GattFirstIncl(UINT16, const tBTA_GATT_SRVC_ID*, const tBT_UUID* p_cond,
                               tBTA_GATTC_INCL_SVC_ID* p_out) {
  std::memset(p_out, 0, sizeof(*p_out));
  if (p_cond != nullptr) p_out->incl_svc_id.id.uuid = *p_cond;
  return (g_sec_flags & 0x40) ? BTA_GATT_OK : BTA_GATT_ERROR;
}
BOOLEAN ReadDis(const BD_ADDR, tDIS_READ_CBACK* p_cb) {
  g_dis_cb = p_cb;
  return (g_sec_flags & 0x80) == 0;
}
UINT8 SetEncryption(const BD_ADDR, UINT8, tBTM_SEC_CALLBACK* p_cb, void* p_ref) {
  g_enc_cb = p_cb;
  g_enc_ref = p_ref;
  return BTM_CMD_STARTED;
}
BOOLEAN SecFlags(const BD_ADDR, UINT8* p_flags, UINT8) {
  *p_flags = g_sec_flags;
  return TRUE;
}
// The last address byte decides: 0x50 and 0x51 have bit 1 clear and are classic, 0x52 and 0x53
// have it set and are LE.
BOOLEAN UseLeLink(const BD_ADDR addr) { return (addr[5] & 2) != 0; }
void BgConnType(UINT8, tBTA_DM_BLE_SEL_CBACK*) {}

tBT_UUID Uuid16(UINT16 v) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}

// The attributes HID over GATT knows, and one it does not.
constexpr UINT16 kLeUuids[] = {0x1812, 0x180F, 0x1813, 0x2A4A, 0x2A4B, 0x2A4C, 0x2A4D, 0x2A4E,
                               0x2A22, 0x2A32, 0x2A33, 0x2A19, 0x2A4F, 0x2A31, 0x2902, 0x2907, 0x2908, 0x1234};
// The table has 18 entries, so 17 picks the unknown 0x1234 and 18 wraps round to 0x1812.
UINT16 LeUuid(UINT8 b) { return kLeUuids[b % (sizeof(kLeUuids) / sizeof(kLeUuids[0]))]; }

// A GATT client event for the LE device of `arg`, its ids and value from the input.
void GattEvent(UINT8 arg, const uint8_t* bytes, size_t len) {
  if (g_gatt_cb == nullptr) return;
  const UINT8 event = static_cast<UINT8>(arg % 12);  // one beyond the module's last
  const BD_ADDR& peer = kPeers[arg & 3];
  // This made-up id stays when no block has a connection to the peer; otherwise the loop takes the
  // id the module itself holds, so that the event can find its device.
  UINT16 conn_id = 0x0100 | (arg & 3);
  for (const tBTA_HH_DEV_CB& d : bta_hh_cb.kdev)
    if (d.in_use && bdaddr_cmp(d.addr, peer) == 0 && d.conn_id != BTA_GATT_INVALID_CONN_ID) conn_id = d.conn_id;
  const UINT8 b0 = len > 0 ? bytes[0] : 0;
  const UINT8 b1 = len > 1 ? bytes[1] : 0;
  const UINT8 b2 = len > 2 ? bytes[2] : 0;
  // Three bytes choose attributes and flags, and the value starts at the fourth: five bytes give a
  // value of two, three or fewer give a null pointer with length 0.
  const uint8_t* value = len > 3 ? bytes + 3 : nullptr;
  const UINT16 value_len = static_cast<UINT16>(len > 3 ? len - 3 : 0);
  // Static, so it must be cleared each time: fields of the previous event, including a p_value
  // pointing at that call's rv, would otherwise show through.
  static tBTA_GATTC data;
  std::memset(&data, 0, sizeof(data));
  tBTA_GATT_READ_VAL rv{};
  rv.unformat.len = value_len;
  rv.unformat.p_value = const_cast<UINT8*>(value);
  switch (event) {
    case BTA_GATTC_REG_EVT:
    case BTA_GATTC_DEREG_EVT:
      data.reg_oper.status = b0 & 1;
      data.reg_oper.client_if = bta_hh_cb.gatt_if;
      break;
    case BTA_GATTC_OPEN_EVT:
      data.open.status = b0 & 1;
      data.open.conn_id = static_cast<UINT16>(0x0100 | (arg & 3));
      bdaddr_copy(data.open.remote_bda, peer);
      break;
    case BTA_GATTC_CLOSE_EVT:
      data.close.conn_id = conn_id;
      data.close.reason = b0;
      bdaddr_copy(data.close.remote_bda, peer);
      break;
    case BTA_GATTC_SEARCH_CMPL_EVT:
      data.search_cmpl.conn_id = conn_id;
      data.search_cmpl.status = b0 & 1;
      break;
    case BTA_GATTC_SEARCH_RES_EVT:
      data.srvc_res.conn_id = conn_id;
      data.srvc_res.service_uuid.id.uuid = Uuid16(LeUuid(b0));
      data.srvc_res.service_uuid.is_primary = b1 & 1;
      break;
    case BTA_GATTC_NOTIF_EVT:
      data.notify.conn_id = conn_id;
      data.notify.char_id.srvc_id.id.uuid = Uuid16(LeUuid(b0));
      data.notify.char_id.char_id.uuid = Uuid16(LeUuid(b1));
      data.notify.char_id.char_id.inst_id = b2 & 3;
      // The value is copied into the event's own array, so its length is capped at
      // BTA_GATT_MAX_ATTR_LEN; the check below keeps memcpy away from the null pointer of an empty
      // value.
      data.notify.len = value_len <= BTA_GATT_MAX_ATTR_LEN ? value_len : BTA_GATT_MAX_ATTR_LEN;
      if (data.notify.len != 0) std::memcpy(data.notify.value, value, data.notify.len);
      break;
    default:  // reads and writes of characteristics and descriptors
      // The third byte serves several fields at once. With 0x85, bit 7 gives status 5, the low two
      // bits give instance 1, and 0x85 >> 2 is 33, which wraps to entry 15, descriptor 0x2907. Bit
      // 6 is clear, so a read event gets a value; set, it would get null.
      data.read.status = (b2 & 0x80) ? static_cast<UINT8>(b2 & 0x7F) : 0;
      data.read.conn_id = conn_id;
      data.read.srvc_id.id.uuid = Uuid16(LeUuid(b0));
      data.read.char_id.uuid = Uuid16(LeUuid(b1));
      data.read.char_id.inst_id = b2 & 3;
      data.read.descr_type.uuid = Uuid16(LeUuid(static_cast<UINT8>(b2 >> 2)));
      if (event == BTA_GATTC_READ_CHAR_EVT || event == BTA_GATTC_READ_DESCR_EVT)
        data.read.p_value = (b2 & 0x40) ? nullptr : &rv;
      break;
  }
  g_gatt_cb(event, &data);
}

// Device Information's completion with the input's values, or none.
void DisDone(UINT8 arg, const uint8_t* bytes, size_t len) {
  if (g_dis_cb == nullptr) return;
  tDIS_READ_CBACK* p_cb = g_dis_cb;
  g_dis_cb = nullptr;
  tDIS_VALUE v{};
  // The mask is the first two bytes, low byte first, or the argument when there are fewer; the PnP
  // fields need all eight bytes and stay zero otherwise. So the mask may claim values that were
  // not filled in.
  v.attr_mask = static_cast<UINT16>(len > 1 ? bytes[0] | (bytes[1] << 8) : arg);
  if (len >= 8) {
    v.pnp_id.vendor_id = static_cast<UINT16>(bytes[2] | (bytes[3] << 8));
    v.pnp_id.product_id = static_cast<UINT16>(bytes[4] | (bytes[5] << 8));
    v.pnp_id.product_version = static_cast<UINT16>(bytes[6] | (bytes[7] << 8));
  }
  p_cb(kPeers[arg & 3], (arg & 0x10) ? nullptr : &v);
}

// The application takes what it is given: reports are read byte by byte.
UINT32 g_sum = 0;
void OnHh(UINT8 event, tBTA_HH* p) {
  if (event == BTA_HH_GET_RPT_EVT && p->hs_data.rsp_data.p_rpt_data != nullptr) {
    const BT_HDR* b = p->hs_data.rsp_data.p_rpt_data;
    // The report starts offset bytes after the header. The buffer is only read here, not freed: it
    // stays the module's.
    const UINT8* d = reinterpret_cast<const UINT8*>(b + 1) + b->offset;
    for (UINT16 i = 0; i < b->len; ++i) g_sum += d[i];
  } else if (event == BTA_HH_GET_DSCP_EVT) {
    for (UINT16 i = 0; i < p->dscp_info.dl_len; ++i) g_sum += p->dscp_info.dsc_list[i];
  }
}
void CoData(UINT8, UINT8* p_rpt, UINT16 len, UINT8, UINT8, UINT8, const BD_ADDR, UINT8) {
  for (UINT16 i = 0; i < len; ++i) g_sum += p_rpt[i];
}

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

// Runs one message through the module's handler as the system manager does, freeing it after.
void Deliver(UINT16 event, UINT16 layer_specific, const std::function<void(tBTA_HH_DATA*)>& fill) {
  auto* p = static_cast<tBTA_HH_DATA*>(GKI_getbuf(sizeof(tBTA_HH_DATA)));
  if (p == nullptr) return;
  // Zeroed, so a field the fill leaves alone reads as 0 or null. The fill runs only once the
  // message exists, so a failed allocation cannot strand a report buffer that it would have made.
  std::memset(p, 0, sizeof(*p));
  p->hdr.event = event;
  p->hdr.layer_specific = layer_specific;
  fill(p);
  bta_hh_hdl_event(&p->hdr);
  // Only the message itself goes back here; a report buffer attached as p_data passes to the
  // module, which has to release it.
  GKI_freebuf(p);
}

BT_HDR* Buffer(const uint8_t* d, size_t len) {
  // One extra byte makes room for offset 1: the payload does not start right behind the header, so
  // code that ignores the offset reads the wrong bytes. A null return simply leaves p_data null.
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 1 + len)));
  if (p == nullptr) return nullptr;
  p->offset = 1;
  p->len = static_cast<UINT16>(len);
  p->event = 0;
  p->layer_specific = 0;
  if (len != 0) std::memcpy(reinterpret_cast<UINT8*>(p + 1) + 1, d, len);
  return p;
}

}  // namespace

// libFuzzer calls this once before the first input. The pools then live on across runs, which is
// why each run takes its own baseline count.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const UINT32 before = BuffersInUse();
  std::memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
  g_di_cb = nullptr;
  g_hid_sdp_cb = nullptr;
  g_next_handle = 0;
  g_result = HID_SUCCESS;
  std::memset(g_core_known, 0, sizeof(g_core_known));
  bta_hh_lower = {NoInit,  Register,     Ok,       AddDev,     RemoveDev, ByHandle, ByHandle,
                  WriteDev, GetSdpRecord, SecLevel, DiDiscover, NumDi,    GetDi};
  bta_hh_co_reset();
  bta_hh_co.bta_hh_co_data = CoData;
  g_gatt_cb = nullptr;
  g_dis_cb = nullptr;
  g_enc_cb = nullptr;
  // The same byte is also the op of the first chunk, as pos starts at 0: 0x23 picks op 5 and at
  // the same time makes GattFirstChar fail.
  g_sec_flags = size > 0 ? data[0] : 0;
  bta_hh_le_lower = {GattRegister,  GattIf,        GattOpen,      GattCancel,     GattConn,
                     GattSearch,    GattRead,      GattReadDescr, GattWrite,      GattWriteDescr,
                     GattNotif,     GattNotif,     GattFirstChar, GattNextChar,   GattFirstIncl,
                     ReadDis,       SetEncryption, SecFlags,      UseLeLink,      BgConnType};
  // Enabling comes after both function tables are in place, since it is during this message that
  // the module may register its GATT client through them, which the check below looks for.
  Deliver(BTA_HH_API_ENABLE_EVT, 0, [](tBTA_HH_DATA* p) { p->api_enable.p_cback = OnHh; });
  // The GATT client takes the registration.
  if (g_gatt_cb != nullptr) {
    tBTA_GATTC reg{};
    reg.reg_oper.client_if = 5;
    g_gatt_cb(BTA_GATTC_REG_EVT, &reg);
  }

  size_t pos = 0;
  while (pos + 3 <= size) {
    const uint8_t op = data[pos];
    const uint8_t arg = data[pos + 1];
    size_t len = data[pos + 2];
    pos += 3;
    // A length beyond the input is cut to what is left: ten bytes in all with a first length of 20
    // give a chunk of 7. One or two bytes left at the end are ignored.
    if (len > size - pos) len = size - pos;
    const uint8_t* bytes = data + pos;
    pos += len;
    // Handles: the classic ones, LE ones of every block, and some that resolve to nothing.
    const UINT8 handle = (arg & 0x80) ? static_cast<UINT8>((arg & 0x0F) << 4) : static_cast<UINT8>(arg & 0x0F);
    const BD_ADDR& peer = kPeers[arg & 3];
    g_result = (arg & 0x40) ? HID_ERR_NO_CONNECTION : HID_SUCCESS;
    switch (op % 15) {
      case 0: {
        tBTA_HH_BOOT_RPT rpt;
        BTA_HhParseBootRpt(&rpt, bytes, static_cast<UINT16>(len));
        break;
      }
      case 1:
        Deliver(BTA_HH_API_OPEN_EVT, BTA_HH_INVALID_HANDLE, [&](tBTA_HH_DATA* p) {
          bdaddr_copy(p->api_conn.bd_addr, peer);
          p->api_conn.mode = arg >> 5 & 1;
          p->api_conn.sec_mask = arg >> 4 & 1;
        });
        break;
      case 2:
        Deliver(BTA_HH_API_CLOSE_EVT, handle, [](tBTA_HH_DATA*) {});
        break;
      case 3: {
        static const UINT16 kCoreEvents[] = {BTA_HH_INT_OPEN_EVT, BTA_HH_INT_CLOSE_EVT, BTA_HH_INT_DATA_EVT,
                                             BTA_HH_INT_CTRL_DATA, BTA_HH_INT_HANDSK_EVT};
        // 0x23 means entry 2, BTA_HH_INT_DATA_EVT, on core handle 3.
        const UINT16 event = kCoreEvents[(arg >> 4) % 5];
        // The core opens only devices it knows, under their own address; the rest may come for
        // any handle.
        const UINT8 core_handle = static_cast<UINT8>(arg & 0x0F);
        const bool known = core_handle < kCoreHandles && g_core_known[core_handle];
        if (event == BTA_HH_INT_OPEN_EVT && !known) break;
        Deliver(event, core_handle, [&](tBTA_HH_DATA* p) {
          // A handle in use keeps its own address, so the module is not shown two devices under
          // one handle.
          bdaddr_copy(p->hid_cback.addr, known ? g_core_addr[core_handle] : peer);
          p->hid_cback.data = len > 0 ? bytes[0] : 0;
          if (event == BTA_HH_INT_DATA_EVT || event == BTA_HH_INT_CTRL_DATA) p->hid_cback.p_data = Buffer(bytes, len);
        });
        break;
      }
      case 4:
        Deliver(BTA_HH_API_WRITE_DEV_EVT, handle, [&](tBTA_HH_DATA* p) {
          p->api_sndcmd.t_type = static_cast<UINT8>(len > 0 ? bytes[0] % 12 : 0);
          p->api_sndcmd.param = static_cast<UINT8>(len > 1 ? bytes[1] : 0);
          p->api_sndcmd.rpt_id = static_cast<UINT8>(len > 2 ? bytes[2] : 0);
          if (arg & 0x20) p->api_sndcmd.p_data = Buffer(bytes, len);
        });
        break;
      case 5:
        Deliver(BTA_HH_API_GET_DSCP_EVT, handle, [](tBTA_HH_DATA*) {});
        break;
      case 6:
        // Bit 0x20 removes by handle; without it the device is added by address, with no handle
        // yet. The descriptor points into the input itself, not into a copy.
        Deliver(BTA_HH_API_MAINT_DEV_EVT, (arg & 0x20) ? handle : BTA_HH_INVALID_HANDLE, [&](tBTA_HH_DATA* p) {
          bdaddr_copy(p->api_maintdev.bda, peer);
          p->api_maintdev.sub_event = (arg & 0x20) ? BTA_HH_RMV_DEV_SUB_EVT : BTA_HH_ADD_DEV_SUB_EVT;
          p->api_maintdev.sub_class = static_cast<UINT8>(len > 0 ? bytes[0] : 0);
          p->api_maintdev.app_id = static_cast<UINT8>(len > 1 ? bytes[1] : 0);
          p->api_maintdev.attr_mask = static_cast<UINT16>(arg);
          p->api_maintdev.dscp_info.dl_len = static_cast<UINT16>(len);
          p->api_maintdev.dscp_info.dsc_list = len != 0 ? const_cast<UINT8*>(bytes) : nullptr;
        });
        break;
      case 7:
        if (g_di_cb != nullptr) {
          tSDP_DISC_CMPL_CB* p_cb = g_di_cb;
          g_di_cb = nullptr;
          // 0x00 succeeds, 0x10 and 0x30 find no record, 0x20 fails the connection.
          p_cb((arg & 0x30) == 0 ? SDP_SUCCESS : (arg & 0x10) ? SDP_NO_RECS_MATCH : SDP_CONN_FAILED);
        }
        break;
      case 8:
        if (g_hid_sdp_cb != nullptr) {
          tHID_HOST_SDP_CALLBACK* p_cb = g_hid_sdp_cb;
          g_hid_sdp_cb = nullptr;
          // An exactly sized copy that dies with this case: reading past the descriptor, or using
          // it after the callback, touches memory outside the block or already freed.
          std::vector<UINT8> dscp(bytes, bytes + len);
          tHID_DEV_SDP_INFO info{};
          info.sub_class = static_cast<UINT8>(len > 0 ? bytes[0] : arg);
          info.ssr_max_latency = static_cast<UINT16>(arg * 7);
          info.ssr_min_tout = HID_SSR_PARAM_INVALID;
          info.dscp_info.dl_len = static_cast<UINT16>(dscp.size());
          info.dscp_info.dsc_list = dscp.empty() ? nullptr : dscp.data();
          p_cb((arg & 0x10) ? SDP_CONN_FAILED : SDP_SUCCESS, static_cast<UINT16>(arg << 2), &info);
        }
        break;
      case 9:
        Deliver(BTA_HH_API_SCPP_UPDATE_EVT, handle, [](tBTA_HH_DATA*) {});
        break;
      case 10: {
        UINT16 a = 0, b = 0;
        bta_hh_read_ssr_param(peer, &a, &b);
        bta_hh_read_lsto(peer, &a);
        break;
      }
      case 11:
        GattEvent(arg, bytes, len);
        break;
      case 12:
        DisDone(arg, bytes, len);
        break;
      case 13:
        if (g_enc_cb != nullptr) {
          tBTM_SEC_CALLBACK* p_cb = g_enc_cb;
          g_enc_cb = nullptr;
          // The status is the upper half of the argument, 0 to 15, and the peer need not be the
          // one encryption was asked for.
          p_cb(kPeers[arg & 3], BT_TRANSPORT_LE, g_enc_ref, static_cast<UINT8>(arg >> 4));
        }
        break;
      default:
        // A message of the LE side or one beyond the module's codes.
        Deliver(static_cast<UINT16>(BTA_HH_GATT_CLOSE_EVT + (arg % 12)), handle, [](tBTA_HH_DATA*) {});
        break;
    }
  }

  // The end: searches finish, connected devices report their close, the module is disabled.
  g_result = HID_SUCCESS;
  Deliver(BTA_HH_API_DISABLE_EVT, 0, [](tBTA_HH_DATA*) {});
  // One round may not do: an answer can start the next search, and closes can set off further
  // steps. p_cback going null is the sign that the disable is through; after four rounds the check
  // below gives up.
  for (int round = 0; round < 4 && bta_hh_cb.p_cback != nullptr; ++round) {
    if (g_di_cb != nullptr) {
      tSDP_DISC_CMPL_CB* p_cb = g_di_cb;
      g_di_cb = nullptr;
      p_cb(SDP_CONN_FAILED);
    }
    if (g_hid_sdp_cb != nullptr) {
      tHID_HOST_SDP_CALLBACK* p_cb = g_hid_sdp_cb;
      g_hid_sdp_cb = nullptr;
      p_cb(SDP_CONN_FAILED, 0, nullptr);
    }
    for (const tBTA_HH_DEV_CB& d : bta_hh_cb.kdev) {
      if (d.state == BTA_HH_IDLE_ST || d.state == BTA_HH_NULL_ST || d.hid_handle == BTA_HH_INVALID_HANDLE) continue;
      // Copied first, because handling the close may change the block that d refers to.
      const UINT8 h = d.hid_handle;
      if (d.is_le_device) {
        Deliver(BTA_HH_GATT_CLOSE_EVT, h, [](tBTA_HH_DATA*) {});
      } else {
        Deliver(BTA_HH_INT_CLOSE_EVT, h, [](tBTA_HH_DATA*) {});
      }
    }
    // The GATT client's deregistration ends the disable.
    if (g_gatt_cb != nullptr && bta_hh_cb.p_cback != nullptr && !bta_hh_cb.w4_disable) {
      tBTA_GATTC dereg{};
      dereg.reg_oper.client_if = bta_hh_cb.gatt_if;
      g_gatt_cb(BTA_GATTC_DEREG_EVT, &dereg);
    }
  }
  if (bta_hh_cb.p_cback != nullptr) std::abort();  // the disable never finished
  // More buffers than before means one was kept, fewer means one was released that this run did
  // not take.
  if (BuffersInUse() != before) std::abort();
  return 0;
}
