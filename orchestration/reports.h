// The connection-box and driver-version report: which connection boxes are plugged in, which
// driver version each has, and which one the running stack uses. It fills the service log, prints
// the chosen version on the console (only outside the stack-only modes) and writes
// "corvane-btver.txt" and "corvane-driver.txt" beside the executable.
#pragma once

#include <cstdint>

namespace host {

constexpr int kMaxConnectionBoxes = 10;
constexpr int kBoxIdChars = 12;
constexpr int kDriverVersionChars = 99;
constexpr int kInfNameChars = 14;

enum ConnectionBoxState : uint8_t {
  kBoxNoDriverInfo = 0,
  kBoxDriverFound = 1,
  kBoxInfMissing = 2,
  kBoxUnplugged = 3,  // named by the report's legend; nothing sets it
};

struct ConnectionBox {
  char id[kBoxIdChars + 1] = {};
  uint8_t state = kBoxNoDriverInfo;
  char version[kDriverVersionChars + 1] = {};
  char inf_name[kInfNameChars + 1] = {};
};

struct ConnectionBoxTable {
  uint8_t count = 0;
  ConnectionBox boxes[kMaxConnectionBoxes];
};

void EnumConnectionBoxes(ConnectionBoxTable* table);
void ReadConnectionBoxInfName(ConnectionBoxTable* table);
// Reads "DriverVer" from the INF file in the Windows inf folder: state 1 with the version, 2 when
// the file cannot be opened, 0 when it has no such line.
void ReadDriverVersion(const char* inf_name, char* version, uint8_t* state);
void RefreshConnectionBoxTable(ConnectionBoxTable* table);

inline constexpr char kBtVersionFileName[] = "corvane-btver.txt";
inline constexpr char kDriverFileName[] = "corvane-driver.txt";

}  // namespace host

// 1 when at least one connection box was found (the driver file was written), 0 otherwise.
int queryBTDriverVersion();
