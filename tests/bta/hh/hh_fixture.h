// The BTA HID host on the running stack (BtaFixture) with a scripted HID host core and SDP below it:
// each call below, each call-out and each callback event is kept as a text line in one list; the
// SDP callbacks are kept for the test to fire, and the core's events are fed to bta_hh_cback.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bta/hh/bta_hh_int.h"
#include "tests/support/bta_fixture.h"

namespace hhtest {

using btatest::BtaFixture;
using Lines = std::vector<std::string>;

// The two addresses differ in their last byte alone, the byte the text lines print: "11" in a line
// means kPeer and "22" means kPeer2.
constexpr BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x07, 0x32, 0x11};
constexpr BD_ADDR kPeer2 = {0x00, 0x1B, 0xDC, 0x07, 0x32, 0x22};

// State shared by the scripted layers and the test. The fakes append to calls, keep the two SDP
// callbacks and return the *_result values; a test changes a result before the request that should
// meet it. BeforeStart puts the defaults back, so handles start at 0 again in each test.
struct Fake {
  Lines calls;
  tSDP_DISC_CMPL_CB* p_di_cb = nullptr;
  tHID_HOST_SDP_CALLBACK* p_hid_sdp_cb = nullptr;
  UINT8 next_handle = 0;
  UINT8 num_di = 0;
  tHID_STATUS write_result = HID_SUCCESS;
  tHID_STATUS open_result = HID_SUCCESS;
  tHID_STATUS close_result = HID_SUCCESS;
  tHID_STATUS add_result = HID_SUCCESS;
  BOOLEAN di_starts = TRUE;
};

// A static inside an inline function gives one instance to every source file that includes this
// header.
inline Fake& fake() {
  static Fake f;
  return f;
}

// The attribute has the compiler check the arguments against the format. It stands on a
// declaration of its own because GCC does not accept it after the parameter list of a definition.
inline std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 255 characters is cut, so byte strings of open length are added with Hex outside the
// format instead of through a %s.
inline std::string Fmt(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// The GATT fakes in hh_gatt_peer.h call this too, so classic and LE calls share one list and their
// relative order can be checked.
inline void Call(const std::string& s) { fake().calls.push_back(s); }

inline std::string Hex(const UINT8* p, UINT16 len) {
  std::string s;
  for (UINT16 i = 0; i < len; ++i) s += Fmt("%02x", p[i]);
  return s;
}

}  // namespace hhtest

#include "tests/bta/hh/hh_gatt_peer.h"

namespace hhtest {

// ----- The scripted layers ---------------------------------------------------------------------------

inline void FakeInit(void) { Call("HID_HostInit"); }
// The callback is not kept: Core calls bta_hh_cback directly.
inline tHID_STATUS FakeRegister(tHID_HOST_DEV_CALLBACK*) {
  Call("HID_HostRegister");
  return HID_SUCCESS;
}
inline tHID_STATUS FakeDeregister(void) {
  Call("HID_HostDeregister");
  return HID_SUCCESS;
}
inline tHID_STATUS FakeAddDev(const BD_ADDR, UINT16 attr_mask, UINT8* p_handle) {
  Call(Fmt("HID_HostAddDev %04x", attr_mask));
  // A refusal leaves *p_handle unwritten and uses up no handle, so the next device added still
  // gets the next number.
  if (fake().add_result != HID_SUCCESS) return fake().add_result;
  *p_handle = fake().next_handle++;
  return HID_SUCCESS;
}
inline tHID_STATUS FakeRemoveDev(UINT8 h) {
  Call(Fmt("HID_HostRemoveDev %d", h));
  return HID_SUCCESS;
}
inline tHID_STATUS FakeOpenDev(UINT8 h) {
  Call(Fmt("HID_HostOpenDev %d", h));
  return fake().open_result;
}
inline tHID_STATUS FakeCloseDev(UINT8 h) {
  Call(Fmt("HID_HostCloseDev %d", h));
  return fake().close_result;
}
// The line ends in " len N" only when a buffer came along, which tells a request without data from
// one with an empty buffer.
inline tHID_STATUS FakeWriteDev(UINT8 h, UINT8 t_type, UINT8 param, UINT16 data, UINT8 rpt_id, BT_HDR* p_buf) {
  std::string line = Fmt("HID_HostWriteDev %d %d %d %d %d", h, t_type, param, data, rpt_id);
  if (p_buf != nullptr) {
    line += Fmt(" len %d", p_buf->len);
    // The callee owns the buffer, so it is freed even when write_result reports a failure. Its
    // length has to be read before this.
    GKI_freebuf(p_buf);
  }
  Call(line);
  return fake().write_result;
}
// Returns with the search still open; its result comes when the test calls HidSdpDone.
inline tHID_STATUS FakeGetSdpRecord(const BD_ADDR, tSDP_DISCOVERY_DB*, UINT32 len, tHID_HOST_SDP_CALLBACK* p_cb) {
  Call(Fmt("HID_HostGetSDPRecord %u", len));
  fake().p_hid_sdp_cb = p_cb;
  return HID_SUCCESS;
}
inline tHID_STATUS FakeSecLevel(const char*, UINT8 sec) {
  Call(Fmt("HID_HostSetSecurityLevel %d", sec));
  return HID_SUCCESS;
}
inline UINT16 FakeDiDiscover(const BD_ADDR, tSDP_DISCOVERY_DB*, UINT32 len, tSDP_DISC_CMPL_CB* p_cb) {
  Call(Fmt("SDP_DiDiscover %u", len));
  // The refused call is already in the list, but its callback is not kept, so DiDone must not be
  // used to answer it.
  if (!fake().di_starts) return SDP_NO_RESOURCES;
  fake().p_di_cb = p_cb;
  return SDP_SUCCESS;
}
inline UINT8 FakeNumDi(tSDP_DISCOVERY_DB*) { return fake().num_di; }
inline UINT16 FakeGetDi(UINT8 idx, tSDP_DI_GET_RECORD* p_rec, tSDP_DISCOVERY_DB*) {
  std::memset(p_rec, 0, sizeof(*p_rec));
  p_rec->spec_id = SDP_DI_SPEC_ID;
  p_rec->rec.vendor = 0x1234;
  // The product tells which record was read: index 0 gives 0x5600, index 1 gives 0x5601.
  p_rec->rec.product = static_cast<UINT16>(0x5600 + idx);
  p_rec->rec.version = 0x0101;
  return SDP_SUCCESS;
}

// ----- The application: its callback and the call-outs ---------------------------------------------

inline void OnHh(UINT8 event, tBTA_HH* p) {
  // Everything is turned into text during the callback, so no pointer from the event is kept after
  // it returns.
  switch (event) {
    case BTA_HH_ENABLE_EVT: Call(Fmt("ENABLE_EVT %d", p->status)); break;
    case BTA_HH_DISABLE_EVT: Call(Fmt("DISABLE_EVT %d", p->status)); break;
    case BTA_HH_OPEN_EVT:
      Call(Fmt("OPEN_EVT %02x %d %d le %d", p->conn.bda[5], p->conn.status, p->conn.handle, p->conn.le_hid) +
           (p->conn.le_hid ? Fmt(" scps %d", p->conn.scps_supported) : ""));
      break;
    case BTA_HH_GET_RPT_EVT: {
      const BT_HDR* b = p->hs_data.rsp_data.p_rpt_data;
      // A null buffer adds nothing, while an empty one still adds the space: "GET_RPT_EVT 0 0"
      // against "GET_RPT_EVT 0 0 ".
      Call(Fmt("GET_RPT_EVT %d %d", p->hs_data.status, p->hs_data.handle) +
           (b != nullptr ? " " + Hex(reinterpret_cast<const UINT8*>(b + 1) + b->offset, b->len) : ""));
      break;
    }
    case BTA_HH_GET_PROTO_EVT:
      Call(Fmt("GET_PROTO_EVT %d %d mode %d", p->hs_data.status, p->hs_data.handle, p->hs_data.rsp_data.proto_mode));
      break;
    case BTA_HH_GET_IDLE_EVT:
      Call(Fmt("GET_IDLE_EVT %d %d idle %d", p->hs_data.status, p->hs_data.handle, p->hs_data.rsp_data.idle_rate));
      break;
    case BTA_HH_GET_DSCP_EVT:
      Call(Fmt("GET_DSCP_EVT %04x %04x %04x ", p->dscp_info.vendor_id, p->dscp_info.product_id,
               p->dscp_info.version) +
           Hex(p->dscp_info.dsc_list, p->dscp_info.dl_len));
      break;
    case BTA_HH_ADD_DEV_EVT:
    case BTA_HH_RMV_DEV_EVT:
      Call(Fmt("%s %02x %d %d", event == BTA_HH_ADD_DEV_EVT ? "ADD_DEV_EVT" : "RMV_DEV_EVT", p->dev_info.bda[5],
               p->dev_info.status, p->dev_info.handle));
      break;
    default:
      // Read through dev_status, so an event that carries another member of tBTA_HH needs a case
      // of its own.
      Call(Fmt("EVT %d %d %d", event, p->dev_status.status, p->dev_status.handle));
      break;
  }
}

inline void CoData(UINT8 h, UINT8* p, UINT16 len, UINT8 mode, UINT8 sub_class, UINT8 ctry, const BD_ADDR, UINT8 app) {
  Call(Fmt("co_data %d mode %d sub %02x ctry %d app %d ", h, mode, sub_class, ctry, app) + Hex(p, len));
}
inline void CoOpened(UINT8 h, UINT8 sub_class, UINT16 attr_mask, UINT8 app, const BD_ADDR) {
  Call(Fmt("co_dev_opened %d %02x %04x %d", h, sub_class, attr_mask, app));
}
inline void CoClosed(UINT8 h, UINT8 app) { Call(Fmt("co_dev_closed %d %d", h, app)); }

// Drives BTA from both ends: App makes the application's requests, while Gatt, Core, DiDone,
// HidSdpDone and DisDone deliver on the BTU task what the layers below would report. A test
// alternates the two and compares Take() with the lines it expects. The SDP and Device Information
// answers need the matching search or read to have been started, since they call the callback it
// left.
class HhFixture : public BtaFixture {
 protected:
  void BeforeStart() override {
    fake() = Fake{};
    std::memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));  // the last test's GKI buffers went with its GKI
    // Filled by position: the order must stay that of the struct's members.
    bta_hh_lower = {FakeInit,      FakeRegister,  FakeDeregister, FakeAddDev,       FakeRemoveDev,
                    FakeOpenDev,   FakeCloseDev,  FakeWriteDev,   FakeGetSdpRecord, FakeSecLevel,
                    FakeDiDiscover, FakeNumDi,    FakeGetDi};
    bta_hh_co.bta_hh_co_data = CoData;
    bta_hh_co.bta_hh_co_dev_opened = CoOpened;
    bta_hh_co.bta_hh_co_dev_closed = CoClosed;
    // Also clears the peer database, the pending operations and the statuses set by the last test.
    InstallLeFake();
  }
  void SetUp() override {
    BtaFixture::SetUp();
    Enable();
    // Take empties the list too, so a test starts with none of the enabling lines. The UUID prints
    // as 14 characters and then its last two bytes as numbers, hence "00" after the name.
    EXPECT_EQ(Take(), (Lines{"HID_HostInit", "HID_HostSetSecurityLevel 0", "HID_HostRegister",
                             "GATTC_AppRegister BTA HH OVER LE 00 len 16", "ENABLE_EVT 0"}));
  }
  void TearDown() override {
    // Disabling comes first, while the fakes are still installed to receive the calls it makes;
    // the real functions are put back only after the deregistration is answered.
    App([] { BTA_HhDisable(); });
    Gatt(BTA_GATTC_DEREG_EVT, [](tBTA_GATTC& d) { d.reg_oper.client_if = kClientIf; });
    bta_hh_lower_reset();
    bta_hh_le_lower_reset();
    bta_hh_co_reset();
    BtaFixture::TearDown();
  }

  static constexpr UINT8 kClientIf = 4;
  // AnswerOne writes the same value as a literal, so change both together. FakeClose prints it in
  // decimal: "GATTC_Close 259".
  static constexpr UINT16 kConnId = 0x0103;

  // BTA_HhEnable, and the GATT client's answer to the registration.
  void Enable(UINT8 reg_status = BTA_GATT_OK) {
    App([] { BTA_HhEnable(0, OnHh); });
    Gatt(BTA_GATTC_REG_EVT, [=](tBTA_GATTC& d) {
      d.reg_oper.status = reg_status;
      d.reg_oper.client_if = kClientIf;
    });
  }
  // The GATT client reports `event` with the data `fill` sets.
  void Gatt(UINT8 event, const std::function<void(tBTA_GATTC&)>& fill) {
    InBtu([=] {
      // Without a registered callback the event is silently dropped.
      if (le().p_gatt_cb == nullptr) return;
      // Zeroed first, so whatever `fill` leaves alone reads as 0.
      tBTA_GATTC d{};
      fill(d);
      le().p_gatt_cb(event, &d);
    });
    Settle();
  }
  // The peer answers every read and write, including those its answers start.
  void Answer() {
    // Checked again after each settled answer, because an answer can queue further operations;
    // they are answered oldest first.
    while (!le().pending.empty()) {
      InBtu([] { AnswerOne(); });
      Settle();
    }
  }
  void GattOpen(UINT8 status = BTA_GATT_OK, const BD_ADDR addr = kPeer) {
    // BD_ADDR is an array, so the parameter is only a pointer; the local array is what [=] copies
    // into the closure.
    BD_ADDR a;
    bdaddr_copy(a, addr);
    Gatt(BTA_GATTC_OPEN_EVT, [=](tBTA_GATTC& d) {
      d.open.status = status;
      d.open.conn_id = kConnId;
      d.open.client_if = kClientIf;
      bdaddr_copy(d.open.remote_bda, a);
      d.open.transport = BTA_GATT_TRANSPORT_LE;
    });
  }
  void GattClose(UINT16 reason, const BD_ADDR addr = kPeer) {
    BD_ADDR a;
    bdaddr_copy(a, addr);
    Gatt(BTA_GATTC_CLOSE_EVT, [=](tBTA_GATTC& d) {
      d.close.conn_id = kConnId;
      d.close.client_if = kClientIf;
      bdaddr_copy(d.close.remote_bda, a);
      d.close.reason = reason;
    });
  }
  // The services the search found (a 16-bit UUID each), then its end.
  void SearchDone(const std::vector<UINT16>& services, UINT8 status = BTA_GATT_OK) {
    // One event per service, with instance 0 as in HidDeviceDb: {0x1812, 0x1813} gives two results
    // and then the completion.
    for (UINT16 uuid : services)
      Gatt(BTA_GATTC_SEARCH_RES_EVT, [=](tBTA_GATTC& d) {
        d.srvc_res.conn_id = kConnId;
        d.srvc_res.service_uuid.id.uuid.len = 2;
        d.srvc_res.service_uuid.id.uuid.uu.uuid16 = uuid;
        d.srvc_res.service_uuid.is_primary = TRUE;
      });
    Gatt(BTA_GATTC_SEARCH_CMPL_EVT, [=](tBTA_GATTC& d) {
      d.search_cmpl.conn_id = kConnId;
      d.search_cmpl.status = status;
    });
  }
  // Device Information's read ends, with the PnP ID when `pnp`.
  void DisDone(bool pnp) {
    InBtu([=] {
      tDIS_VALUE v{};
      // Without the PnP ID the mask stays 0, though the read itself still completes.
      if (pnp) {
        v.attr_mask = DIS_ATTR_PNP_ID_BIT;
        v.pnp_id = {0x0A5C, 0x4502, 0x0103, 1};
      }
      le().p_dis_cb(kPeer, &v);
    });
    Settle();
  }
  // `inst` picks between characteristics of one UUID: in HidDeviceDb, 0x2A4D instance 0 is the
  // input Report and instance 1 the output Report. The value must fit the event's own array, as
  // nothing here cuts it.
  void Notify(UINT16 srvc, UINT16 uuid, UINT8 inst, const Bytes& value) {
    Gatt(BTA_GATTC_NOTIF_EVT, [=](tBTA_GATTC& d) {
      d.notify.conn_id = kConnId;
      bdaddr_copy(d.notify.bda, kPeer);
      d.notify.char_id.srvc_id.id.uuid.len = 2;
      d.notify.char_id.srvc_id.id.uuid.uu.uuid16 = srvc;
      d.notify.char_id.srvc_id.is_primary = TRUE;
      d.notify.char_id.char_id.uuid.len = 2;
      d.notify.char_id.char_id.uuid.uu.uuid16 = uuid;
      d.notify.char_id.char_id.inst_id = inst;
      d.notify.len = static_cast<UINT16>(value.size());
      if (!value.empty()) std::memcpy(d.notify.value, value.data(), value.size());
      d.notify.is_notify = TRUE;
    });
  }

  // Hands over the lines since the last Take and leaves the list empty.
  Lines Take() {
    Lines out;
    out.swap(fake().calls);
    return out;
  }
  void App(const std::function<void()>& fn) {
    OnApp(fn);
    Settle();
  }
  // The core reports `event` for `handle`, with a buffer of `bytes` for the data events.
  void Core(UINT8 handle, UINT8 event, UINT32 data, const std::vector<UINT8>& bytes = {},
            const BD_ADDR addr = kPeer) {
    const bool has_buf = event == HID_HDEV_EVT_INTR_DATA || event == HID_HDEV_EVT_CTRL_DATA ||
                         event == HID_HDEV_EVT_INTR_DATC || event == HID_HDEV_EVT_CTRL_DATC;
    BD_ADDR a;
    bdaddr_copy(a, addr);
    InBtu([=] {
      BT_HDR* p_buf = nullptr;
      if (has_buf) {
        // One byte more than the data, for the skipped header: 3 bytes of data give offset 1 and
        // len 3. The buffer goes to bta_hh_cback and is not freed here.
        p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 1 + bytes.size())));
        p_buf->offset = 1;  // the header byte the core has read
        p_buf->len = static_cast<UINT16>(bytes.size());
        if (!bytes.empty()) std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + 1, bytes.data(), bytes.size());
      }
      bta_hh_cback(handle, a, event, data, p_buf);
    });
  }
  void DiDone(UINT16 result) {
    InBtu([=] { fake().p_di_cb(result); });
  }
  // The HID record of the peer: sub class, attribute mask and descriptor.
  void HidSdpDone(UINT16 result, UINT8 sub_class = 0x80, UINT16 attr_mask = 0x0001,
                  std::vector<UINT8> dscp = {0x05, 0x01, 0x09, 0x06}) {
    // The closure owns the descriptor bytes, and `mutable` makes them writable as dsc_list needs.
    // They last only for the callback, so the receiver has to copy them.
    InBtu([=]() mutable {
      tHID_DEV_SDP_INFO info{};
      info.sub_class = sub_class;
      info.ctry_code = 33;
      info.ssr_max_latency = HID_SSR_PARAM_INVALID;
      info.ssr_min_tout = HID_SSR_PARAM_INVALID;
      info.dscp_info.dl_len = static_cast<UINT16>(dscp.size());
      info.dscp_info.dsc_list = dscp.data();
      fake().p_hid_sdp_cb(result, attr_mask, &info);
    });
  }
  // An open of kPeer (mode, security) through both SDP searches to the core's open; its lines taken.
  // The handle the core gave.
  UINT8 OpenConnected(UINT8 mode = BTA_HH_PROTO_RPT_MODE, UINT8 sec = 0) {
    // Read ahead of the open because FakeAddDev gives out this number and then counts up. It is
    // right only if the open adds the device and add_result is HID_SUCCESS.
    const UINT8 handle = fake().next_handle;
    App([=] { BTA_HhOpen(kPeer, mode, sec); });
    DiDone(SDP_SUCCESS);
    HidSdpDone(SDP_SUCCESS);
    Core(handle, HID_HDEV_EVT_OPEN, 0);
    Take();
    return handle;
  }
};

}  // namespace hhtest
