// Arbitrary L2CAP payloads, empty ones too, into the control and interrupt channels of the HID
// host or the HID device in any connection state, mixed with the sends that answer them (with the
// device's GET_REPORT size limit) and timer seconds. Every GKI buffer taken must come back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/hid/hidd_int.h"
#include "stack/hid/hidh_int.h"
#include "stack/l2cap/l2c_int.h"
#include "tests/fuzz/fuzz_stack.h"

namespace {

constexpr UINT16 kFrameOffset = 13;  // where L2CAP leaves a received payload
constexpr UINT16 kCtrlCid = 0x0040;
constexpr UINT16 kIntrCid = 0x0041;
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }
void HostCback(UINT8, const BD_ADDR, UINT8, UINT32, BT_HDR* p_buf) {
  if (p_buf != nullptr) GKI_freebuf(p_buf);
}
void DevCback(UINT8 event, UINT32, void* p_data) {
  if (event == HID_DEV_EVT_SET_REPORT || event == HID_DEV_EVT_DATA || event == HID_DEV_EVT_DATC)
    GKI_freebuf(*static_cast<BT_HDR**>(p_data));
}

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

BT_HDR* Buffer(const uint8_t* p, size_t len) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + kFrameOffset + len + 1)));
  if (p_buf == nullptr) return nullptr;
  std::memset(p_buf, 0, BT_HDR_SIZE);
  p_buf->offset = kFrameOffset;
  p_buf->len = static_cast<UINT16>(len);
  if (len != 0) std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + kFrameOffset, p, len);
  return p_buf;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzStackUp(Drop, CORVANE_WITHOUT_DEVCTL);
  l2c_init();
  L2CA_SetTraceLevel(0);
  btm_sec_init(BTM_SEC_MODE_SP);
  std::memset(&hh_cb, 0, sizeof(hh_cb));
  std::memset(&hd_cb, 0, sizeof(hd_cb));

  // Input: a mode octet (bit 0 the device, else the host; bits 1-3 the connection state; bit 4
  // connected; bit 5 congested; bits 6-7 the peer's MTU: 48, 100, 672, 700), then chunks of
  // [control][length][payload]: control bit 7 the interrupt channel; bit 0 a timer second after
  // it; bit 1 our side sends the payload back as a report; bit 6 256 more octets.
  const uint8_t mode = data[0];
  const bool device = (mode & 0x01) != 0;
  static const UINT16 kMtus[] = {48, 100, 672, 700};
  const UINT8 state = static_cast<UINT8>((mode >> 1) & 0x07);
  const UINT8 flags = static_cast<UINT8>(HID_CONN_FLAGS_ALL_CONFIGURED | ((mode & 0x20) ? HID_CONN_FLAGS_CONGESTED : 0));
  if (device) {
    HID_DevInit();
    hd_cb.trace_level = 0;
    tHID_DEV_REG_INFO reg{};
    std::memset(reg.host_addr, 0xFF, BD_ADDR_LEN);
    reg.app_cback = DevCback;
    HID_DevRegister(&reg);
    bdaddr_copy(hd_cb.host_addr, kPeer);
    hd_cb.host_known = (mode & 0x10) != 0;
    hd_cb.dev_state = (mode & 0x10) ? HIDD_DEV_CONNECTED : HIDD_DEV_NO_CONN;
    hd_cb.conn = {state, flags, 0, kCtrlCid, kIntrCid, kMtus[mode >> 6], 0};
  } else {
    HID_HostInit();
    hh_cb.trace_level = 0;
    HID_HostRegister(HostCback);
    UINT8 h = 0;
    HID_HostAddDev(kPeer, HID_NORMALLY_CONNECTABLE, &h);
    tHID_HOST_DEV_CTB& d = hh_cb.devices[h];
    d.state = (mode & 0x10) != 0;
    d.conn.conn_state = state;
    d.conn.conn_flags = flags;
    d.conn.ctrl_cid = kCtrlCid;
    d.conn.intr_cid = kIntrCid;
    d.conn.rem_mtu_size = kMtus[mode >> 6];
  }
  const tL2C_RCB* p_rcb = l2cu_find_rcb_by_psm(HID_PSM_CONTROL);
  if (p_rcb == nullptr) std::abort();
  const L2C_REG_CBACKS api = p_rcb->api;
  const UINT32 baseline = BuffersInUse();

  size_t pos = 1;
  while (pos + 2 <= size) {
    const uint8_t control = data[pos];
    const size_t len = data[pos + 1] | (control & 0x40 ? 0x100 : 0);
    pos += 2;
    const size_t take = len < size - pos ? len : size - pos;
    const UINT16 cid = (control & 0x80) ? kIntrCid : kCtrlCid;
    BT_HDR* p_buf = Buffer(data + pos, take);
    if (p_buf == nullptr) break;
    api.pL2CA_DataInd_Cb(cid, p_buf);
    if (control & 0x02) {
      BT_HDR* p_out = Buffer(data + pos, take);
      if (device) HID_DevSendData((control & 0x80) == 0, HID_PAR_REP_TYPE_INPUT, p_out);
      else HID_HostWriteDev(0, (control & 0x80) ? HID_TRANS_DATA : HID_TRANS_SET_REPORT, HID_PAR_REP_TYPE_OUTPUT, 0, 0, p_out);
    }
    pos += take;
    if (control & 0x01) btu_process_timer_evt();
  }

  btu_stop_timer(&hd_cb.conn_timer);
  btu_stop_timer(&hd_cb.idle_tle);
  for (tHID_HOST_DEV_CTB& d : hh_cb.devices) btu_stop_timer(&d.conn.timer_entry);
  while (void* p = GKI_dequeue(&btm_sec_cb.sec_pending_q)) GKI_freebuf(p);
  btm_acl_reset_paging();
  btu_hcif_flush_cmd_queue();
  if (BuffersInUse() != baseline) std::abort();
  return 0;
}
