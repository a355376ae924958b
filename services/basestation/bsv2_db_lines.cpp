/*
 * Turns the GATT database table into the text lines that answer SERVICES, CHARS and DESCS, and
 * turns incoming notifications into report lines. Each executor takes its own copy of the recorded
 * table, passes it to a listing function that walks it once and collects lines, then has Write
 * send them with a closing result line. The listing functions touch no shared state, so they
 * depend only on their arguments. The range walks stop at the first index above the end, so
 * entries must be in ascending index order.
 */
#include "services/basestation/bsv2_db_lines.h"

#include <cstdio>
#include <cstring>

#include "host/bsv2_queue.h"
#include "services/basestation/bsv2_lines.h"
#include "services/basestation/gatt_ids.h"

namespace {

constexpr int kTableMax = 256;
constexpr int kUuid16 = 2;
constexpr int kUuid32 = 4;
constexpr int kUuid128 = 16;

std::string Prefix(int width) {
  switch (width) {
    case kUuid16: return "UUID16:";
    case kUuid32: return "UUID32:";
    case kUuid128: return "UUID128:";
    default: return "";
  }
}

// " <uuid text> HANDLE:<first>" or "...:<first>-<last>"; nothing for an inverted range.
void ReportUuid(std::vector<std::string>& lines, const std::string& uuid_text, int first, int last) {
  // An inverted range is only logged, so the listing goes on without that line and the command
  // still ends with its result line.
  if (last < first) {
    host::Bsv2Log("%s invalid start(%d) end(%d) handle", "ReportUuid", first, last);
    return;
  }
  // Only the low 16 bits of a handle are printed, as four digits each. Entries 3 to 18 give
  // "0003-0012", nine characters and the terminator, which fit the buffer; a single entry 3 gives
  // "0003".
  char handles[16];
  if (first == last) {
    std::snprintf(handles, sizeof handles, "%04X", first & 0xFFFF);
  } else {
    std::snprintf(handles, sizeof handles, "%04X-%04X", first & 0xFFFF, last & 0xFFFF);
  }
  lines.push_back(" " + uuid_text + " HANDLE:" + handles);
}

// Limits a walk to the table size whatever count the caller passes; 300 becomes 256. A negative
// count passes through and makes the loops end before their first step.
int Walked(int count) { return count < kTableMax ? count : kTableMax; }

// The table the last CONNECT recorded.
std::vector<Bsv2GattDbEntry> Table() {
  // The copy is local to the caller, so the pointers and entry references used during a walk stay
  // valid until the caller returns. A negative count from the copy is treated as an empty table.
  std::vector<Bsv2GattDbEntry> table(kTableMax);
  const int n = Bsv2GattDbCopy(table.data(), kTableMax);
  table.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return table;
}

// Each line is a separate report, so a line from another thread, such as a notification, can land
// between two of them. The result line comes last and is written even when nothing was found: an
// empty listing is a success.
void Write(const std::string& tag, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) Bsv2Report(std::string(BSV2_FRAME) + tag + line);
  Bsv2Report(std::string(BSV2_FRAME) + tag + Bsv2RetText(BSV2_RET_OK));
}


constexpr UINT16 kValueShownMax = 256;

}  // namespace

std::string Bsv2UuidValue(const tBT_UUID& uuid) {
  char text[40] = {};
  if (uuid.len == kUuid16) {
    std::snprintf(text, sizeof text, "%04X", uuid.uu.uuid16);
  } else if (uuid.len == kUuid32) {
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(uuid.uu.uuid32));
  } else if (uuid.len == kUuid128) {
    // The 16 bytes are stored least significant first, so they are read from index 15 down to 0.
    // Each step writes two digits and a terminator that the next step overwrites, ending at 32
    // digits. A UUID of another length leaves the text empty.
    for (int i = 0; i < kUuid128; ++i) std::snprintf(text + 2 * i, 3, "%02X", uuid.uu.uuid128[kUuid128 - 1 - i]);
  }
  return text;
}

std::string Bsv2UuidText(const tBT_UUID& uuid) { return Prefix(uuid.len) + Bsv2UuidValue(uuid); }

const tBT_UUID& Bsv2EntryUuid(const Bsv2GattDbEntry& entry) {
  if (entry.kind == BSV2_DB_CHAR) return entry.char_id.char_id.uuid;
  if (entry.kind == BSV2_DB_DESCR) return entry.descr_id.descr_id.uuid;
  return entry.srvc_id.id.uuid;
}

// Keeps one service open while walking: the next service entry, or the end of the walk, closes it
// and writes its line. With services at 0 and 3 and five entries, the range 0 to 4 gives
// "0000-0002" and "0003-0004".
std::vector<std::string> Bsv2ListServices(const Bsv2GattDbEntry* table, int count, uint32_t start, uint32_t end) {
  std::vector<std::string> lines;
  bool open = false;
  int first = 0, last = 0;
  std::string open_text;
  for (int i = 0; i < Walked(count); ++i) {
    const Bsv2GattDbEntry& e = table[i];
    // The sign is tested before the cast, because a negative index would turn into a huge unsigned
    // value and pass as being above the start.
    if (e.index < 0 || static_cast<uint32_t>(e.index) < start) continue;
    if (static_cast<uint32_t>(e.index) > end) break;
    if (e.kind == BSV2_DB_SERVICE) {
      if (open) ReportUuid(lines, open_text, first, last);
      open = true;
      open_text = Bsv2UuidText(Bsv2EntryUuid(e));
      first = e.index;
    }
    // Moves on for entries before the first service in the range too, but those are not reported,
    // since no service is open yet. A start of 1 in a service that begins at 0 therefore leaves
    // that service out, and an end inside a service cuts its range there.
    last = e.index;
  }
  if (open) ReportUuid(lines, open_text, first, last);
  return lines;
}

std::vector<std::string> Bsv2ListEntries(const Bsv2GattDbEntry* table, int count, int kind, uint32_t start,
                                         uint32_t end) {
  std::vector<std::string> lines;
  for (int i = 0; i < Walked(count); ++i) {
    const Bsv2GattDbEntry& e = table[i];
    if (e.index < 0 || static_cast<uint32_t>(e.index) < start) continue;
    if (static_cast<uint32_t>(e.index) > end) break;
    // One entry is one handle, so first and last are equal and the short form without a dash is
    // written.
    if (e.kind == kind) ReportUuid(lines, Bsv2UuidText(Bsv2EntryUuid(e)), e.index, e.index);
  }
  return lines;
}

std::vector<std::string> Bsv2ListServicesByUuid(const Bsv2GattDbEntry* table, int count, int width,
                                                const std::string& uuid) {
  std::vector<std::string> lines;
  bool matched = false;
  int first = 0, last = 0;
  for (int i = 0; i < Walked(count); ++i) {
    const Bsv2GattDbEntry& e = table[i];
    if (!matched) {
      const tBT_UUID& u = Bsv2EntryUuid(e);
      // The length is compared as well as the text, so a 16-bit 180F does not match a 32-bit
      // 0000180F. The requested text comes from the command line unchecked; one that matches
      // nothing simply yields no line.
      if (e.kind == BSV2_DB_SERVICE && u.len == width && Bsv2UuidValue(u) == uuid) {
        host::Bsv2Log("Target service UUID matched");
        matched = true;
        first = last = e.index;
      }
      continue;
    }
    // The next service ends the range of the matched one, and the walk with it, so a second
    // service with the same UUID is not listed.
    if (e.kind == BSV2_DB_SERVICE) break;
    last = e.index;
  }
  if (matched) ReportUuid(lines, Prefix(width) + uuid, first, last);
  return lines;
}

std::vector<std::string> Bsv2ListEntriesByUuid(const Bsv2GattDbEntry* table, int count, int kind, int width,
                                               const std::string& uuid) {
  std::vector<std::string> lines;
  for (int i = 0; i < Walked(count); ++i) {
    const Bsv2GattDbEntry& e = table[i];
    const tBT_UUID& u = Bsv2EntryUuid(e);
    // Unlike the service search, this goes on after a match, since the same UUID can occur under
    // several services; each occurrence gets its own line.
    if (e.kind != kind || u.len != width || Bsv2UuidValue(u) != uuid) continue;
    host::Bsv2Log(kind == BSV2_DB_CHAR ? "Target chars UUID matched" : "Target descs UUID matched");
    ReportUuid(lines, Prefix(width) + uuid, e.index, e.index);
  }
  return lines;
}

std::string Bsv2NotificationLine(const Bsv2GattDbEntry* table, int count, UINT16 conn_id,
                                 const tBTA_GATTC_CHAR_ID& char_id, const UINT8* value, UINT16 len) {
  // Only the first entry's connection is compared, so the table is taken to belong to a single
  // connection. The count is tested first because an empty table has no entry 0 to read.
  if (count <= 0 || table[0].conn_id != conn_id) return "";
  for (int i = 0; i < Walked(count); ++i) {
    const Bsv2GattDbEntry& e = table[i];
    // Both the service and the characteristic id must agree, because the same characteristic UUID
    // may appear in more than one service.
    if (e.kind != BSV2_DB_CHAR || !BsSameService(e.char_id.srvc_id, char_id.srvc_id) ||
        !BsSameId(e.char_id.char_id, char_id.char_id)) {
      continue;
    }
    host::Bsv2Log("Bsv2NotiCmplCb Handle: %d, len = %d", e.index, len);
    char head[32];
    std::snprintf(head, sizeof head, "%s0000 HANDLE:%04X ", BSV2_FRAME, e.index & 0xFFFF);
    std::string line = head;
    // Cuts the value at 256 bytes, that is 512 hex digits; longer values are shortened without a
    // mark in the line.
    const UINT16 shown = len < kValueShownMax ? len : kValueShownMax;
    for (UINT16 b = 0; b < shown; ++b) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", value[b]);
      line += hex;
    }
    return line;
  }
  return "";
}

void Bsv2NotiCmplCb(tBTA_GATTC* p_data) {
  if (p_data == nullptr) return;
  const tBTA_GATTC_NOTIFY& n = p_data->notify;
  // The reported length is held to the size of the value array, so the hex loop cannot read beyond
  // it.
  const UINT16 len = n.len < sizeof n.value ? n.len : static_cast<UINT16>(sizeof n.value);
  // Copies the table again for each notification, so the handle in the line follows the table as
  // it is at that moment. An empty line means no match, and nothing is reported.
  const std::vector<Bsv2GattDbEntry> t = Table();
  const std::string line = Bsv2NotificationLine(t.data(), static_cast<int>(t.size()), n.conn_id, n.char_id, n.value, len);
  if (!line.empty()) Bsv2Report(line);
}

void ProcessLhbServicesCmd(uint32_t start, uint32_t end, const std::string& tag) {
  const std::vector<Bsv2GattDbEntry> t = Table();
  Write(tag, Bsv2ListServices(t.data(), static_cast<int>(t.size()), start, end));
}
void ProcessLhbCharsCmd(uint32_t start, uint32_t end, const std::string& tag) {
  const std::vector<Bsv2GattDbEntry> t = Table();
  Write(tag, Bsv2ListEntries(t.data(), static_cast<int>(t.size()), BSV2_DB_CHAR, start, end));
}
void ProcessLhbDescsCmd(uint32_t start, uint32_t end, const std::string& tag) {
  const std::vector<Bsv2GattDbEntry> t = Table();
  Write(tag, Bsv2ListEntries(t.data(), static_cast<int>(t.size()), BSV2_DB_DESCR, start, end));
}
void ProcessLhbServicesUuidCmd(int width, const std::string& tag, const std::string& uuid) {
  const std::vector<Bsv2GattDbEntry> t = Table();
  Write(tag, Bsv2ListServicesByUuid(t.data(), static_cast<int>(t.size()), width, uuid));
}
void ProcessLhbCharsUuidCmd(int width, const std::string& tag, const std::string& uuid) {
  const std::vector<Bsv2GattDbEntry> t = Table();
  Write(tag, Bsv2ListEntriesByUuid(t.data(), static_cast<int>(t.size()), BSV2_DB_CHAR, width, uuid));
}
void ProcessLhbDescsUuidCmd(int width, const std::string& tag, const std::string& uuid) {
  const std::vector<Bsv2GattDbEntry> t = Table();
  Write(tag, Bsv2ListEntriesByUuid(t.data(), static_cast<int>(t.size()), BSV2_DB_DESCR, width, uuid));
}

// Sets just the listing entries; the remaining members keep whatever a fresh Bsv2Executors holds.
void Bsv2RegisterListingExecutors() {
  host::Bsv2Executors e;
  e.ProcessLhbServicesCmd = ProcessLhbServicesCmd;
  e.ProcessLhbServicesUuidCmd = ProcessLhbServicesUuidCmd;
  e.ProcessLhbCharsCmd = ProcessLhbCharsCmd;
  e.ProcessLhbCharsUuidCmd = ProcessLhbCharsUuidCmd;
  e.ProcessLhbDescsCmd = ProcessLhbDescsCmd;
  e.ProcessLhbDescsUuidCmd = ProcessLhbDescsUuidCmd;
  host::RegisterBsv2Executors(e);
}
