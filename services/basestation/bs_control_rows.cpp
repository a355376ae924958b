/*
 * Serves the control pipe's device search: one function runs the blocking search and packs the
 * listed devices into fixed-size entries, the other takes a 1-based place in the same inquiry
 * database and asks for that device's version. Both go through `bs_control_calls` for the slow
 * work and hold the stack lock only while they read the database.
 */
#include "services/basestation/bs_control_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "base/trace.h"
#include "gki/gki.h"
#include "host/server_hooks.h"
#include "host/service_log.h"

tBS_CONTROL_CALLS bs_control_calls;

namespace {

BOOLEAN SearchWait(UINT8 mode) { return btui_search_devices_wait(mode, nullptr, nullptr, nullptr); }
// Reading a base station's version is the firmware module's; until it is there nothing is read.
std::string NoVersion(BOOLEAN, const BD_ADDR) { return "0"; }

// Fills the call table during static initialisation; until then its pointers are null.
struct ResetOnce {
  ResetOnce() { bs_control_calls_reset(); }
} reset_once;

}  // namespace

void bs_control_calls_reset() { bs_control_calls = {SearchWait, NoVersion}; }

void BsLocalDeviceScan(UINT8* block) {
  if (bs_control_calls.search_wait(BTUI_INQ_MODE_DUAL_GENERAL) == FALSE) {
    WriteServiceLog("BsUpdate_G1: [ERR] the device search did not end in time\n");
  }
  // The search callback fills the database on the BTU task.
  GkiStackLock stack;
  const size_t count = std::min<size_t>(btui_inq_db.count, host::kControlScanMaxEntries);
  for (size_t i = 0; i < count; ++i) {
    const tBTUI_REM_DEVICE& device = btui_inq_db.device[i];
    UINT8* entry = block + i * host::kControlScanEntryBytes;
    // Each filled entry repeats the full database count, even when that exceeds the entries that
    // fit. With no device listed nothing is written, and the zeroed block reads as count 0.
    entry[0] = btui_inq_db.count;
    char addr[host::kControlScanAddrBytes + 1];
    std::snprintf(addr, sizeof addr, "{%02x:%02x:%02x:%02x:%02x:%02x}", device.bd_addr[0],
                  device.bd_addr[1], device.bd_addr[2], device.bd_addr[3], device.bd_addr[4],
                  device.bd_addr[5]);
    std::memcpy(entry + host::kControlScanAddrOffset, addr, host::kControlScanAddrBytes);
    const size_t name_len = strnlen(device.name, sizeof device.name);
    std::memcpy(entry + host::kControlScanNameOffset, device.name,
                std::min(name_len, host::kControlScanNameBytes));
  }
}

std::string BsIndexedVersion(BOOLEAN mcu, int index) {
  BD_ADDR addr;
  char name[BTUI_NAME_FIELD_LEN + 1] = {};
  {
    // Address and name are copied out so that the lock is released before the version call, which
    // may block.
    GkiStackLock stack;
    if (index < 1 || index > btui_inq_db.count) return "0";
    const tBTUI_REM_DEVICE& device = btui_inq_db.device[index - 1];
    std::memcpy(addr, device.bd_addr, BD_ADDR_LEN);
    std::memcpy(name, device.name, sizeof device.name);
  }
  const std::string version = bs_control_calls.version_by_address(mcu, addr);
  // The address stays out of the log.
  WriteServiceLog("BsUpdate_G1: connect to the %d-st name:%s, ver: [%d]\n", index,
                  EscapeControlChars(name).c_str(), std::atoi(version.c_str()));
  return version;
}
