// The second-generation database listings: SERVICES, CHARS and DESCS by handle range or by UUID
// over the station's GATT database table (bsv2_link.h), as report lines. A handle is an entry's
// position in the table. The listing functions take a table and give the lines after the tag, so
// they run without a station; the executors take the table the last CONNECT recorded and write the
// lines, then "RET:00", to the report pipe.
//
// Threads: the executors run on the BSV2 command queue thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/basestation/bsv2_link.h"

// "UUID16:180F", "UUID32:0000180F", "UUID128:" and 32 digits, most significant byte first.
std::string Bsv2UuidText(const tBT_UUID& uuid);
// The value alone, as above without the prefix.
std::string Bsv2UuidValue(const tBT_UUID& uuid);
// The UUID of an entry: its service's, characteristic's or descriptor's, by its kind.
const tBT_UUID& Bsv2EntryUuid(const Bsv2GattDbEntry& entry);

// The lines (each " <uuid text> HANDLE:<handle or range>") of a listing over `count` entries.
// A service's range runs from its entry to the last entry before the next service in the walk.
std::vector<std::string> Bsv2ListServices(const Bsv2GattDbEntry* table, int count, uint32_t start, uint32_t end);
// Characteristics (kind BSV2_DB_CHAR) or descriptors (BSV2_DB_DESCR) with handles in the range.
std::vector<std::string> Bsv2ListEntries(const Bsv2GattDbEntry* table, int count, int kind, uint32_t start,
                                         uint32_t end);
// The first service whose UUID of `width` bytes reads `uuid` (exactly, in capitals), with its range.
std::vector<std::string> Bsv2ListServicesByUuid(const Bsv2GattDbEntry* table, int count, int width,
                                                const std::string& uuid);
// Every characteristic or descriptor whose UUID reads `uuid`.
std::vector<std::string> Bsv2ListEntriesByUuid(const Bsv2GattDbEntry* table, int count, int kind, int width,
                                               const std::string& uuid);

// The notification line of a value from the characteristic `char_id` on `conn_id`:
// "::LHB::0000 HANDLE:<entry> <value in hex>" for the first characteristic entry of the table with
// those ids; "" when the connection is not the table's or no entry matches.
std::string Bsv2NotificationLine(const Bsv2GattDbEntry* table, int count, UINT16 conn_id,
                                 const tBTA_GATTC_CHAR_ID& char_id, const UINT8* value, UINT16 len);
// The engine's notification hook (stack context): writes the line above.
void Bsv2NotiCmplCb(tBTA_GATTC* p_data);

// The executors of the BSV2 command queue (host::Bsv2Executors); `tag` is the command's.
void ProcessLhbServicesCmd(uint32_t start, uint32_t end, const std::string& tag);
void ProcessLhbCharsCmd(uint32_t start, uint32_t end, const std::string& tag);
void ProcessLhbDescsCmd(uint32_t start, uint32_t end, const std::string& tag);
void ProcessLhbServicesUuidCmd(int width, const std::string& tag, const std::string& uuid);
void ProcessLhbCharsUuidCmd(int width, const std::string& tag, const std::string& uuid);
void ProcessLhbDescsUuidCmd(int width, const std::string& tag, const std::string& uuid);
// Registers the executors above with the BSV2 command queue.
void Bsv2RegisterListingExecutors();
