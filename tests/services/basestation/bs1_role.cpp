// A first-generation base station in a stack node: the application layer (device manager, device
// database in memory) with the BTA GATT server hosting the command service 0xCB00 and its
// characteristic 0xCB01 (read, write with response, client configuration 0x2902). It advertises
// its name, connectable, until --end-ms (60 s). A write stores a command record; the following
// read returns the answer to it, made from the station's table:
//
//   15 01 -> 00 15 01 'H' 'W' and the hardware version as four digits (--hw, 203)
//   15 02 -> 00 15 02 and the software version as text (--sw, "00000000000000011")
//   15 03 -> 00 15 03 and the BLE firmware version as base-100 digit bytes (--fw, hex, "010203")
//   15 04 -> 00 15 04 and the MCU firmware version as text (--mcu, "105")
//   11 00 -> 00 11 01 00 3C 01 2C (timer enabled, extend 60 s, remaining 300 s)
//   20 01 sn, 12 xx .. sn -> 00 and the group, or 81 when the serial is neither the station's
//                            (serial bytes 0 and 1 from the name's last four characters) nor
//                            FF FF FF FF
//
//   bs1 --name TEXT [--hw N] [--fw HEX] [--mcu TEXT] [--sw TEXT] [--status GG=SS,...] [--mute GG] [--mute-read GG]
//       [--drop GG] [--secure 0] [--end-ms N] [--ota-status CC=SS,...] [--ota-mute CC] [--ota-drop-at N]
//       [--end-after-ota 1]
//
// It also hosts the upgrade service (9E5D1E47-...-386F): a control point (write with response,
// notify, client configuration 0x2902) and a data characteristic (write with response). Each
// command written to the control point is answered by a 1-byte status notification, 00 unless
// --ota-status names another for that command byte; --ota-mute CC sends none for command CC;
// --ota-drop-at N ends the link when data chunk N (from 0) arrives. The data written is kept and
// its CRC-32 compared with the one VERIFY carries. --end-after-ota 1 ends the station (before
// --end-ms) at the first link loss after a VERIFY.
//
// * On every link the station asks for security (an SMP Security Request); --secure 0 does not.
// * --status GG=SS answers group GG with status SS instead (84: busy, try again).
// * --mute GG never answers a write of group GG; --mute-read GG never answers the read after one;
//   --drop GG ends the link when a write of group GG arrives.
//
// Results also: ota_cccd (the configuration values written, hex), ota_commands (each command's bytes
// in hex), ota_chunks (data writes), ota_bytes (data received), ota_crc_ok (1 when VERIFY carried the
// CRC-32 of the data received).
// Results: writes (the group and command of every record written, "1501,2001,..."), wakes_at (the
// hub time in ms of each wake record 12 02), reads (how many reads were answered), pairings
// (pairings completed), link_ups.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/dm_install.h"
#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gattc_api.h"
#include "bta/gatt/bta_gatts_api.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/smp/smp_api.h"
#include "tests/support/node/node.h"

#include <vector>

namespace {

constexpr UINT8 kMmiLinkDown = 0x0F;
constexpr UINT8 kMmiLinkUp = 0x10;
constexpr UINT8 kMmiEnabled = 0x11;
constexpr UINT8 kGeneralBonding = 4;
constexpr int kRecordLen = 20;

struct State {
  bool enabled = false;
  int link_ups = 0;
  int link_downs = 0;
  int pairings = 0;
  UINT8 server_if = 0;
  UINT16 service_id = 0;
  UINT16 char_handle = 0;
  bool started = false;
  std::string writes;
  std::string wakes_at;
  int reads = 0;
  // The upgrade service.
  UINT16 ota_service_id = 0;
  bool ota_started = false;
  int ota_chars = 0;
  UINT16 ota_cp_handle = 0;
  UINT16 ota_data_handle = 0;
  UINT16 ota_cccd_handle = 0;
  std::string ota_cccd;
  std::string ota_commands;
  int ota_chunks = 0;
  std::vector<UINT8> ota_data;
  int ota_crc_ok = -1;
};
State g_st;

// The station's table, fixed before the stack starts; the BTU task only reads it.
struct Table {
  int hw = 203;
  std::string fw = "010203";
  std::string mcu = "105";
  std::string sw = "00000000000000011";
  std::map<int, int> status;
  int mute = -1;
  int mute_read = -1;
  int drop = -1;
  bool secure = true;
  UINT8 sn0 = 0;
  UINT8 sn1 = 0;
  std::map<int, int> ota_status;
  int ota_mute = -1;
  int ota_drop_at = -1;
  bool end_after_ota = false;
};
Table g_table;
// BTU task only: the answer to the last record written, and whether to give it.
UINT8 g_answer[kRecordLen];
bool g_answer_muted = false;

node::Node& N() { return node::Current(); }

int Hex(const std::string& text, size_t at) { return std::strtol(text.substr(at, 2).c_str(), nullptr, 16); }

void OnDmMmi(BT_HDR* p_msg) {
  const UINT8 event = static_cast<UINT8>(p_msg->event & 0xFF);
  N().Signal([event] {
    if (event == kMmiEnabled) g_st.enabled = true;
    if (event == kMmiLinkUp) ++g_st.link_ups;
    if (event == kMmiLinkDown) ++g_st.link_downs;
  });
}

void OnDmEvent(const tBTAPP_DM_EVENT_REC* p_rec) {
  if (p_rec->event == BTA_DM_AUTH_CMPL_EVT && p_rec->result == 1) N().Signal([] { ++g_st.pairings; });
}

void Configure() {
  btui_cfg.dm_auth_req = kGeneralBonding;
  btui_cfg.smp_auth_req = SMP_AUTH_BOND;
  btui_cfg.smp_key_size = SMP_MAX_ENC_KEY_SIZE;
  btui_cfg.smp_init_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
  btui_cfg.smp_resp_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
}

bool SerialMatches(const UINT8* sn) {
  static const UINT8 kAll[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  if (std::memcmp(sn, kAll, 4) == 0) return true;
  return sn[0] == g_table.sn0 && sn[1] == g_table.sn1 && sn[2] == 0 && sn[3] == 0;
}

// The answer to one record, as the station's firmware gives it.
void Answer(const UINT8* record) {
  std::memset(g_answer, 0, sizeof g_answer);
  const UINT8 group = record[0];
  g_answer[1] = group;
  if (group == 0x15 && record[1] == 0x01) {
    char text[8];
    std::snprintf(text, sizeof text, "HW%04d", g_table.hw);
    g_answer[2] = 0x01;
    std::memcpy(g_answer + 3, text, 6);
  } else if (group == 0x15 && record[1] == 0x02) {
    g_answer[2] = 0x02;
    std::memcpy(g_answer + 3, g_table.sw.data(), std::min<size_t>(g_table.sw.size(), kRecordLen - 3));
  } else if (group == 0x15 && record[1] == 0x03) {
    g_answer[2] = 0x03;
    for (size_t i = 0; i + 1 < g_table.fw.size() && 3 + i / 2 < kRecordLen; i += 2) {
      g_answer[3 + i / 2] = static_cast<UINT8>(Hex(g_table.fw, i));
    }
  } else if (group == 0x15 && record[1] == 0x04) {
    g_answer[2] = 0x04;
    std::memcpy(g_answer + 3, g_table.mcu.data(), std::min<size_t>(g_table.mcu.size(), kRecordLen - 3));
  } else if (group == 0x11) {
    const UINT8 timer[] = {0x01, 0x00, 0x3C, 0x01, 0x2C};
    std::memcpy(g_answer + 2, timer, sizeof timer);
  } else if (group == 0x20) {
    g_answer[0] = SerialMatches(record + 2) ? 0x00 : 0x81;
  } else if (group == 0x12) {
    g_answer[0] = SerialMatches(record + 4) ? 0x00 : 0x81;
  }
  const auto s = g_table.status.find(group);
  if (s != g_table.status.end()) g_answer[0] = static_cast<UINT8>(s->second);
  g_answer_muted = group == g_table.mute_read;
}

void OnEncrypted(const BD_ADDR, UINT8, UINT8) {}

std::string HexOf(const UINT8* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    out += b;
  }
  return out;
}

UINT32 Crc32(const std::vector<UINT8>& data) {
  UINT32 c = 0xFFFFFFFFu;
  for (UINT8 b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

// A write to the upgrade service (BTU task); false when it is not one.
bool OtaWrite(const tBTA_GATTS_REQ& r, const tGATT_WRITE_REQ_SR& w) {
  if (w.handle == g_st.ota_cccd_handle && g_st.ota_cccd_handle != 0) {
    const std::string v = HexOf(w.value, w.len);
    N().Signal([v] { g_st.ota_cccd += (g_st.ota_cccd.empty() ? "" : ",") + v; });
    if (w.need_rsp) BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, nullptr);
    return true;
  }
  if (w.handle == g_st.ota_data_handle && g_st.ota_data_handle != 0) {
    // BTU task only.
    static int next_chunk = 0;
    const int index = next_chunk++;
    if (index == g_table.ota_drop_at) {
      BTA_DmCloseACL(r.remote_bda, FALSE, BT_TRANSPORT_LE);
      return true;
    }
    std::vector<UINT8> chunk(w.value, w.value + w.len);
    N().Signal([chunk] {
      ++g_st.ota_chunks;
      g_st.ota_data.insert(g_st.ota_data.end(), chunk.begin(), chunk.end());
    });
    if (w.need_rsp) BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, nullptr);
    return true;
  }
  if (w.handle != g_st.ota_cp_handle || g_st.ota_cp_handle == 0 || w.len == 0) return false;
  const UINT8 command = w.value[0];
  const std::string v = HexOf(w.value, w.len);
  // A new image starts with DOWNLOAD.
  if (command == 0x02) N().Signal([] { g_st.ota_data.clear(); });
  if (command == 0x03 && w.len == 5) {
    const UINT32 crc = static_cast<UINT32>(w.value[1]) | static_cast<UINT32>(w.value[2]) << 8 |
                       static_cast<UINT32>(w.value[3]) << 16 | static_cast<UINT32>(w.value[4]) << 24;
    N().Signal([crc] { g_st.ota_crc_ok = Crc32(g_st.ota_data) == crc ? 1 : 0; });
  }
  N().Signal([v] { g_st.ota_commands += (g_st.ota_commands.empty() ? "" : ",") + v; });
  if (w.need_rsp) BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, nullptr);
  if (command == g_table.ota_mute) return true;
  const auto s = g_table.ota_status.find(command);
  const UINT8 status = s != g_table.ota_status.end() ? static_cast<UINT8>(s->second) : 0;
  BTA_GATTS_HandleValueIndication(r.conn_id, g_st.ota_cp_handle, 1, &status, FALSE);
  return true;
}

void OnServer(UINT8 event, tBTA_GATTS* p) {
  switch (event) {
    case BTA_GATTS_REG_EVT: {
      const UINT8 server_if = p->reg_oper.status == 0 ? p->reg_oper.server_if : 0;
      N().Signal([server_if] { g_st.server_if = server_if; });
      return;
    }
    case BTA_GATTS_CREATE_EVT: {
      const UINT16 id = p->create.status == 0 ? p->create.service_id : 0;
      N().Signal([id] {
        if (g_st.service_id == 0) {
          g_st.service_id = id;
        } else {
          g_st.ota_service_id = id;
        }
      });
      return;
    }
    case BTA_GATTS_ADD_CHAR_EVT: {
      const UINT16 handle = p->add_result.attr_id;
      const UINT16 service = p->add_result.service_id;
      N().Signal([handle, service] {
        if (service != g_st.ota_service_id || g_st.ota_service_id == 0) {
          g_st.char_handle = handle;
        } else if (g_st.ota_chars++ == 0) {
          g_st.ota_cp_handle = handle;
        } else {
          g_st.ota_data_handle = handle;
        }
      });
      return;
    }
    case BTA_GATTS_ADD_CHAR_DESCR_EVT: {
      const UINT16 handle = p->add_result.attr_id;
      const UINT16 service = p->add_result.service_id;
      N().Signal([handle, service] {
        if (service == g_st.ota_service_id && g_st.ota_service_id != 0) g_st.ota_cccd_handle = handle;
      });
      return;
    }
    case BTA_GATTS_START_EVT:
      N().Signal([] {
        if (g_st.ota_service_id != 0) {
          g_st.ota_started = true;
        } else {
          g_st.started = true;
        }
      });
      return;
    case BTA_GATTS_CONNECT_EVT:
      // The station's server holds its link until the hub closes it (the stack's own service
      // would otherwise let the link go once it has configured the hub's Service Changed).
      BTA_GATTS_Open(p->conn.server_if, p->conn.remote_bda, TRUE, BT_TRANSPORT_LE);
      // As the station's firmware does: it asks the hub for security on every link.
      if (g_table.secure) BTA_DmSetEncryption(p->conn.remote_bda, BT_TRANSPORT_LE, OnEncrypted, BTM_BLE_SEC_ENCRYPT);
      return;
    case BTA_GATTS_WRITE_EVT: {
      const tBTA_GATTS_REQ r = p->req_data;
      const tGATT_WRITE_REQ_SR& w = r.p_data->write_req;
      if (OtaWrite(r, w)) return;
      if (w.handle != g_st.char_handle) {
        if (w.need_rsp) BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, nullptr);
        return;
      }
      UINT8 record[kRecordLen] = {};
      std::memcpy(record, w.value, w.len < kRecordLen ? w.len : kRecordLen);
      char id[5];
      std::snprintf(id, sizeof id, "%02X%02X", record[0], record[1]);
      const std::string item = id;
      const std::string at = record[0] == 0x12 && record[1] == 0x02 ? std::to_string(N().NowMs()) : "";
      N().Signal([item, at] {
        g_st.writes += (g_st.writes.empty() ? "" : ",") + item;
        if (!at.empty()) g_st.wakes_at += (g_st.wakes_at.empty() ? "" : ",") + at;
      });
      if (record[0] == g_table.drop) {
        BTA_DmCloseACL(r.remote_bda, FALSE, BT_TRANSPORT_LE);
        return;
      }
      if (record[0] == g_table.mute) return;
      Answer(record);
      if (w.need_rsp) BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, nullptr);
      return;
    }
    case BTA_GATTS_READ_EVT: {
      const tBTA_GATTS_REQ r = p->req_data;
      tGATT_ATTR_VALUE v{};
      v.handle = r.p_data->read_req.handle;
      if (v.handle == g_st.char_handle) {
        if (g_answer_muted) return;
        v.len = kRecordLen;
        std::memcpy(v.value, g_answer, kRecordLen);
        N().Signal([] { ++g_st.reads; });
      } else {
        v.len = 2;
      }
      BTA_GATTS_SendRsp(r.conn_id, r.trans_id, GATT_SUCCESS, &v);
      return;
    }
    default:
      return;
  }
}

tBT_UUID Uuid16(UINT16 v) {
  tBT_UUID u{};
  u.len = BTA_UUID_LEN_16;
  u.uu.uuid16 = v;
  return u;
}

int GroupOption(node::Node& node, const char* key) {
  return node.Has(key) ? Hex(node.Text(key), 0) : -1;
}

void SetUp(node::Node& node) {
  node.LeaveAclChangesToTheDm();
  corvane_install_app();
  corvane_install_app_devdb();
  corvane_install_app_dm();
  btui_app_ui.cfg_init = Configure;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = OnDmMmi;
  btapp_dm_event_register_cb(OnDmEvent);
  g_table.hw = static_cast<int>(node.Number("hw", 203));
  g_table.fw = node.Text("fw", "010203");
  g_table.mcu = node.Text("mcu", "105");
  g_table.sw = node.Text("sw", "00000000000000011");
  const std::string status = node.Text("status");
  for (size_t at = 0; at + 5 <= status.size(); at += 6) g_table.status[Hex(status, at)] = Hex(status, at + 3);
  g_table.mute = GroupOption(node, "mute");
  g_table.mute_read = GroupOption(node, "mute-read");
  g_table.drop = GroupOption(node, "drop");
  g_table.secure = node.Number("secure", 1) != 0;
  const std::string ota_status = node.Text("ota-status");
  for (size_t at = 0; at + 5 <= ota_status.size(); at += 6) {
    g_table.ota_status[Hex(ota_status, at)] = Hex(ota_status, at + 3);
  }
  g_table.ota_mute = GroupOption(node, "ota-mute");
  g_table.ota_drop_at = static_cast<int>(node.Number("ota-drop-at", -1));
  g_table.end_after_ota = node.Number("end-after-ota", 0) != 0;
  const std::string name = node.Text("name");
  if (name.size() == 13) {
    g_table.sn1 = static_cast<UINT8>(Hex(name, 9));
    g_table.sn0 = static_cast<UINT8>(Hex(name, 11));
  }
}

int Run(node::Node& node) {
  if (!node.Wait([] { return g_st.enabled; })) {
    node.Put("error", "no enable");
    return 1;
  }
  const tBT_UUID app = Uuid16(0xCB10), service = Uuid16(0xCB00), chr = Uuid16(0xCB01), cccd = Uuid16(0x2902);
  BTA_GATTS_AppRegister(&app, OnServer);
  if (!node.Wait([] { return g_st.server_if != 0; })) return 1;
  BTA_GATTS_CreateService(g_st.server_if, &service, 0, 4, TRUE);
  if (!node.Wait([] { return g_st.service_id != 0; })) return 1;
  BTA_GATTS_AddCharacteristic(g_st.service_id, &chr, GATT_PERM_READ | GATT_PERM_WRITE,
                              GATT_CHAR_PROP_BIT_READ | GATT_CHAR_PROP_BIT_WRITE);
  BTA_GATTS_AddCharDescriptor(g_st.service_id, GATT_PERM_READ | GATT_PERM_WRITE, &cccd);
  BTA_GATTS_StartService(g_st.service_id, GATT_TRANSPORT_LE);
  if (!node.Wait([] { return g_st.started && g_st.char_handle != 0; })) return 1;
  // The upgrade service, UUIDs least significant byte first.
  tBT_UUID ota_service{}, ota_cp{}, ota_data{};
  ota_service.len = ota_cp.len = ota_data.len = BTA_UUID_LEN_128;
  const UINT8 kService[16] = {0x6F, 0x38, 0xA1, 0x38, 0xAD, 0x82, 0x35, 0x86, 0xA0, 0x43, 0x13, 0x5C, 0x47, 0x1E, 0x5D, 0x9E};
  const UINT8 kCp[16] = {0x6B, 0x66, 0x6C, 0x08, 0x0A, 0x57, 0x8E, 0x83, 0x99, 0x4E, 0xA7, 0xF7, 0xBF, 0x50, 0xDD, 0xE3};
  const UINT8 kData[16] = {0x36, 0xFE, 0x2E, 0xE7, 0x09, 0x24, 0x4F, 0xB7, 0x91, 0x40, 0x61, 0xD9, 0x7A, 0x6C, 0xE8, 0x92};
  std::memcpy(ota_service.uu.uuid128, kService, 16);
  std::memcpy(ota_cp.uu.uuid128, kCp, 16);
  std::memcpy(ota_data.uu.uuid128, kData, 16);
  BTA_GATTS_CreateService(g_st.server_if, &ota_service, 0, 8, TRUE);
  if (!node.Wait([] { return g_st.ota_service_id != 0; })) return 1;
  BTA_GATTS_AddCharacteristic(g_st.ota_service_id, &ota_cp, GATT_PERM_READ | GATT_PERM_WRITE,
                              GATT_CHAR_PROP_BIT_WRITE | GATT_CHAR_PROP_BIT_NOTIFY);
  BTA_GATTS_AddCharDescriptor(g_st.ota_service_id, GATT_PERM_READ | GATT_PERM_WRITE, &cccd);
  BTA_GATTS_AddCharacteristic(g_st.ota_service_id, &ota_data, GATT_PERM_WRITE, GATT_CHAR_PROP_BIT_WRITE);
  BTA_GATTS_StartService(g_st.ota_service_id, GATT_TRANSPORT_LE);
  if (!node.Wait([] { return g_st.ota_started && g_st.ota_data_handle != 0 && g_st.ota_cccd_handle != 0; })) return 1;
  {
    GkiStackLock lock;
    BTM_SetLocalDeviceName(node.Text("name").c_str());
  }
  // Advertising ends with each link; it starts again once the link is gone.
  const uint64_t end_ms = static_cast<uint64_t>(node.Number("end-ms", 60000));
  for (int downs = 0;; ++downs) {
    {
      GkiStackLock lock;
      tBTM_BLE_ADV_DATA data{};
      BTM_BleWriteAdvData(BTM_BLE_AD_BIT_FLAGS | BTM_BLE_AD_BIT_DEV_NAME, &data);
      BTM_SetDiscoverability(BTM_BLE_GENERAL_DISCOVERABLE, 0, 0);
      BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0);
    }
    const uint64_t now = node.NowMs();
    if (now >= end_ms) break;
    if (!node.Wait([downs] { return g_st.link_downs > downs; }, static_cast<uint32_t>(end_ms - now))) break;
    if (g_table.end_after_ota && g_st.ota_crc_ok >= 0) break;  // the image came and the link is gone
  }
  {
    GkiStackLock lock;
    BTM_SetDiscoverability(BTM_BLE_NON_DISCOVERABLE, 0, 0);
    BTM_SetConnectability(BTM_BLE_NON_CONNECTABLE, 0, 0);
  }
  node.Settle();
  node.Put("writes", g_st.writes);
  node.Put("wakes_at", g_st.wakes_at);
  node.Put("reads", g_st.reads);
  node.Put("pairings", g_st.pairings);
  node.Put("link_ups", g_st.link_ups);
  node.Put("link_downs_seen", g_st.link_downs);
  node.Put("ota_cccd", g_st.ota_cccd);
  node.Put("ota_commands", g_st.ota_commands);
  node.Put("ota_chunks", g_st.ota_chunks);
  node.Put("ota_bytes", static_cast<long long>(g_st.ota_data.size()));
  node.Put("ota_crc_ok", g_st.ota_crc_ok);
  return 0;
}

const node::Role kBs1("bs1", Run,
                      "--name TEXT [--hw N] [--fw HEX] [--mcu TEXT] [--sw TEXT] [--status GG=SS,...] [--mute GG] [--mute-read GG] "
                      "[--drop GG] [--secure 0] [--end-ms N] [--ota-status CC=SS,...] [--ota-mute CC] [--ota-drop-at N] "
                      "[--end-after-ota 1]",
                      SetUp);

}  // namespace
