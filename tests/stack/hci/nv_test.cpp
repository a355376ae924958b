/*
 * Exercises the record store by comparing its files with images built by hand, mostly through the
 * store's own calls in a fresh folder for each test. Data goes in with WriteRecord, out with
 * SaveFile, and back through Open or LoadFromBytes; the tests then read the records and the folder
 * to see what was kept, refused or moved aside. Refusals arrive through a plain call-back that
 * fills one shared list, so a test that reads the list clears it and registers the call-back
 * before it opens a file. The crash test runs a separate program, which must lie beside this
 * executable. The last tests cover the timer slots, the process-wide store and saves that run
 * while another thread writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "os/fs.h"
#include "os/spawn.h"
#include "os/thread.h"
#include "stack/hci/nv_store.h"
#include "tests/stack/hci/nv_generations.h"

namespace fs = std::filesystem;

namespace {

constexpr UINT16 kDeviceDbSize = 35632;
constexpr UINT8 kAppType = 2;

// A missing file gives an empty vector, so a comparison with expected contents fails instead of
// throwing.
std::vector<UINT8> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<UINT8>(std::istreambuf_iterator<char>(in), {});
}

// An existing file is truncated first, so no old tail survives a shorter image.
void WriteBytes(const fs::path& path, const std::vector<UINT8>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian image builder for hand-made store files.
struct Image {
  std::vector<UINT8> bytes;
  // Writes the low byte first whatever the host's byte order: 0xF050 becomes 50 F0. Returning the
  // image lets calls be chained in the order of the file.
  Image& U16(UINT16 v) {
    bytes.push_back(static_cast<UINT8>(v));
    bytes.push_back(static_cast<UINT8>(v >> 8));
    return *this;
  }
  Image& Fill(size_t n, UINT8 v) {
    bytes.insert(bytes.end(), n, v);
    return *this;
  }
};

// The bytes step by 7 modulo 256, so neighbours differ and a shifted or swapped block shows up in
// a comparison; the seed tells two records apart.
std::vector<UINT8> Pattern(size_t n, UINT8 seed) {
  std::vector<UINT8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<UINT8>(seed + i * 7);
  return v;
}

class NvStoreTest : public ::testing::Test {
 protected:
  // Process id, counter and test name together keep parallel runs out of each other's folders. The
  // removal before the creation clears what an earlier process with the same id may have left.
  void SetUp() override {
    static std::atomic<int> n{0};
    dir_ = fs::temp_directory_path() /
           ("corvane_nv_" + std::to_string(os::ProcessId()) + "_" + std::to_string(n++) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error code overload keeps a failed removal from throwing out of the tear-down.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Spells out the name that the store must derive from the prefix HOST and its standard name and
  // number, so a change of the name rule breaks the tests that look at the disk.
  fs::path StorePath() const { return dir_ / "HOST_stackNVRAM_1234.nv"; }
  // Ends in a separator because the store is given a folder to which a file name can be appended
  // directly.
  std::string Folder() const { return dir_.string() + std::string(1, fs::path::preferred_separator); }

  // The application's two usual records: the device database and the headset settings.
  void WriteAppRecords(CUnvNonVolatile& store) {
    // A failed ASSERT leaves only this helper, not the test that called it; the caller goes on
    // with whatever was written.
    const std::vector<UINT8> db = Pattern(kDeviceDbSize, 1);
    const std::vector<UINT8> hs = Pattern(8, 0x80);
    const UINT16 db_len = kDeviceDbSize;
    const UINT16 hs_len = 8;
    ASSERT_TRUE(store.WriteRecord(1, kAppType, kDeviceDbSize, 1, &db_len, db.data()));
    ASSERT_TRUE(store.WriteRecord(4, kAppType, 8, 1, &hs_len, hs.data()));
  }

  fs::path dir_;
};

TEST_F(NvStoreTest, SavesTheApplicationRecordsByteExactAndLoadsThemBack) {
  CUnvNonVolatile store(Folder(), "HOST");
  EXPECT_FALSE(store.Open(NV_STORE_FILE_NUMBER, NV_STORE_FILE_NAME));  // no file yet
  WriteAppRecords(store);
  ASSERT_TRUE(store.SaveFile());

  const std::vector<UINT8> file = ReadBytes(StorePath());
  // Magic 0xF050 and a count of 2 records, then for each its id, value, item count and item
  // lengths, all 16 bits, low byte first. Record 1 reads 1, 0x8B30, 1, 0x8B30, where 0x8B30 is
  // 35632; record 4 reads 4, 8, 1, 8. The item data follows the whole index, in the same order.
  const std::vector<UINT8> head = {0x50, 0xF0, 0x02, 0x00, 0x01, 0x00, 0x30, 0x8B, 0x01, 0x00,
                                   0x30, 0x8B, 0x04, 0x00, 0x08, 0x00, 0x01, 0x00, 0x08, 0x00};
  // 20 bytes of index, 35632 of database and 8 of settings: 35660 in all.
  ASSERT_EQ(file.size(), head.size() + kDeviceDbSize + 8u);
  EXPECT_EQ(std::vector<UINT8>(file.begin(), file.begin() + head.size()), head);
  const std::vector<UINT8> db = Pattern(kDeviceDbSize, 1);
  EXPECT_TRUE(std::equal(db.begin(), db.end(), file.begin() + head.size()));
  const std::vector<UINT8> hs = Pattern(8, 0x80);
  EXPECT_TRUE(std::equal(hs.begin(), hs.end(), file.end() - 8));
  // The temporary that the save writes first must have been renamed, not copied.
  EXPECT_FALSE(fs::exists(StorePath().string() + ".tmp"));

  CUnvNonVolatile loaded(Folder(), "HOST");
  ASSERT_TRUE(loaded.Open(NV_STORE_FILE_NUMBER, NV_STORE_FILE_NAME));
  UINT8 type = 0xFF;
  UINT16 value = 0;
  // On entry the count is the room in lengths, on return the number of lengths filled: 4 goes in
  // and 1 comes out.
  UINT16 count = 4;
  UINT16 lengths[4] = {};
  ASSERT_TRUE(loaded.ReadRecordInfo(1, &type, &value, &count, lengths));
  EXPECT_EQ(type, 0);  // the type byte is not kept in the file
  EXPECT_EQ(value, kDeviceDbSize);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(lengths[0], kDeviceDbSize);
  std::vector<UINT8> back(kDeviceDbSize);
  EXPECT_EQ(loaded.ReadItem(1, 0, 0, kDeviceDbSize, back.data()), kDeviceDbSize);
  EXPECT_EQ(back, db);
  // Saving what was loaded gives the same bytes, even though the type was lost, because the type
  // never reaches the file.
  EXPECT_EQ(loaded.SaveToBytes(), file);
}

TEST_F(NvStoreTest, FileNameFollowsTheNameRule) {
  // The rows show the parts of the rule: a ".dll" ending is dropped, a name with its own folder
  // keeps that folder and takes the prefix after the last backslash, and a single backslash at the
  // very start does not count as a folder.
  struct Case {
    const char* name;
    UINT32 number;
    std::string expected;
  } cases[] = {
      {"stackNVRAM", 1234, Folder() + "HOST_stackNVRAM_1234.nv"},
      {"stack.dll", 7, Folder() + "HOST_stack_7.nv"},
      {"\\lead", 1, Folder() + "HOST_\\lead_1.nv"},
      {"Z:\\nv\\store.dll", 2, "Z:\\nv\\HOST_store_2.nv"},
  };
  CUnvNonVolatile store(Folder(), "HOST");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.Open(c.number, c.name);
    std::string path = store.FilePath();
    // The folder part of the executable is joined with '\'.
    const std::string folder_with_backslash = dir_.string() + "\\";
    // Only a path that starts with the test folder is rewritten to the platform's separator; the
    // "Z:" row passes unchanged.
    if (path.rfind(folder_with_backslash, 0) == 0) path = Folder() + path.substr(folder_with_backslash.size());
    EXPECT_EQ(path, c.expected);
  }
}

TEST_F(NvStoreTest, RefusedFilesLoadNothing) {
  // The smallest useful image: one record with id 3, value 9 and a single item of two bytes, 14
  // bytes in all. Several refused images are this one with a single thing wrong.
  const std::vector<UINT8> valid = Image().U16(0xF050).U16(1).U16(3).U16(9).U16(1).U16(2).Fill(2, 0xAB).bytes;
  // Where a limit is tested, the rest of the image is complete, so that only the limit can refuse
  // it: the record with 66 items brings all 132 bytes of lengths, and the record with id 1024
  // brings its one data byte.
  struct Case {
    const char* name;
    std::vector<UINT8> bytes;
  } cases[] = {
      {"empty", {}},
      {"short header", {0x50, 0xF0, 0x01}},
      {"wrong magic", Image().U16(0xF051).U16(0).bytes},
      {"index past the end", Image().U16(0xF050).U16(2).U16(3).U16(9).U16(1).U16(2).Fill(2, 0).bytes},
      {"lengths past the end", Image().U16(0xF050).U16(1).U16(3).U16(9).U16(2).U16(2).bytes},
      {"record id 1024", Image().U16(0xF050).U16(1).U16(1024).U16(0).U16(1).U16(1).Fill(1, 0).bytes},
      {"66 items", Image().U16(0xF050).U16(1).U16(5).U16(0).U16(66).Fill(132, 0).bytes},
      {"duplicate id",
       Image().U16(0xF050).U16(2).U16(3).U16(0).U16(1).U16(1).U16(3).U16(0).U16(1).U16(1).Fill(2, 0).bytes},
      {"short item data", std::vector<UINT8>(valid.begin(), valid.end() - 1)},
      {"bytes after the data", Image{valid}.Fill(1, 0).bytes},
      // 65 items of 65,535 bytes each announced by a 140-byte file.
      {"huge lengths", [] {
         // 10 bytes up to the item count and 65 lengths of 2 bytes make the 140; the lengths add
         // up to 4,259,775 bytes, which must be checked against the file's size.
         Image i;
         i.U16(0xF050).U16(1).U16(0).U16(0).U16(65);
         for (int k = 0; k < 65; ++k) i.U16(0xFFFF);
         return i.bytes;
       }()},
  };
  CUnvNonVolatile store;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UINT16 len = 1;
    const UINT8 byte = 1;
    // The store holds record 3 before the load, so the read below also shows that a refused load
    // empties the store rather than keeping the earlier records.
    ASSERT_TRUE(store.WriteRecord(3, kAppType, 1, 1, &len, &byte));
    EXPECT_FALSE(store.LoadFromBytes(c.bytes.data(), c.bytes.size()));
    UINT8 out = 0;
    EXPECT_EQ(store.ReadItem(3, 0, 0, 1, &out), NV_STORE_BAD_ITEM);  // nothing kept in part
  }
  // The unharmed image loads into the same store, which shows that the refusals came from the
  // changes made to it and left the store usable.
  EXPECT_TRUE(store.LoadFromBytes(valid.data(), valid.size()));
  UINT8 out[2] = {};
  EXPECT_EQ(store.ReadItem(3, 0, 0, 2, out), 2);
  EXPECT_EQ(out[1], 0xAB);
  // A header that announces no records is a valid store, unlike a file of no bytes.
  const std::vector<UINT8> none = Image().U16(0xF050).U16(0).bytes;
  EXPECT_TRUE(store.LoadFromBytes(none.data(), none.size()));
}

struct Refusal {
  std::string path;
  std::string reason;
  std::string kept_as;  // empty: not moved
  // Lets whole reports be compared in one EXPECT_EQ, so path, reason and new name are checked
  // together.
  bool operator==(const Refusal&) const = default;
};
// Global because the call-back is a plain function without a context argument.
std::vector<Refusal> g_refusals;

// GoogleTest finds this by its name and the argument's namespace and uses it in failure messages
// instead of a byte dump.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.path << " (" << r.reason << ") -> " << r.kept_as; }

// Copies the strings, so the list does not depend on how long the caller's pointers live; a null
// new name is stored as empty.
void RecordRefusal(const char* path, const char* reason, const char* kept_as) {
  g_refusals.push_back({path, reason, kept_as != nullptr ? kept_as : ""});
}

// Copy 1 is the newest; a higher number is an older file.
std::string Kept(const std::string& store, int n) { return store + ".bad" + std::to_string(n); }

// Every refused file is reported once, with its reason and the name it now has, and kept as the
// newest of the last five copies; the defaults are then saved beside them.
TEST_F(NvStoreTest, RefusedFilesAreReportedAndKeptAsTheLastFiveCopies) {
  const std::vector<UINT8> valid = Image().U16(0xF050).U16(1).U16(3).U16(9).U16(1).U16(2).Fill(2, 0xAB).bytes;
  // The six files are one more than the number of copies kept, so the last round also shows the
  // oldest being dropped.
  const struct {
    const char* reason;
    std::vector<UINT8> bytes;
  } files[] = {
      {"empty", {}},
      {"not a store file", {0x12, 0x34, 0x01, 0x00, 0xAA}},
      {"short header", {0x50, 0xF0, 0x01}},
      {"index past the end", Image().U16(0xF050).U16(2).U16(3).U16(9).U16(1).U16(2).Fill(2, 0).bytes},
      {"item data does not match the index", std::vector<UINT8>(valid.begin(), valid.end() - 1)},
      {"duplicate record id",
       Image().U16(0xF050).U16(2).U16(3).U16(0).U16(1).U16(1).U16(3).U16(0).U16(1).U16(1).Fill(2, 0).bytes},
  };
  g_refusals.clear();
  nv_store_register_refusal_cback(RecordRefusal);
  CUnvNonVolatile store(Folder(), "HOST");
  for (size_t i = 0; i < std::size(files); ++i) {
    SCOPED_TRACE(files[i].reason);
    WriteBytes(StorePath(), files[i].bytes);
    EXPECT_FALSE(store.Open(NV_STORE_FILE_NUMBER, NV_STORE_FILE_NAME));
    EXPECT_FALSE(fs::exists(StorePath()));
    ASSERT_EQ(g_refusals.size(), i + 1);
    // The expected path comes from FilePath() because the store may join the folder with a
    // backslash; the checks on the disk use StorePath().
    EXPECT_EQ(g_refusals.back(), (Refusal{store.FilePath(), files[i].reason, Kept(store.FilePath(), 1)}));
    // In round i the copy n must hold files[i + 1 - n]. For i = 2, copies 1 to 3 hold files 2, 1
    // and 0; for i = 5 the count stops at five, copy 5 holds file 1, and file 0 is gone.
    const int kept = std::min<int>(static_cast<int>(i) + 1, NV_STORE_KEPT_REFUSED_FILES);
    for (int n = 1; n <= kept; ++n) {
      EXPECT_TRUE(fs::exists(Kept(StorePath().string(), n))) << n;
      EXPECT_EQ(ReadBytes(Kept(StorePath().string(), n)), files[i + 1 - n].bytes) << n;
    }
    EXPECT_FALSE(fs::exists(Kept(StorePath().string(), kept + 1)));
  }
  nv_store_register_refusal_cback(nullptr);

  WriteAppRecords(store);
  ASSERT_TRUE(store.SaveFile());
  // Saving the new store must leave the copies alone.
  EXPECT_EQ(ReadBytes(Kept(StorePath().string(), 1)), files[std::size(files) - 1].bytes);
  CUnvNonVolatile reloaded(Folder(), "HOST");
  EXPECT_TRUE(reloaded.Open(NV_STORE_FILE_NUMBER, NV_STORE_FILE_NAME));
}

// A file larger than any store is refused once the read passes the limit. Natively the file is a
// pipe whose writer offers far more than that: the store must stop reading, not take it all.
TEST_F(NvStoreTest, OversizedFileIsRefusedWithoutBeingReadWhole) {
  // 200 MiB, far above the store's limit, so stopping early is easy to tell from reading to the
  // end.
  constexpr size_t kOffered = 200u << 20;
  g_refusals.clear();
  nv_store_register_refusal_cback(RecordRefusal);
  CUnvNonVolatile store(Folder(), "HOST");
#if defined(_WIN32)
  {
    // Starts with a valid empty store so that the length, not the magic, is what gets refused.
    WriteBytes(StorePath(), Image().U16(0xF050).U16(0).bytes);
    fs::resize_file(StorePath(), kOffered);
  }
  EXPECT_FALSE(store.Open(NV_STORE_FILE_NUMBER, NV_STORE_FILE_NAME));
  EXPECT_EQ(fs::file_size(Kept(StorePath().string(), 1)), kOffered);
#else
  // Without this, the write after the store closes its end would kill the test process; ignored,
  // the signal becomes a failed write that ends the loop.
  std::signal(SIGPIPE, SIG_IGN);
  ASSERT_EQ(mkfifo(StorePath().c_str(), 0600), 0);
  size_t written = 0;
  // Needs its own thread: opening a pipe for writing blocks until the store opens it for reading,
  // and the store then blocks until bytes arrive.
  std::thread writer([&] {
    const int fd = open(StorePath().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> chunk(1 << 16, 0);
    // The magic goes only at the start of the stream, so the header passes and the reading goes on
    // to the size limit.
    chunk[0] = '\x50';
    chunk[1] = '\xF0';
    while (written < kOffered) {
      const ssize_t n = write(fd, chunk.data(), chunk.size());
      if (n <= 0) break;  // the reader closed its end
      written += static_cast<size_t>(n);
      chunk[0] = chunk[1] = 0;
    }
    close(fd);
  });
  EXPECT_FALSE(store.Open(NV_STORE_FILE_NUMBER, NV_STORE_FILE_NAME));
  // The join must come before the count is read, since the writer changes it without a lock.
  writer.join();
  // Twice the limit leaves room for bytes that were written into the pipe but never read.
  EXPECT_LT(written, 2 * NV_STORE_MAX_FILE_BYTES);
#endif
  nv_store_register_refusal_cback(nullptr);
  ASSERT_EQ(g_refusals.size(), 1u);
  EXPECT_EQ(g_refusals[0], (Refusal{store.FilePath(), "larger than any store file", Kept(store.FilePath(), 1)}));
}

// A refused file that cannot be moved is reported as left in place.
TEST_F(NvStoreTest, RefusedFileThatCannotBeMovedIsReportedAndNotSavedOver) {
  // Two bytes are reported as a short header although they do not match the magic either: the
  // length is checked first.
  const std::vector<UINT8> foreign = {0x12, 0x34};
  WriteBytes(StorePath(), foreign);
  g_refusals.clear();
  nv_store_register_refusal_cback(RecordRefusal);
  CUnvNonVolatile store(Folder(), "HOST");
  // Moving a refused file aside goes through the same replaceable function as the last step of a
  // save.
  store.SetReplaceFile([](const std::string&, const std::string&) { return false; });
  EXPECT_FALSE(store.Open(NV_STORE_FILE_NUMBER, NV_STORE_FILE_NAME));
  nv_store_register_refusal_cback(nullptr);
  EXPECT_EQ(g_refusals, (std::vector<Refusal>{{store.FilePath(), "short header", ""}}));
  // With the failing function taken away, the save below can only fail because the refused file
  // still stands at the store's path.
  store.SetReplaceFile(nullptr);
  WriteAppRecords(store);
  EXPECT_FALSE(store.SaveFile());
  EXPECT_EQ(ReadBytes(StorePath()), foreign);
}

bool FailingReplace(const std::string&, const std::string&) { return false; }

TEST_F(NvStoreTest, FailedSaveLeavesTheOldFile) {
  CUnvNonVolatile store(Folder(), "HOST");
  // There is no file yet, so the result is of no interest; the call gives the store its path.
  store.Open(NV_STORE_FILE_NUMBER, NV_STORE_FILE_NAME);
  WriteAppRecords(store);
  ASSERT_TRUE(store.SaveFile());
  const std::vector<UINT8> before = ReadBytes(StorePath());

  const UINT16 len = 3;
  const UINT8 data[3] = {7, 8, 9};
  // The extra record makes the new contents differ from the old file, so the comparison would
  // notice a replacement.
  ASSERT_TRUE(store.WriteRecord(9, kAppType, 3, 1, &len, data));
  store.SetReplaceFile(FailingReplace);
  EXPECT_FALSE(store.SaveFile());
  EXPECT_EQ(ReadBytes(StorePath()), before);
  EXPECT_FALSE(fs::exists(StorePath().string() + ".tmp"));

  // An index above its limit is not written either: 1024 records of 65 items.
  store.SetReplaceFile(nullptr);
  // Items of length 0 need no data, so the index alone is large: 1024 records of 6 + 65 * 2 bytes
  // plus the 4-byte header make 139,268 bytes. The records are accepted in memory; it is the save
  // that refuses.
  const std::vector<UINT16> lengths(NV_STORE_MAX_ITEMS, 0);
  for (UINT16 id = 0; id < NV_STORE_MAX_RECORDS; ++id) {
    ASSERT_TRUE(store.WriteRecord(id, kAppType, 0, NV_STORE_MAX_ITEMS, lengths.data(), nullptr));
  }
  EXPECT_FALSE(store.SaveFile());
  EXPECT_EQ(ReadBytes(StorePath()), before);
}

// A save stopped by a crash at any step of the file layer leaves the old file or the new one,
// whole: never an empty or partial file. The step where the new file takes the old one's name is
// the line between the two.
TEST_F(NvStoreTest, SaveStoppedAtAnyStepLeavesTheOldOrTheNewFileWhole) {
  std::vector<UINT8> old_bytes;
  {
    CUnvNonVolatile store(Folder(), "HOST");
    store.Open(NV_STORE_FILE_NUMBER, NV_STORE_FILE_NAME);
    ASSERT_TRUE(nv_test::WriteGeneration(store, 1));
    ASSERT_TRUE(store.SaveFile());
    old_bytes = ReadBytes(StorePath());
  }
  std::vector<UINT8> new_bytes;
  {
    CUnvNonVolatile store;
    // Built in memory without a file. The helper program clears its store before it writes
    // generation 2, so its finished file must equal these bytes.
    ASSERT_TRUE(nv_test::WriteGeneration(store, 2));
    new_bytes = store.SaveToBytes();
  }
  ASSERT_NE(old_bytes, new_bytes);

  const std::string victim = os::ExecutableFolder() + "nv_save_victim" + os::ExecutableSuffix();
  // The flag turns true at the replacement: from there on the new file must be found, before it
  // the old one.
  struct Step {
    os::FileStep step;
    const char* name;
    bool new_file;
  } steps[] = {
      {os::FileStep::kCreated, "temporary file created", false},
      {os::FileStep::kHalfWritten, "half written", false},
      {os::FileStep::kWritten, "written", false},
      {os::FileStep::kFlushed, "flushed", false},
      {os::FileStep::kClosed, "closed", false},
      {os::FileStep::kReplaced, "replaced", true},
      {os::FileStep::kSynced, "replacement on disk", true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Puts generation 1 back, since a run stopped after the replacement leaves generation 2. A
    // temporary left by an earlier stopped run stays, so the next save has to cope with it.
    WriteBytes(StorePath(), old_bytes);
    auto child = os::SpawnProcess(victim, {Folder(), std::to_string(static_cast<int>(s.step))});
    ASSERT_NE(child, nullptr);
    int exit_code = -1;
    ASSERT_TRUE(child->Wait(60000, &exit_code));
    // This exit code proves that the save reached the step; 0 would mean that the step never came,
    // and the file check would then prove nothing.
    EXPECT_EQ(exit_code, nv_test::kKilledExitCode);
    EXPECT_EQ(ReadBytes(StorePath()), s.new_file ? new_bytes : old_bytes);
    CUnvNonVolatile reloaded(Folder(), "HOST");
    EXPECT_TRUE(reloaded.Open(NV_STORE_FILE_NUMBER, NV_STORE_FILE_NAME));
    // A copy here would mean that the store had refused the file it found.
    EXPECT_FALSE(fs::exists(StorePath().string() + ".bad1"));
  }
  // Left alone, the save completes.
  WriteBytes(StorePath(), old_bytes);
  // -1 matches no step, so the hook never ends the process.
  auto child = os::SpawnProcess(victim, {Folder(), "-1"});
  ASSERT_NE(child, nullptr);
  int exit_code = -1;
  ASSERT_TRUE(child->Wait(60000, &exit_code));
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(ReadBytes(StorePath()), new_bytes);
  EXPECT_FALSE(fs::exists(StorePath().string() + ".tmp"));
}

TEST_F(NvStoreTest, RecordAccessChecksEveryBound) {
  CUnvNonVolatile store;
  // The items lie one after the other in the data: item 0 is 1, 2, 3, 4 and item 1 is 5, 6.
  const UINT16 lengths[2] = {4, 2};
  const UINT8 data[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_FALSE(store.WriteRecord(NV_STORE_MAX_RECORDS, kAppType, 0, 1, lengths, data));
  const std::vector<UINT16> too_many(NV_STORE_MAX_ITEMS + 1, 1);
  EXPECT_FALSE(store.WriteRecord(5, kAppType, 0, NV_STORE_MAX_ITEMS + 1, too_many.data(), nullptr));
  EXPECT_FALSE(store.WriteRecord(5, kAppType, 0, 1, nullptr, nullptr));
  ASSERT_TRUE(store.WriteRecord(5, kAppType, 0x1234, 2, lengths, data));

  UINT8 out[8] = {};
  EXPECT_EQ(store.ReadItem(5, 1, 0, 2, out), 2);
  EXPECT_EQ(out[0], 5);
  // Three bytes from offset 1 of item 0 are 2, 3 and 4.
  EXPECT_EQ(store.ReadItem(5, 0, 1, 3, out), 3);
  EXPECT_EQ(out[2], 4);
  EXPECT_EQ(store.ReadItem(5, 2, 0, 1, out), NV_STORE_BAD_ITEM);
  // 2 + 3 passes the item's 4 bytes; such a read is refused as a whole, not shortened.
  EXPECT_EQ(store.ReadItem(5, 0, 2, 3, out), NV_STORE_BAD_ITEM);
  EXPECT_EQ(store.ReadItem(5, 0, 0xFFFF, 0xFFFF, out), NV_STORE_BAD_ITEM);
  EXPECT_EQ(store.ReadItem(6, 0, 0, 1, out), NV_STORE_BAD_ITEM);
  EXPECT_EQ(store.ReadItem(NV_STORE_MAX_RECORDS, 0, 0, 1, out), NV_STORE_BAD_ITEM);
  EXPECT_EQ(store.ReadItem(5, 0, 0, 1, nullptr), NV_STORE_BAD_ITEM);

  UINT8 type = 0;
  UINT16 value = 0;
  // No room for lengths is allowed: the call succeeds, reports 0 and leaves the array alone.
  UINT16 count = 0;
  UINT16 got[2] = {0xEEEE, 0xEEEE};
  EXPECT_TRUE(store.ReadRecordInfo(5, &type, &value, &count, got));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(got[0], 0xEEEE);
  // With room for one of the two lengths, the count comes back as 1, so it tells how many were
  // filled, not how many items the record has.
  count = 1;
  EXPECT_TRUE(store.ReadRecordInfo(5, &type, &value, &count, got));
  EXPECT_EQ(type, kAppType);
  EXPECT_EQ(value, 0x1234);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(got[0], 4);
  EXPECT_EQ(got[1], 0xEEEE);
  EXPECT_FALSE(store.ReadRecordInfo(6, &type, &value, &count, got));
  EXPECT_FALSE(store.ReadRecordInfo(5, &type, nullptr, &count, got));

  // Items written without data are zero-filled, so saves never carry stale memory.
  const UINT16 len = 16;
  ASSERT_TRUE(store.WriteRecord(7, kAppType, 16, 1, &len, nullptr));
  UINT8 zeros[16];
  // The filler makes sure that the zeros counted below came from the store.
  std::memset(zeros, 0xCC, sizeof zeros);
  EXPECT_EQ(store.ReadItem(7, 0, 0, 16, zeros), 16);
  EXPECT_EQ(std::count(std::begin(zeros), std::end(zeros), 0), 16);
}

// The timer slots beside the store: the resolution is asked for once however often the store is
// opened, and the end stops what the slots name and gives the resolution back once.
TEST_F(NvStoreTest, TimerSlotsHoldTheResolutionOnce) {
  // Counts relative to the start, so holds taken elsewhere in the process do not disturb the test.
  const int before = os::TimerResolutionHolds();
  {
    CUnvTimer timers;
    timers.Begin();
    timers.Begin();
    EXPECT_EQ(os::TimerResolutionHolds(), before + 1);
    timers.slot(2).timer_id = 77;
    timers.End();
    EXPECT_EQ(timers.slot(2).timer_id, 0u);
    EXPECT_EQ(os::TimerResolutionHolds(), before);
    // A second end must not give back a hold that is no longer there.
    timers.End();
    EXPECT_EQ(os::TimerResolutionHolds(), before);
    // Left running on purpose, so that the destructor has something to give back.
    timers.Begin();
  }
  EXPECT_EQ(os::TimerResolutionHolds(), before);  // given back when the holder goes
}

// The process's store through the functions the application calls.
TEST_F(NvStoreTest, ProcessStoreWithoutNvramKeepsRecordsInMemoryOnly) {
  // One instance serves the whole process, so the test empties it and switches it off again at its
  // end.
  CUnvNonVolatile& store = nv_store_instance();
  store.SetHostFacts(Folder(), "HOST");
  // The NONVRAM word in the transport string leaves the store without a path.
  EXPECT_FALSE(nv_store_open_for_transport("PORT=USB0;NONVRAM"));
  EXPECT_TRUE(store.FilePath().empty());
  // No store file, no 1 ms timer resolution, and nothing to give back.
  EXPECT_EQ(os::TimerResolutionHolds(), 0);
  nv_store_end_timers();
  EXPECT_EQ(os::TimerResolutionHolds(), 0);

  const UINT16 len = 2;
  const UINT8 data[2] = {0x42, 0x43};
  // The switch stops writes and the reading of record information, but not the reading of items.
  nv_store_disable();
  EXPECT_FALSE(nv_store_write_record(2, kAppType, 2, 1, &len, data));
  nv_store_enable();
  ASSERT_TRUE(nv_store_write_record(2, kAppType, 2, 1, &len, data));
  nv_store_disable();
  UINT8 type;
  UINT16 value;
  UINT16 count = 1;
  UINT16 lengths[1];
  EXPECT_FALSE(nv_store_read_record_info(2, &type, &value, &count, lengths));
  UINT8 out[2] = {};
  EXPECT_EQ(nv_store_read_item(2, 0, 0, 2, out), 2);  // reading items ignores the switch
  EXPECT_EQ(nv_store_read_item(2, 1, 0, 2, out), NV_STORE_BAD_ITEM);
  // Switches access on again and keeps the records already in memory.
  nv_store_init();
  EXPECT_TRUE(nv_store_read_record_info(2, &type, &value, &count, lengths));

  // Without a path a save reports success and writes nothing.
  EXPECT_TRUE(store.SaveFile());
  EXPECT_TRUE(fs::is_empty(dir_));
  store.Clear();
  nv_store_disable();
}

TEST_F(NvStoreTest, SavesWhileTasksWriteRecords) {
  CUnvNonVolatile store(Folder(), "HOST");
  store.Open(NV_STORE_FILE_NUMBER, NV_STORE_FILE_NAME);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::vector<UINT8> data(256);
    for (UINT16 round = 0; !stop.load(); ++round) {
      const UINT16 id = round % 32;
      // The lengths change from round to round but never pass the buffer: at most 199 + 56 = 255
      // of 256 bytes.
      const UINT16 lengths[2] = {static_cast<UINT16>(round % 200), 56};
      std::memset(data.data(), round & 0xFF, data.size());
      store.WriteRecord(id, kAppType, round, 2, lengths, data.data());
    }
  });
  // A save that took the index at one moment and the data at another could write lengths that do
  // not match the data, and the load below would refuse that file.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(store.SaveFile());
  stop = true;
  writer.join();
  CUnvNonVolatile reloaded(Folder(), "HOST");
  EXPECT_TRUE(reloaded.Open(NV_STORE_FILE_NUMBER, NV_STORE_FILE_NAME));
}

}  // namespace
