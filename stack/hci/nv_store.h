// The stack's non-volatile record store: up to 1024 numbered records held in memory, loaded from
// one file at stack start-up and written back whole at shut-down and whenever the application
// asks. The application keeps its device database, headset settings, LE keys and GATT caches in
// it through the nv_store_* functions.
//
// File format, little-endian: magic 0xF050 and the number of present records (16 bits each);
// then per present record, in ascending id order, its id, value, item count and item lengths
// (16 bits each); then the items' bytes, record after record and item after item. The type byte of
// a record lives only in memory.
//
// Threads: the record functions run in the stack's tasks and the save may run on any caller's
// thread; every member takes the store's own lock, so all of them may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/bt_types.h"
#include "os/sync.h"

constexpr UINT16 NV_STORE_MAX_RECORDS = 1024;
constexpr UINT16 NV_STORE_MAX_ITEMS = 65;
constexpr UINT16 NV_STORE_FILE_MAGIC = 0xF050;
constexpr size_t NV_STORE_MAX_INDEX_BYTES = 0x21800;
// The largest file the store loads or saves: many times all the application's records together
// (its device database, the largest, is under 36 KB), so that a file the store could not have
// written is refused without being read whole.
constexpr size_t NV_STORE_MAX_FILE_BYTES = 16 * 1024 * 1024;
// Refused files are kept as "<path>.bad1" (the newest) to "<path>.bad<this>" (the oldest).
constexpr int NV_STORE_KEPT_REFUSED_FILES = 5;
// nv_store_read_item's answer for a record or item (or byte range) that does not exist.
constexpr int NV_STORE_BAD_ITEM = -3;

// The stack's own store file: "<folder><computer>_stackNVRAM_1234.nv".
constexpr UINT32 NV_STORE_FILE_NUMBER = 1234;
constexpr const char* NV_STORE_FILE_NAME = "stackNVRAM";
// A transport text holding this runs the store in memory only.
constexpr const char* NV_STORE_NO_NVRAM = "NONVRAM";

class CUnvNonVolatile {
 public:
  // Moves `from` over `to`, replacing it in one step. FALSE when `to` was left as it was.
  typedef bool (*tREPLACE_FILE)(const std::string& from, const std::string& to);

  // `exe_folder` is the executable's folder (a trailing separator is optional); the computer name
  // is part of the file name.
  explicit CUnvNonVolatile(std::string exe_folder = "", std::string computer_name = "");
  virtual ~CUnvNonVolatile();
  CUnvNonVolatile(const CUnvNonVolatile&) = delete;
  CUnvNonVolatile& operator=(const CUnvNonVolatile&) = delete;

  void SetHostFacts(std::string exe_folder, std::string computer_name);

  // Builds the file path from `number` and `name` and loads the file. A name holding a '\'
  // after its first character names its own folder; otherwise the file lives in the
  // executable's folder. TRUE when a file was loaded; a missing file leaves the store empty, and
  // a damaged, foreign or oversized one is kept aside as "<path>.bad1" (older copies move up one
  // number) and also leaves it empty.
  bool Open(UINT32 number, const char* name);
  // Writes every present record to the file through a temporary file beside it, so that the old
  // file stays whole until the new one is complete. Does nothing (TRUE) while no path is set.
  // FALSE, with a trace line, when nothing was written.
  bool SaveFile();
  std::string FilePath() const;

  // Replaces record `id`; items without `data` are zero-filled. FALSE for an id of 1024 or more,
  // more than 65 items, or items without lengths.
  bool WriteRecord(UINT16 id, UINT8 type, UINT16 value, UINT16 count, const UINT16* lengths,
                   const UINT8* data);
  // Type, value and up to *count (in) item lengths of a present record; *count (out) is the
  // number of lengths copied.
  bool ReadRecordInfo(UINT16 id, UINT8* type, UINT16* value, UINT16* count, UINT16* lengths) const;
  // Copies `length` bytes from `offset` of one item; NV_STORE_BAD_ITEM when the item does not
  // hold them.
  int ReadItem(UINT16 id, UINT16 item, UINT16 offset, UINT16 length, UINT8* dest) const;
  // Marks every record absent.
  void Clear();

  // Parses a whole store file into the table (all or nothing). FALSE when the bytes are not a
  // complete, consistent store file; the table is then empty.
  bool LoadFromBytes(const UINT8* data, size_t len);
  // The bytes that SaveFile writes; empty when the index would exceed its limit.
  std::vector<UINT8> SaveToBytes() const;

  // The step that puts a finished temporary file in place (tests replace it).
  void SetReplaceFile(tREPLACE_FILE replace);

 private:
  struct Row {
    UINT8 type = 0;
    UINT16 value = 0;
    std::vector<UINT16> lengths;           // one per item; empty: the record is absent
    std::vector<std::vector<UINT8>> items;  // the items' bytes
  };
  using Table = std::array<Row, NV_STORE_MAX_RECORDS>;

  static bool ParseFile(const UINT8* data, size_t len, Table* table, const char** why);
  std::vector<UINT8> ImageLocked() const;
  bool LoadFileLocked();
  void SetAsideLocked(const char* why);

  mutable os::Mutex rows_lock_;  // the table
  os::Mutex file_lock_;          // one load or save at a time
  std::string exe_folder_;
  std::string computer_name_;
  std::string path_;
  bool save_blocked_ = false;  // a refused file could not be set aside: never overwrite it
  tREPLACE_FILE replace_file_;
  Table rows_;
};

// The multimedia-timer slots that sit beside the store in one holder. Nothing in this system
// starts one of these timers: the class holds the 1 ms timer resolution from the store's open to
// the stack's shut-down, and stops whatever timer a slot still names.
class CUnvTimer {
 public:
  static constexpr int kSlots = 4;
  struct Slot {
    UINT32 timer_id = 0;  // 0: none
    UINT32 words[3] = {};
  };

  CUnvTimer() = default;
  virtual ~CUnvTimer();
  CUnvTimer(const CUnvTimer&) = delete;
  CUnvTimer& operator=(const CUnvTimer&) = delete;

  // Asks for the 1 ms resolution (once, however often it is called).
  void Begin();
  // Stops every slot's timer and gives the resolution back.
  void End();
  void KillAll();
  Slot& slot(int i) { return slots_[i]; }

 private:
  Slot slots_[kSlots];
  os::Mutex lock_;
  bool resolution_held_ = false;
};

// Told of every store file that was refused at a load: its path, why, and the name it was kept
// under (null when it could not be moved, and is then never saved over). Runs on the loading
// thread.
typedef void (*tNV_STORE_REFUSAL_CBACK)(const char* path, const char* reason, const char* kept_as);
void nv_store_register_refusal_cback(tNV_STORE_REFUSAL_CBACK p_cback);

// The process's store and the timer slots beside it.
CUnvTimer& nv_store_timers();
CUnvNonVolatile& nv_store_instance();

// Opens the process's store as the stack start-up does: skipped when `transport` holds
// "NONVRAM" (the records then live in memory only and saves write nothing). TRUE when a file
// was loaded.
BOOLEAN nv_store_open_for_transport(const char* transport);
// The holder's "end": stops the slots' timers and gives back the 1 ms timer resolution that
// opening the store asked for (nothing if it did not).
void nv_store_end_timers();

// Both switch the record functions on; they fail while the store is disabled.
void nv_store_init();
void nv_store_enable();
// Switches the record functions off again (stack shut-down).
void nv_store_disable();

BOOLEAN nv_store_write_record(UINT16 id, UINT8 type, UINT16 value, UINT16 count,
                              const UINT16* lengths, const UINT8* data);
BOOLEAN nv_store_read_record_info(UINT16 id, UINT8* type, UINT16* value, UINT16* count,
                                  UINT16* lengths);
// Works whether or not the store is enabled.
int nv_store_read_item(UINT16 id, UINT16 item, UINT16 offset, UINT16 length, UINT8* dest);
