// The BTA HID host's state machine driven by arbitrary messages on a scripted HID host core and
// SDP: opens, closes, transactions, add and remove, the core's events with reports of any length
// (empty too), SDP completions with arbitrary HID records, and boot reports of any length. Every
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

tSDP_DISC_CMPL_CB* g_di_cb = nullptr;
tHID_HOST_SDP_CALLBACK* g_hid_sdp_cb = nullptr;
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
  if (g_result != HID_SUCCESS || g_next_handle >= kCoreHandles) return HID_ERR_NO_RESOURCES;
  *p_handle = g_next_handle++;
  bdaddr_copy(g_core_addr[*p_handle], addr);
  g_core_known[*p_handle] = true;
  return HID_SUCCESS;
}
tHID_STATUS ByHandle(UINT8) { return g_result; }
tHID_STATUS RemoveDev(UINT8 h) {
  if (g_result == HID_SUCCESS && h < kCoreHandles) g_core_known[h] = false;
  return g_result;
}
tHID_STATUS WriteDev(UINT8, UINT8, UINT8, UINT16, UINT8, BT_HDR* p_buf) {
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

// The application takes what it is given: reports are read byte by byte.
UINT32 g_sum = 0;
void OnHh(UINT8 event, tBTA_HH* p) {
  if (event == BTA_HH_GET_RPT_EVT && p->hs_data.rsp_data.p_rpt_data != nullptr) {
    const BT_HDR* b = p->hs_data.rsp_data.p_rpt_data;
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
  std::memset(p, 0, sizeof(*p));
  p->hdr.event = event;
  p->hdr.layer_specific = layer_specific;
  fill(p);
  bta_hh_hdl_event(&p->hdr);
  GKI_freebuf(p);
}

BT_HDR* Buffer(const uint8_t* d, size_t len) {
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
  Deliver(BTA_HH_API_ENABLE_EVT, 0, [](tBTA_HH_DATA* p) { p->api_enable.p_cback = OnHh; });

  size_t pos = 0;
  while (pos + 3 <= size) {
    const uint8_t op = data[pos];
    const uint8_t arg = data[pos + 1];
    size_t len = data[pos + 2];
    pos += 3;
    if (len > size - pos) len = size - pos;
    const uint8_t* bytes = data + pos;
    pos += len;
    // Handles: the classic ones, LE ones of every block, and some that resolve to nothing.
    const UINT8 handle = (arg & 0x80) ? static_cast<UINT8>((arg & 0x0F) << 4) : static_cast<UINT8>(arg & 0x0F);
    const BD_ADDR& peer = kPeers[arg & 3];
    g_result = (arg & 0x40) ? HID_ERR_NO_CONNECTION : HID_SUCCESS;
    switch (op % 12) {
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
        const UINT16 event = kCoreEvents[(arg >> 4) % 5];
        // The core opens only devices it knows, under their own address; the rest may come for
        // any handle.
        const UINT8 core_handle = static_cast<UINT8>(arg & 0x0F);
        const bool known = core_handle < kCoreHandles && g_core_known[core_handle];
        if (event == BTA_HH_INT_OPEN_EVT && !known) break;
        Deliver(event, core_handle, [&](tBTA_HH_DATA* p) {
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
          p_cb((arg & 0x30) == 0 ? SDP_SUCCESS : (arg & 0x10) ? SDP_NO_RECS_MATCH : SDP_CONN_FAILED);
        }
        break;
      case 8:
        if (g_hid_sdp_cb != nullptr) {
          tHID_HOST_SDP_CALLBACK* p_cb = g_hid_sdp_cb;
          g_hid_sdp_cb = nullptr;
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
      default:
        // A message of the LE side or one beyond the module's codes.
        Deliver(static_cast<UINT16>(BTA_HH_GATT_CLOSE_EVT + (arg % 12)), handle, [](tBTA_HH_DATA*) {});
        break;
    }
  }

  // The end: searches finish, connected devices report their close, the module is disabled.
  g_result = HID_SUCCESS;
  Deliver(BTA_HH_API_DISABLE_EVT, 0, [](tBTA_HH_DATA*) {});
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
      const UINT8 h = d.hid_handle;
      Deliver(BTA_HH_INT_CLOSE_EVT, h, [](tBTA_HH_DATA*) {});
    }
  }
  if (bta_hh_cb.p_cback != nullptr) std::abort();  // the disable never finished
  if (BuffersInUse() != before) std::abort();
  return 0;
}
