/*
 * Keeps numbered records, each a list of byte items, in memory and stores them in one file per
 * computer and store name. Open builds the path and loads the file; a file that does not parse is
 * renamed out of the way so that a later save cannot destroy it. Writes change memory only, until
 * SaveFile builds an image and swaps it in through a temporary file. file_lock_ covers whole file
 * operations and is taken before rows_lock_, which guards the rows, the path and the save block
 * for short moments. The nv_store functions forward to one shared holder that also owns the timer
 * slots.
 */
#include "stack/hci/nv_store.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "base/trace.h"
#include "os/fs.h"
#include "os/sync.h"
#include "os/thread.h"

namespace {

// Trace-type word of this store's lines (the writers do not look at it).
constexpr UINT32 kNvTraceType = 0;
// The header is the magic and the record count. An index entry is id, value and item count,
// followed by two bytes of length for each item.
constexpr size_t kHeaderBytes = 4;
constexpr size_t kIndexEntryBytes = 6;
constexpr size_t kComputerNameMax = 256;
constexpr const char* kBadSuffix = ".bad";
constexpr const char* kTempSuffix = ".tmp";

std::atomic<bool> g_enabled{false};
std::atomic<tNV_STORE_REFUSAL_CBACK> g_refusal_cback{nullptr};

// The pointer is loaded once, so unregistering meanwhile cannot turn it null between test and
// call. A null kept_as means that the refused file is still under its own name.
void ReportRefusal(const std::string& path, const char* why, const char* kept_as) {
  if (tNV_STORE_REFUSAL_CBACK cback = g_refusal_cback.load()) cback(path.c_str(), why, kept_as);
}

// For "a.nv" and 1 this gives "a.nv.bad1"; 1 is the most recent refusal.
std::string KeptName(const std::string& path, int n) { return path + kBadSuffix + std::to_string(n); }

// The timer slots come first in the holder, as in the product's layout.
struct NvHolder {
  // Members are destroyed in reverse order, so the timers end after the store is gone.
  CUnvTimer timers;
  CUnvNonVolatile store{os::ExecutableFolder(), os::ComputerName()};
};
NvHolder& holder() {
  // Built on first use, and only once even when several threads arrive together.
  static NvHolder h;
  return h;
}

// Both the save and the setting aside of a refused file reach the disk before they count as done.
bool ReplaceFileDefault(const std::string& from, const std::string& to) {
  return os::ReplaceFileOnDisk(from, to);
}

void RemoveQuietly(const std::string& path) { os::RemoveFile(path); }

// Little-endian reads that refuse to pass the end of the bytes.
class NvReader {
 public:
  // Null data counts as length 0, so each read that needs bytes is refused.
  NvReader(const UINT8* data, size_t len) : data_(data), len_(data ? len : 0) {}

  bool U16(UINT16* v) {
    // pos_ never passes len_, so the subtraction cannot wrap, whereas adding to pos_ could.
    if (len_ - pos_ < 2) return false;
    *v = static_cast<UINT16>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  bool Bytes(size_t n, std::vector<UINT8>* out) {
    if (len_ - pos_ < n) return false;
    out->assign(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return true;
  }
  size_t remaining() const { return len_ - pos_; }

 private:
  const UINT8* data_;
  size_t len_;
  size_t pos_ = 0;
};

void PutU16(std::vector<UINT8>* out, UINT16 v) {
  out->push_back(static_cast<UINT8>(v & 0xFF));
  out->push_back(static_cast<UINT8>(v >> 8));
}

// kMissing is an ordinary first start and leaves saving allowed; kFailed means that a file exists
// whose content is unknown, so saving gets blocked.
enum class ReadResult { kMissing, kRead, kFailed, kTooLarge };

// Reads no more than one byte past `limit`: enough to know the file is larger.
ReadResult ReadWholeFile(const std::string& path, size_t limit, std::vector<UINT8>* out) {
  FILE* file = os::OpenFile(path, "rb");
  if (file == nullptr) return os::FileExists(path) ? ReadResult::kFailed : ReadResult::kMissing;
  out->clear();
  UINT8 buffer[8192];
  size_t n;
  // With a limit of 10000 the first read takes up to 8192 bytes and the second up to 1809.
  // Reaching 10001 ends the loop and yields kTooLarge.
  while (out->size() <= limit &&
         (n = std::fread(buffer, 1, std::min(sizeof buffer, limit + 1 - out->size()), file)) > 0) {
    out->insert(out->end(), buffer, buffer + n);
  }
  // Tested ahead of the size, so a read error part-way is not taken for a short file.
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  if (!ok) return ReadResult::kFailed;
  return out->size() > limit ? ReadResult::kTooLarge : ReadResult::kRead;
}

bool WriteWholeFile(const std::string& path, const std::vector<UINT8>& bytes) {
  return os::WriteFileToDisk(path, bytes.data(), bytes.size());
}

}  // namespace

CUnvNonVolatile::CUnvNonVolatile(std::string exe_folder, std::string computer_name)
    : replace_file_(ReplaceFileDefault) {
  SetHostFacts(std::move(exe_folder), std::move(computer_name));
}

CUnvNonVolatile::~CUnvNonVolatile() = default;

void CUnvNonVolatile::SetHostFacts(std::string exe_folder, std::string computer_name) {
  std::lock_guard<os::Mutex> file_guard(file_lock_);
  // Open adds its own backslash between folder and file name, so trailing separators go.
  while (!exe_folder.empty() && (exe_folder.back() == '\\' || exe_folder.back() == '/')) {
    exe_folder.pop_back();
  }
  if (computer_name.size() > kComputerNameMax) computer_name.resize(kComputerNameMax);
  exe_folder_ = std::move(exe_folder);
  computer_name_ = std::move(computer_name);
}

void CUnvNonVolatile::SetReplaceFile(tREPLACE_FILE replace) {
  std::lock_guard<os::Mutex> file_guard(file_lock_);
  replace_file_ = replace ? replace : ReplaceFileDefault;
}

std::string CUnvNonVolatile::FilePath() const {
  std::lock_guard<os::Mutex> guard(rows_lock_);
  return path_;
}

// Name "C:\data\stack.dll" with number 2 on computer HOST gives "C:\data\HOST_stack_2.nv"; a name
// without a folder goes to the executable's folder. The ".dll" match is case-sensitive. False also
// covers a file that does not exist yet: the path is set by then, so the store can be filled and
// saved.
bool CUnvNonVolatile::Open(UINT32 number, const char* name) {
  std::lock_guard<os::Mutex> file_guard(file_lock_);
  const std::string full = name ? name : "";
  std::string folder;
  std::string file_part;
  const size_t slash = full.rfind('\\');
  if (slash != std::string::npos && slash != 0) {
    folder = full.substr(0, slash + 1);
    file_part = full.substr(slash + 1);
  } else {
    folder = exe_folder_ + "\\";
    file_part = full;
  }
  if (file_part.size() >= 4 && file_part.compare(file_part.size() - 4, 4, ".dll") == 0) {
    file_part.resize(file_part.size() - 4);
  }
  file_part += "_" + std::to_string(number);
  const std::string path = folder + computer_name_ + "_" + file_part + ".nv";
  {
    std::lock_guard<os::Mutex> guard(rows_lock_);
    path_ = path;
    // A block belongs to the file that caused it, so opening starts without one; loading may set
    // it again.
    save_blocked_ = false;
  }
  return LoadFileLocked();
}

// The caller holds file_lock_ but not rows_lock_, which is taken here and in the functions called.
// Rows are cleared first, so each false return leaves an empty store.
bool CUnvNonVolatile::LoadFileLocked() {
  Clear();
  const std::string path = FilePath();
  if (path.empty()) return false;
  std::vector<UINT8> bytes;
  switch (ReadWholeFile(path, NV_STORE_MAX_FILE_BYTES, &bytes)) {
    case ReadResult::kMissing:
      return false;
    case ReadResult::kFailed: {
      // The file is there but unreadable: saving would replace bonds never seen.
      TraceMsg(kNvTraceType, "NV store file %s cannot be read; it will not be saved over",
               path.c_str());
      ReportRefusal(path, "cannot be read", nullptr);
      std::lock_guard<os::Mutex> guard(rows_lock_);
      save_blocked_ = true;
      return false;
    }
    case ReadResult::kTooLarge:
      SetAsideLocked("larger than any store file");
      return false;
    case ReadResult::kRead:
      break;
  }

  // Parsed into a table of its own and moved in only when the whole file is accepted, so readers
  // never see half a file.
  auto table = std::make_unique<Table>();
  const char* why = nullptr;
  if (bytes.empty()) {
    SetAsideLocked("empty");
    return false;
  }
  if (!ParseFile(bytes.data(), bytes.size(), table.get(), &why)) {
    SetAsideLocked(why);
    return false;
  }
  std::lock_guard<os::Mutex> guard(rows_lock_);
  rows_ = std::move(*table);
  return true;
}

// A refused file may hold the only copy of the bonds: keep it under another name before the
// defaults that the application writes next are saved over it.
// Earlier refused files move up one number (the oldest kept one drops out), so that no refusal
// overwrites the copy of another.
void CUnvNonVolatile::SetAsideLocked(const char* why) {
  const std::string path = FilePath();
  const std::string newest = KeptName(path, 1);
  // Runs from the highest number down so that each name is free before it is needed. If three were
  // kept, 2 would move to 3, then 1 to 2, and the refused file would become 1.
  for (int n = NV_STORE_KEPT_REFUSED_FILES - 1; n >= 1; --n) {
    const std::string older = KeptName(path, n);
    if (os::FileExists(older)) replace_file_(older, KeptName(path, n + 1));
  }
  // A copy still under the newest name could not move up: moving this one there would lose it.
  if (os::FileExists(newest) || !replace_file_(path, newest)) {
    TraceMsg(kNvTraceType, "NV store file %s refused (%s) and could not be set aside; it will not "
             "be saved over", path.c_str(), why);
    ReportRefusal(path, why, nullptr);
    std::lock_guard<os::Mutex> guard(rows_lock_);
    // With the file still in place, SaveFile must not replace it; the block lasts until the next
    // Open.
    save_blocked_ = true;
    return;
  }
  TraceMsg(kNvTraceType, "NV store file %s refused (%s), kept as %s", path.c_str(), why,
           newest.c_str());
  ReportRefusal(path, why, newest.c_str());
}

// On failure the table may be partly filled, so callers pass a scratch one and drop it. The reason
// returned in why is a string literal and needs no freeing.
bool CUnvNonVolatile::ParseFile(const UINT8* data, size_t len, Table* table, const char** why) {
  NvReader reader(data, len);
  UINT16 magic = 0;
  UINT16 num_records = 0;
  if (!reader.U16(&magic) || !reader.U16(&num_records)) {
    *why = "short header";
    return false;
  }
  if (magic != NV_STORE_FILE_MAGIC) {
    *why = "not a store file";
    return false;
  }
  // Check the whole index against the file before any item is allocated: the items together
  // must fill exactly the bytes that follow it.
  std::bitset<NV_STORE_MAX_RECORDS> seen;
  uint64_t data_bytes = 0;
  for (UINT16 i = 0; i < num_records; ++i) {
    UINT16 id = 0;
    UINT16 value = 0;
    UINT16 count = 0;
    if (!reader.U16(&id) || !reader.U16(&value) || !reader.U16(&count)) {
      *why = "index past the end";
      return false;
    }
    // Must come before the id is used as an index into the bitset and the table.
    if (id >= NV_STORE_MAX_RECORDS || count > NV_STORE_MAX_ITEMS) {
      *why = "bad record id or item count";
      return false;
    }
    // A second entry would replace the first one's lengths while data_bytes had counted both, and
    // the items would no longer fill the file.
    if (seen.test(id)) {
      *why = "duplicate record id";
      return false;
    }
    seen.set(id);
    Row& row = (*table)[id];
    row.value = value;
    row.lengths.resize(count);
    for (UINT16& length : row.lengths) {
      if (!reader.U16(&length)) {
        *why = "index past the end";
        return false;
      }
      data_bytes += length;
    }
  }
  // Catches a truncated file as well as surplus bytes at the end.
  if (data_bytes != reader.remaining()) {
    *why = "item data does not match the index";
    return false;
  }
  // Items are taken in order of record id, the order in which ImageLocked writes them. The reads
  // cannot run short, because the total was matched above.
  for (Row& row : *table) {
    row.items.resize(row.lengths.size());
    for (size_t i = 0; i < row.lengths.size(); ++i) reader.Bytes(row.lengths[i], &row.items[i]);
  }
  return true;
}

// Replaces the rows from memory without touching path or file. Unlike WriteRecord, a refusal here
// also empties the store.
bool CUnvNonVolatile::LoadFromBytes(const UINT8* data, size_t len) {
  auto table = std::make_unique<Table>();
  const char* why = nullptr;
  const bool ok = ParseFile(data, len, table.get(), &why);
  std::lock_guard<os::Mutex> guard(rows_lock_);
  if (ok) {
    rows_ = std::move(*table);
  } else {
    for (Row& row : rows_) row = Row();
  }
  return ok;
}

// The caller holds rows_lock_. An empty result means that the store is too large to save; it
// cannot be mistaken for a store without records, whose image still has the 4-byte header.
std::vector<UINT8> CUnvNonVolatile::ImageLocked() const {
  size_t index_bytes = 0;
  size_t data_bytes = 0;
  UINT16 present = 0;
  for (const Row& row : rows_) {
    // A record without items counts as absent: it is not saved, and ReadRecordInfo does not find
    // it.
    if (row.lengths.empty()) continue;
    ++present;
    index_bytes += kIndexEntryBytes + 2 * row.lengths.size();
    for (const std::vector<UINT8>& item : row.items) data_bytes += item.size();
  }
  // Never write a file that the next load would refuse.
  if (index_bytes > NV_STORE_MAX_INDEX_BYTES ||
      kHeaderBytes + index_bytes + data_bytes > NV_STORE_MAX_FILE_BYTES) {
    return {};
  }

  std::vector<UINT8> out;
  out.reserve(kHeaderBytes + index_bytes);
  // Record 2 with items of 3 and 1 bytes and record 5 with one of 2 bytes give 4 header bytes, 10
  // + 8 of index and 6 of data, 28 in total. A row's type is not written, so it does not survive a
  // reload.
  PutU16(&out, NV_STORE_FILE_MAGIC);
  PutU16(&out, present);
  for (size_t id = 0; id < rows_.size(); ++id) {
    const Row& row = rows_[id];
    if (row.lengths.empty()) continue;
    PutU16(&out, static_cast<UINT16>(id));
    PutU16(&out, row.value);
    PutU16(&out, static_cast<UINT16>(row.lengths.size()));
    for (UINT16 length : row.lengths) PutU16(&out, length);
  }
  for (const Row& row : rows_) {
    for (const std::vector<UINT8>& item : row.items) out.insert(out.end(), item.begin(), item.end());
  }
  return out;
}

std::vector<UINT8> CUnvNonVolatile::SaveToBytes() const {
  std::lock_guard<os::Mutex> guard(rows_lock_);
  return ImageLocked();
}

// file_lock_ is held to the end so that two saves cannot share the temporary file. rows_lock_
// covers only the copy of path and image, so records stay usable during the disk write.
bool CUnvNonVolatile::SaveFile() {
  std::lock_guard<os::Mutex> file_guard(file_lock_);
  std::string path;
  std::vector<UINT8> image;
  {
    std::lock_guard<os::Mutex> guard(rows_lock_);
    // Nothing has been opened, so there is nothing to save and that counts as success.
    if (path_.empty()) return true;
    if (save_blocked_) {
      TraceMsg(kNvTraceType, "NV store not saved: %s was refused and could not be set aside",
               path_.c_str());
      return false;
    }
    path = path_;
    image = ImageLocked();
  }
  if (image.empty()) {
    TraceMsg(kNvTraceType, "NV store not saved: index larger than %u bytes or file larger than %u",
             static_cast<unsigned>(NV_STORE_MAX_INDEX_BYTES),
             static_cast<unsigned>(NV_STORE_MAX_FILE_BYTES));
    return false;
  }
  // The old file stays whole until the new one is completely written; a failure on the way removes
  // only the temporary file.
  const std::string temp = path + kTempSuffix;
  if (!WriteWholeFile(temp, image)) {
    RemoveQuietly(temp);
    TraceMsg(kNvTraceType, "NV store not saved: cannot write %s", temp.c_str());
    return false;
  }
  if (!replace_file_(temp, path)) {
    RemoveQuietly(temp);
    TraceMsg(kNvTraceType, "NV store not saved: cannot replace %s", path.c_str());
    return false;
  }
  return true;
}

// Replaces the whole record in memory; SaveFile makes it last. A count of 0 is accepted, even with
// null lengths, and in effect deletes the record.
bool CUnvNonVolatile::WriteRecord(UINT16 id, UINT8 type, UINT16 value, UINT16 count,
                                  const UINT16* lengths, const UINT8* data) {
  if (id >= NV_STORE_MAX_RECORDS || count > NV_STORE_MAX_ITEMS) return false;
  if (count > 0 && lengths == nullptr) return false;
  Row row;
  row.type = type;
  row.value = value;
  row.lengths.assign(lengths, lengths + count);
  row.items.resize(count);
  size_t offset = 0;
  for (UINT16 i = 0; i < count; ++i) {
    // data holds the items back to back: lengths 3 and 1 put bytes 0 to 2 in the first item and
    // byte 3 in the second. Without data the items are filled with zeros.
    if (data != nullptr) {
      row.items[i].assign(data + offset, data + offset + lengths[i]);
    } else {
      row.items[i].assign(lengths[i], 0);
    }
    offset += lengths[i];
  }
  // The row is complete before the lock is taken, so the lock covers only the move.
  std::lock_guard<os::Mutex> guard(rows_lock_);
  rows_[id] = std::move(row);
  return true;
}

bool CUnvNonVolatile::ReadRecordInfo(UINT16 id, UINT8* type, UINT16* value, UINT16* count,
                                     UINT16* lengths) const {
  if (id >= NV_STORE_MAX_RECORDS || !type || !value || !count || !lengths) return false;
  std::lock_guard<os::Mutex> guard(rows_lock_);
  const Row& row = rows_[id];
  if (row.lengths.empty()) return false;
  *type = row.type;
  *value = row.value;
  // count carries the capacity of lengths in and the number copied out. For a record of five
  // items, a capacity of 8 returns 5 and a capacity of 2 returns 2.
  if (*count > row.lengths.size()) *count = static_cast<UINT16>(row.lengths.size());
  std::memcpy(lengths, row.lengths.data(), *count * sizeof(UINT16));
  return true;
}

int CUnvNonVolatile::ReadItem(UINT16 id, UINT16 item, UINT16 offset, UINT16 length,
                              UINT8* dest) const {
  if (id >= NV_STORE_MAX_RECORDS) return NV_STORE_BAD_ITEM;
  std::lock_guard<os::Mutex> guard(rows_lock_);
  const Row& row = rows_[id];
  if (item >= row.items.size()) return NV_STORE_BAD_ITEM;
  const std::vector<UINT8>& bytes = row.items[item];
  // A range past the end is refused, not shortened: in an item of 10 bytes, offset 6 with length 4
  // is read and length 5 is not.
  if (static_cast<size_t>(offset) + length > bytes.size()) return NV_STORE_BAD_ITEM;
  // A zero-length read needs no destination, so it can test whether an item exists.
  if (length > 0) {
    if (dest == nullptr) return NV_STORE_BAD_ITEM;
    std::memcpy(dest, bytes.data() + offset, length);
  }
  return length;
}

void CUnvNonVolatile::Clear() {
  std::lock_guard<os::Mutex> guard(rows_lock_);
  for (Row& row : rows_) row = Row();
}

CUnvTimer::~CUnvTimer() { End(); }

void CUnvTimer::Begin() {
  std::lock_guard<os::Mutex> guard(lock_);
  // Repeated calls ask for the timer resolution once, so a single End gives it back.
  if (resolution_held_) return;
  resolution_held_ = true;
  os::BeginTimerResolution();
}

void CUnvTimer::KillAll() {
  std::lock_guard<os::Mutex> guard(lock_);
  for (Slot& s : slots_) {
    // Id 0 marks a free slot, so killing twice does nothing the second time.
    if (s.timer_id != 0) os::KillMultimediaTimer(s.timer_id);
    s.timer_id = 0;
  }
}

void CUnvTimer::End() {
  // Called before lock_ is taken here, because KillAll takes the same lock. The timers are gone
  // before the resolution is given back.
  KillAll();
  std::lock_guard<os::Mutex> guard(lock_);
  if (!resolution_held_) return;
  resolution_held_ = false;
  os::EndTimerResolution();
}

CUnvTimer& nv_store_timers() { return holder().timers; }
CUnvNonVolatile& nv_store_instance() { return holder().store; }

BOOLEAN nv_store_open_for_transport(const char* transport) {
  // A transport text with this marker runs without stored data: no path is set, so a later
  // SaveFile has nothing to write unless the store was opened before.
  if (transport != nullptr && std::strstr(transport, NV_STORE_NO_NVRAM) != nullptr) return FALSE;
  nv_store_timers().Begin();
  return nv_store_instance().Open(NV_STORE_FILE_NUMBER, NV_STORE_FILE_NAME) ? TRUE : FALSE;
}

void nv_store_end_timers() { nv_store_timers().End(); }

// Null unregisters. The callback runs inside Open with file_lock_ held and rows_lock_ free, so it
// must not call Open or SaveFile itself.
void nv_store_register_refusal_cback(tNV_STORE_REFUSAL_CBACK p_cback) {
  g_refusal_cback.store(p_cback);
}

void nv_store_init() { g_enabled.store(true); }
void nv_store_enable() { g_enabled.store(true); }
void nv_store_disable() { g_enabled.store(false); }

BOOLEAN nv_store_write_record(UINT16 id, UINT8 type, UINT16 value, UINT16 count,
                              const UINT16* lengths, const UINT8* data) {
  // While the store is disabled, the write is refused before the shared holder is touched.
  if (!g_enabled.load()) return FALSE;
  return nv_store_instance().WriteRecord(id, type, value, count, lengths, data) ? TRUE : FALSE;
}

BOOLEAN nv_store_read_record_info(UINT16 id, UINT8* type, UINT16* value, UINT16* count,
                                  UINT16* lengths) {
  if (!g_enabled.load()) return FALSE;
  return nv_store_instance().ReadRecordInfo(id, type, value, count, lengths) ? TRUE : FALSE;
}

int nv_store_read_item(UINT16 id, UINT16 item, UINT16 offset, UINT16 length, UINT8* dest) {
  return nv_store_instance().ReadItem(id, item, offset, length, dest);
}
