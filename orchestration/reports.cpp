/*
 * Finds the connection boxes by USB vendor and product id, reads each one's driver version from
 * its INF file, and reports a single version for the machine. queryBTDriverVersion drives it:
 * RefreshConnectionBoxTable fills a local table with ids, then INF names, then versions, and each
 * step needs the result of the one before. With the stack running, the version is taken from the
 * box it runs on; otherwise the boxes have to agree on one. The outcome goes to the service log,
 * to the console when no stack-only mode is set, and to two text files.
 */
#include "orchestration/reports.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/console.h"
#include "host/host_paths.h"
#include "host/service_host.h"
#include "host/service_log.h"
#include "host/settings.h"
#include "os/fs.h"
#include "os/inventory.h"

namespace host {
namespace {

// An instance id reads "USB\VID_vvvv&PID_pppp\" followed by the box id. "USB\" takes 4 characters,
// the vendor part covers 4 to 11, "&" is at 12, the product part covers 13 to 20, the backslash is
// at 21, and the box id starts at 22.
constexpr size_t kVidOffset = 4;
constexpr size_t kPidOffset = 13;
constexpr size_t kIdsChars = 8;  // "VID_vvvv" and "PID_pppp"
constexpr size_t kInstanceOffset = 22;
constexpr size_t kMfgValueMaxBytes = 520;
constexpr size_t kInfLineChars = 99;
// The version follows "DriverVer=MM/DD/YYYY," on its line.
constexpr size_t kDriverVerValueOffset = 21;
constexpr size_t kVersionCompareBytes = 10;
constexpr char kNoVersion[] = "00.0.0.000";
constexpr char kNotConnected[] = "QuarvelNotConnected";
constexpr char kNone[] = "none";

std::string VidText() {
  char text[16];
  std::snprintf(text, sizeof text, "VID_%04X", GetConnectionBoxIds().vendor_id & 0xFFFF);
  return text;
}

std::string PidText() {
  char text[16];
  std::snprintf(text, sizeof text, "PID_%04X", GetConnectionBoxIds().product_id & 0xFFFF);
  return text;
}

// Cuts text that is too long and always terminates the result. The capacity counts the terminator
// and must be at least 1, since capacity - 1 would wrap at 0.
void CopyText(char* out, size_t capacity, const std::string& text) {
  const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

bool ConsoleAllowed() { return StackOnlyModeValue() == kStackOnlyNone; }

void Print(const char* text) {
  if (ConsoleAllowed()) ConsoleWrite(text);
}

// The name is appended directly, so the folder text has to end with a separator. A file that
// cannot be opened is skipped, and the caller gets no result.
void WriteTextFile(const std::string& name, const std::string& text) {
  const std::string path = ExecutableFolder() + name;
  // Text mode, as the wide text stream of the original writes it.
  std::FILE* file = os::OpenFile(path, "w");
  if (file == nullptr) return;
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

// Declared apart from its definition because GCC takes the attribute in this position only on a
// declaration. Results are cut at 511 characters.
std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace

// Appends to the table without clearing it, so the caller passes a fresh one. Boxes beyond
// kMaxConnectionBoxes are ignored, which keeps the count within the array.
void EnumConnectionBoxes(ConnectionBoxTable* table) {
  const std::string vid = VidText();
  const std::string pid = PidText();
  for (const os::UsbDevice& device : os::GetDeviceInventory().ListUsbDevices()) {
    const std::string& id = device.device_id;
    // Only an instance id of exactly 12 characters belongs to a connection box.
    if (id.size() != kInstanceOffset + kBoxIdChars) continue;
    // The length check above has to come first: compare throws when its start lies beyond the end
    // of the string. The match is case-sensitive, against upper-case hex digits.
    if (id.compare(kVidOffset, kIdsChars, vid) != 0) continue;
    if (id.compare(kPidOffset, kIdsChars, pid) != 0) continue;
    if (table->count >= kMaxConnectionBoxes) continue;
    ConnectionBox& box = table->boxes[table->count++];
    CopyText(box.id, sizeof box.id, id.substr(kInstanceOffset));
    WriteServiceLog("[%s]:Device Description: \"%s\" \n", box.id, device.description.c_str());
  }
}

// A box whose registry value is missing or names no INF keeps its empty inf_name, which
// ReadDriverVersion later turns into kBoxInfMissing.
void ReadConnectionBoxInfName(ConnectionBoxTable* table) {
  const std::string base = "SYSTEM\\CurrentControlSet\\Enum\\USB\\" + VidText() + "&" + PidText();
  for (int i = 0; i < table->count; ++i) {
    ConnectionBox& box = table->boxes[i];
    std::string mfg;
    if (!os::GetDeviceInventory().ReadMachineRegistryText(base + "\\" + box.id, "Mfg",
                                                          kMfgValueMaxBytes, &mfg)) {
      continue;
    }
    // "@oem12.inf,%...%;Maker": from the second character through the first ".inf".
    if (mfg.size() < 2) continue;
    const size_t end = mfg.find(".inf", 1);
    if (end == std::string::npos) continue;
    // In "@oem12.inf,..." the ".inf" is found at 6, so 6 + 4 - 1 = 9 characters from position 1
    // give "oem12.inf".
    CopyText(box.inf_name, sizeof box.inf_name, mfg.substr(1, end + 4 - 1));
  }
}

// The version buffer must hold kDriverVersionChars + 1 bytes. Without a DriverVer line neither
// output is written, so the state stays at what the caller set, 0 in a fresh table.
void ReadDriverVersion(const char* inf_name, char* version, uint8_t* state) {
  const std::string path =
      os::GetDeviceInventory().InfFolder() + (inf_name != nullptr ? inf_name : "");
  // An empty name is caught here, as the path would otherwise be the INF folder itself.
  std::FILE* file = (inf_name != nullptr && inf_name[0] != '\0') ? os::OpenFile(path, "r")
                                                                 : nullptr;
  if (file == nullptr) {
    *state = kBoxInfMissing;
    return;
  }
  char line[kInfLineChars + 1];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strstr(line, "DriverVer") == nullptr) continue;
    std::string value = std::strlen(line) > kDriverVerValueOffset
                            ? std::string(line + kDriverVerValueOffset)
                            : std::string();
    // The line break ends the version (a last line may have none).
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    CopyText(version, kDriverVersionChars + 1, value);
    *state = kBoxDriverFound;
    break;
  }
  std::fclose(file);
}

void RefreshConnectionBoxTable(ConnectionBoxTable* table) {
  EnumConnectionBoxes(table);
  ReadConnectionBoxInfName(table);
  for (int i = 0; i < table->count; ++i) {
    ConnectionBox& box = table->boxes[i];
    ReadDriverVersion(box.inf_name, box.version, &box.state);
    if (box.state == kBoxDriverFound) {
      WriteServiceLog("[Online]addr[%s]:%s:%s\n", box.id, box.version, box.inf_name);
    } else if (box.state == kBoxInfMissing) {
      WriteServiceLog("[Online]addr[%s]:device pluged/driver killed\n", box.id);
    }
  }
}

}  // namespace host

int queryBTDriverVersion() {
  using namespace host;
  WriteServiceLog("============[queryBTDriverVersion]============\n");
  ConnectionBoxTable table;
  RefreshConnectionBoxTable(&table);

  WriteServiceLog("================list status==================\n");
  for (int i = 0; i < table.count; ++i) {
    const ConnectionBox& box = table.boxes[i];
    if (box.state == kBoxUnplugged) {
      WriteServiceLog("[%s]:%s:(unplugged) \n", box.id, box.version);
    } else if (box.state == kBoxDriverFound) {
      WriteServiceLog("[%s]:%s:(plugged) \n", box.id, box.version);
    } else if (box.state == kBoxInfMissing) {
      WriteServiceLog("[%s]:(device plugged/driver killed) \n", box.id);
    }
  }

  WriteServiceLog("=============[report stack status]=============\n");
  const bool running = StackStatus() == 1;
  const std::string running_id = RunningBoxId();
  if (running) {
    WriteServiceLog("corvane is running:%s\n", running_id.c_str());
  } else {
    WriteServiceLog("corvane is not enabled\n");
  }

  WriteServiceLog("===============[report version]===============\n");
  std::string chosen;           // the version text of the report, kNone for a killed driver
  int running_box = -1;         // the running stack's instance
  bool all_agreed = false;      // stack not running: every instance has the same version
  if (running) {
    for (int i = 0; i < table.count; ++i) {
      // Compares the first 12 characters of the running id with the whole box id, so a shorter or
      // empty running id matches no box.
      if (running_id.compare(0, kBoxIdChars, table.boxes[i].id) == 0) {
        running_box = i;
        break;
      }
    }
    if (running_box >= 0) {
      const ConnectionBox& box = table.boxes[running_box];
      if (box.state == kBoxInfMissing) {
        // kNone marks a box without its INF; the save step below turns it into kNoVersion for the
        // file.
        chosen = kNone;
        Print("00.0.0.000\n");
        WriteServiceLog("00.0.0.000(%s:device pluged/driver killed)\n", box.id);
      } else {
        chosen = box.version;
        Print(Format("%s\n", box.version).c_str());
        WriteServiceLog("%s(%s)\n", box.version, box.id);
      }
    }
  } else if (table.count == 0) {
    WriteServiceLog("QuarvelNotConnected\n");
    Print("QuarvelNotConnected\n");
  } else {
    std::string first;
    std::string other;
    int versions = 0;
    int matches = 0;
    bool killed = false;
    // Walks the whole array, not just the filled part. Unused entries have state kBoxNoDriverInfo
    // and fall through both branches.
    for (const ConnectionBox& box : table.boxes) {
      if (box.state == kBoxDriverFound || box.state == kBoxUnplugged) {
        if (versions == 0) {
          WriteServiceLog("find 1st version:%s\n", box.version);
          first = box.version;
        } else {
          WriteServiceLog("find other version:%s\n", box.version);
          other = box.version;
        }
        ++versions;
        // `other` is still empty when the first version is stored, so a non-empty first version
        // does not match itself. Three boxes with equal versions give matches 2, and 2 + 1 equals
        // the count of 3.
        if (std::strncmp(first.c_str(), other.c_str(), kVersionCompareBytes) == 0) {
          ++matches;
          WriteServiceLog("find the same version\n");
        }
      } else if (box.state == kBoxInfMissing) {
        // One box without its INF settles the report, whatever versions the others have.
        killed = true;
        break;
      }
    }
    if (killed) {
      Print("00.0.0.000\n");
      WriteServiceLog("00.0.0.000(device pluged/driver killed)\n");
      chosen = kNone;
    } else if (matches + 1 == table.count) {
      all_agreed = true;
      chosen = first;
      Print(Format("%s\n", first.c_str()).c_str());
      WriteServiceLog("%s(find %d same version)\n", first.c_str(), versions);
    } else {
      Print("00.0.0.000\n");
      WriteServiceLog("00.0.0.000(Not find the same version)\n");
    }
  }

  WriteServiceLog("===============[save version]===============\n");
  const std::string folder = ExecutableFolder();
  // Old files go first, so that a run that finds no box does not leave the driver file of an
  // earlier run behind.
  os::RemoveFile(folder + kBtVersionFileName);
  os::RemoveFile(folder + kDriverFileName);

  std::string btver;
  if (running) {
    // When the running id matches no box, btver stays empty and an empty version file is written.
    if (running_box >= 0) btver = chosen == kNone ? kNoVersion : chosen;
  } else if (table.count == 0) {
    btver = kNotConnected;
  } else {
    btver = all_agreed ? chosen : kNoVersion;
  }
  WriteTextFile(kBtVersionFileName, btver);
  WriteServiceLog("save corvane-btver.txt \n");

  // Must come before the box is picked: with no box, table.count - 1 would be index -1.
  if (table.count == 0) return 0;

  // The driver file describes one box: the first when the stack is off, the running one when it is
  // on, or the last in the table when the running id matches none.
  const int line_box = !running ? 0 : (running_box >= 0 ? running_box : table.count - 1);
  const ConnectionBox& box = table.boxes[line_box];
  // The count is written in hex, so ten boxes read "a".
  std::string driver = Format("%x\n", table.count);
  driver += Format("%s:", box.id);
  driver += Format("%d:%s:%s\n", box.state, box.version, box.inf_name);
  if (running) {
    driver += Format("%d\n%s\n", StackStatus(), running_id.c_str());
  } else if (all_agreed) {
    driver += Format("%d\n%s\n", 0, box.id);
  } else {
    driver += Format("%d\n", 0);
  }
  // A line of 101 equals signs parts the data from the legend that follows.
  driver += std::string(101, '=') + "\n";
  driver += "[note] cachenumber -- bda : isinsert : driver-verion : oemInfFile -- openstatus -- bda\n";
  driver +=
      "isinsert: 0: device is offline (unplug or uninstalled); 1: device/driver are actived; 2: "
      "device is active/driver is killed; 3: device is offline (unplug)\n";
  driver += "openstatus: 0: not ebalbe stack; 1: run stack 2: last enable stack\n";
  WriteTextFile(kDriverFileName, driver);
  WriteServiceLog("save corvane-driver.txt \n");
  return 1;
}
