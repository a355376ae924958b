// The definition databases: loading, name lists, look-ups, the three process-wide databases with
// their load before the entry point, and the report seam.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/trace.h"
#include "os/sync.h"
#include "stack/trace/trace_defs.h"

namespace {

// Fills and searches the definition databases that drive the trace decoder. TraceDefsReload clears
// each database, sets its path and calls LoadDefinitionDatabase, which parses the file and adds
// the name lists chosen by the file name; FindDefCommand and FindDefEvent then search the loaded
// lists. A static object runs the first load before the entry point. Errors go through
// ReportDefinitionError, which keeps the first one until SetDefinitionErrorWriter installs a
// writer. The report state is guarded by a mutex, the databases are not.
constexpr const char* kHciStatusNames[] = {
    "Success",
    "Unknown HCI Command",
    "Unknown Connection Identifier",
    "Hardware Failure",
    "Page Timeout",
    "Authentication Failure",
    "PIN Missing",
    "Memory Capacity Exceeded",
    "Connection Timeout",
    "Connection Limit Exceeded",
    "Synchronous Connection Limit To A Device Exceeded",
    "ACL connection already exists",
    "Command Disallowed",
    "Connection Rejected due to Limited Resources",
    "Connection Rejected Due To Security Reasons",
    "Connection Rejected due to Unacceptable BD_ADDR",
    "Connection Accept Timeout Exceeded",
    "Unsupported Feature or Parameter Value",
    "Invalid HCI Command Parameters",
    "Remote User Terminated Connection",
    "Remote Device Terminated Connection due to Low Resources",
    "Remote Device Terminated Connection due to Power Off",
    "Connection Terminated by Local Host",
    "Repeated Attempts",
    "Pairing Not Allowed",
    "Unknown LMP PDU",
    "Unsupported Remote Feature",
    "SCO Offset Rejected",
    "SCO Interval Rejected",
    "SCO Air Mode Rejected",
    "Invalid LMP Parameters",
    "Unspecified Error",
    "Unsupported LMP Parameter Value",
    "Role Change Not Allowed",
    "LMP Response Timeout",
    "LMP Error Transaction Collision",
    "LMP PDU Not Allowed",
    "Encryption Mode Not Acceptable",
    "Link Key Can Not be Changed",
    "Requested QoS Is Not Supported",
    "Instant Passed",
    "Pairing With Unit Key Not Supported",
    "Different Transaction Collision",
    "Insufficient Resources To Accept Scatter Mode Request",
    "QoS Unacceptable Parameter",
    "QoS Rejected",
    "Channel Classification Not Supported",
    "Insufficient Security",
    "Parameter Out Of Mandatory Range",
    "Scatter Mode No Longer Required",
    "Role Switch Pending",
    "Scatter Mode Parameter Change Pending",
    "Reserved Slot Violation",
    "Role Switch Failed",
    "Extended Inquiry Response Too Large",
    "Simple Pairing Not Supported by Host",
};
// The position in the table is the status code, for example 0x08 for "Connection Timeout". The
// check catches a missing entry or a lost comma, which would join two strings, but not two entries
// in the wrong order.
static_assert(sizeof kHciStatusNames / sizeof kHciStatusNames[0] == 0x38, "status names 0x00 to 0x37");

// The name passed in must be 10 characters long, as "HCIDef.txt" and "LMPDef.txt" are. The
// comparison is case-sensitive, and "DiagDef.txt" matches neither, so that database gets no extra
// names.
bool PathEndsWith(const std::string& path, const char* name) {
  // Compared over the last 10 characters; a shorter path matches neither name list.
  return path.size() >= 10 && path.compare(path.size() - 10, 10, name) == 0;
}

// Appends to both lists, so running it twice without ClearDefinitionDatabase in between would
// double the names.
void BuildHciErrorNames(HCIDefDatabase_t& db) {
  for (uint32_t v = 0; v < sizeof kHciStatusNames / sizeof kHciStatusNames[0]; ++v) {
    db.status_names.push_back({kHciStatusNames[v], v});
  }
  // Gives opcode 0 a name; without it the decoder would end with DEF_DEC_NO_NAME on an opcode
  // field that holds 0.
  db.opcode_names.insert(db.opcode_names.begin(), HCIDefNamedValue_t{"NOP", 0});
  for (const auto& command : db.commands) db.opcode_names.push_back({command->name, command->opcode});
}

// LMP messages are stored as events, so their codes serve as the opcode names that the decoder
// looks up for LMP opcode fields.
void BuildLmpNames(HCIDefDatabase_t& db) {
  for (const auto& event : db.events) db.opcode_names.push_back({event->name, event->code});
}

// The list must be in ascending order of its 16-bit keys, or entries are missed. Returns a pointer
// into the list, which stays good until the database is cleared, or null.
template <typename Entry, typename Key>
const Entry* BinarySearch(const std::vector<std::unique_ptr<Entry>>& list, uint32_t wanted, Key key) {
  // Only the low 16 bits count on both sides, so 0x1FC01 finds the entry for 0xFC01.
  const uint16_t k = static_cast<uint16_t>(wanted);
  size_t low = 0;
  size_t high = list.size();  // one past the last candidate
  // For keys 1, 3, 5 and a wanted 5, mid is 1 and low moves to 2, then mid is 2 and matches. The
  // range shrinks on every pass, and an empty list never enters the loop.
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const uint16_t at = static_cast<uint16_t>(key(*list[mid]));
    if (at == k) return list[mid].get();
    if (at > k) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return nullptr;
}

// ---- the report seam ----

os::Mutex g_report_mu;
DefinitionErrorWriter g_writer = nullptr;
bool g_kept = false;
std::string g_kept_title;
std::string g_kept_text;

}  // namespace

// With a writer set, the error goes there alone. Otherwise it goes to the trace and stderr, and
// the first one is also kept for a writer installed later.
void ReportDefinitionError(const char* title, const char* text) {
  DefinitionErrorWriter writer;
  {
    std::lock_guard<os::Mutex> lock(g_report_mu);
    writer = g_writer;
    if (writer == nullptr && !g_kept) {
      g_kept = true;
      g_kept_title = title;
      g_kept_text = text;
    }
  }
  // Called outside the lock, so a writer may itself report an error or change the writer without
  // blocking on g_report_mu.
  if (writer != nullptr) {
    writer(title, text);
    return;
  }
  // No window: a service has no desktop and nobody to press a button before the entry point.
  TraceMsg(0, "%s: %s", title, text);
  std::fprintf(stderr, "%s: %s", title, text);
}

// Hands a kept error to the new writer once, again after the lock is released. Passing null
// removes the writer and leaves a kept error in place.
void SetDefinitionErrorWriter(DefinitionErrorWriter writer) {
  bool deliver = false;
  std::string title;
  std::string text;
  {
    std::lock_guard<os::Mutex> lock(g_report_mu);
    g_writer = writer;
    if (writer != nullptr && g_kept) {
      deliver = true;
      title.swap(g_kept_title);
      text.swap(g_kept_text);
      g_kept = false;
    }
  }
  if (deliver) writer(title.c_str(), text.c_str());
}

// Forgets the kept error, so the next one can be kept; the installed writer stays.
void ResetDefinitionErrorReports() {
  std::lock_guard<os::Mutex> lock(g_report_mu);
  g_kept = false;
  g_kept_title.clear();
  g_kept_text.clear();
}

// ---- databases ----

void ClearDefinitionDatabase(HCIDefDatabase_t& db) {
  // Parameters point into the enum definitions: drop them first.
  db.commands.clear();
  db.events.clear();
  db.status_names.clear();
  db.opcode_names.clear();
  db.enums.clear();
}

// An empty path means HCIDef.txt in the working directory and is treated as the HCI file. When
// parsing fails, no name lists are added.
int32_t LoadDefinitionDatabase(HCIDefDatabase_t& db) {
  const std::string name = db.path.empty() ? std::string("HCIDef.txt") : db.path;
  const int32_t status = ParseDefinitionFile(db, name.c_str());
  if (status < 0) return status;
  if (db.path.empty() || PathEndsWith(db.path, "HCIDef.txt")) {
    BuildHciErrorNames(db);
  } else if (PathEndsWith(db.path, "LMPDef.txt")) {
    BuildLmpNames(db);
  }
  return DEF_STATUS_OK;
}

const HCIDefCommand_t* FindDefCommand(const HCIDefDatabase_t& db, uint32_t opcode) {
  return BinarySearch(db.commands, opcode, [](const HCIDefCommand_t& c) { return c.opcode; });
}

const HCIDefEvent_t* FindDefEvent(const HCIDefDatabase_t& db, uint32_t code) {
  return BinarySearch(db.events, code, [](const HCIDefEvent_t& e) { return e.code; });
}

namespace {

struct Databases {
  HCIDefDatabase_t diag;
  HCIDefDatabase_t hci;
  HCIDefDatabase_t lmp;
};

// Built on first use, so static objects of other sources can reach the databases whatever order
// they are constructed in.
Databases& TheDatabases() {
  static Databases dbs;
  return dbs;
}

// Loads the three files once among the static objects, before the entry point runs.
struct StartupLoad {
  StartupLoad() { TraceDefsReload(TraceDefsDefaultFolder()); }
};
// Has to stay below the report variables: static objects of one source are built in order of
// definition, and an error during this load writes to the kept strings and locks the mutex.
const StartupLoad g_startup_load;

}  // namespace

const int corvane_trace_defs_anchor = 1;

// A non-empty environment variable wins; the fallback is relative to the working directory.
std::string TraceDefsDefaultFolder() {
  const char* env = std::getenv("CORVANE_TRACE_DEFS");
  if (env != nullptr && env[0] != '\0') return env;
  return "tracedefs";
}

// These references hold across reloads, because a reload refills the same objects. Pointers to
// single definitions do not.
HCIDefDatabase_t& DiagDefDatabase() { return TheDatabases().diag; }
HCIDefDatabase_t& HCIDefDatabase() { return TheDatabases().hci; }
HCIDefDatabase_t& LMPDefDatabase() { return TheDatabases().lmp; }

// Frees the old definitions without a lock, so it must not run while a decode or a found
// definition is in use.
void TraceDefsReload(const std::string& folder) {
  Databases& dbs = TheDatabases();
  std::string base = folder;
  // "tracedefs" becomes "tracedefs\", a folder that already ends in either slash is kept, and an
  // empty one stays relative to the working directory.
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  struct {
    HCIDefDatabase_t* db;
    const char* file;
  } const order[] = {{&dbs.diag, "DiagDef.txt"}, {&dbs.lmp, "LMPDef.txt"}, {&dbs.hci, "HCIDef.txt"}};
  for (const auto& entry : order) {
    ClearDefinitionDatabase(*entry.db);
    // Set before the load, which takes both the file to open and the choice of name lists from it.
    entry.db->path = base + entry.file;
    // A missing or faulty file leaves its database empty; a faulty one has been reported.
    LoadDefinitionDatabase(*entry.db);
  }
}
