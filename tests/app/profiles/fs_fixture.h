// The running stack (BtaFixture) with a temporary program folder, the file-system call-outs and the
// session store installed, and a stand-in profile module (id 8) that keeps every answer it gets.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/devdb/btui_devdb.h"
#include "app/profiles/btapp_fs.h"
#include "app/profiles/btapp_util.h"
#include "app/profiles/profiles_install.h"
#include "bta/hh/bta_hh_co.h"
#include "os/sync.h"
#include "stack/pan/bta_pan.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "tests/support/bta_fixture.h"
#include "tests/support/files.h"

namespace profilestest {

// Answers from the call-outs travel through the message system to CatchAnswer, registered for
// module kModule, which copies them into one list guarded by a mutex. Tests run the call-outs in
// the BTU task and then drain that list, raw with Take or as text with Answers; draining empties
// it, so an answer is seen once. Fresh blanks the folder, descriptors, session records and
// answers, which lets a test loop over many rows within one running stack. TearDown puts back the
// call-outs and the clock that the setup replaced.
constexpr UINT8 kModule = 8;
constexpr UINT8 kApp = 1;
// The upper byte of these events is the module id: 0x0801 is event 1 of module 8, so the answers
// reach the handler registered for kModule.
constexpr UINT16 kOpenEvt = 0x0801;
constexpr UINT16 kReadEvt = 0x0802;
constexpr UINT16 kWriteEvt = 0x0803;
constexpr UINT16 kDirEvt = 0x0804;
constexpr UINT16 kActionEvt = 0x0805;
constexpr UINT16 kResumeEvt = 0x0806;
constexpr UINT16 kResumeOpEvt = 0x0807;

struct Caught {
  bool in_btu;
  std::vector<UINT8> bytes;
};

// A static inside an inline function is one object for all including source files, built on first
// use. The handler and the test body run in different tasks, hence the lock.
inline os::Mutex& CaughtMu() {
  static os::Mutex m;
  return m;
}
inline std::vector<Caught>& CaughtList() {
  static std::vector<Caught> l;
  return l;
}

inline BOOLEAN CatchAnswer(BT_HDR* p_msg) {
  // The buffer is copied rather than just a struct, because a resumed operation's answer carries
  // its path behind the struct. Anything past 512 bytes is cut off.
  const UINT16 size = std::min<UINT16>(GKI_get_buf_size(p_msg), 512);
  const auto* p = reinterpret_cast<const UINT8*>(p_msg);
  std::lock_guard<os::Mutex> g(CaughtMu());
  CaughtList().push_back({GKI_get_taskid() == BTU_TASK, std::vector<UINT8>(p, p + size)});
  return TRUE;
}

// Copying avoids alignment trouble from casting the byte vector. The length is not checked, so T
// must not be larger than the bytes caught.
template <typename T>
T As(const Caught& c) {
  T out;
  std::memcpy(&out, c.bytes.data(), sizeof out);
  return out;
}

class FsFixture : public btatest::BtaFixture {
 public:
  FsFixture()
      : folder_(std::string("fs-") + ::testing::UnitTest::GetInstance()->current_test_info()->name()),
        root_(folder_.path()) {}

  void BeforeStart() override {
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s%c", root_.c_str(), os::PathSeparator());
    corvane_install_app_profiles();
    btapp_fs_co_reset();
  }
  void SetUp() override {
    BtaFixture::SetUp();
    OnApp([] {
      // Static because it is registered by pointer and has to outlive this lambda.
      static const tBTA_SYS_REG kReg = {CatchAnswer, nullptr};
      GKI_lock();
      bta_sys_set_registration(kModule, &kReg);
      GKI_unlock();
      btapp_dm_data_init();
    });
    // The list is static and outlives a fixture, so what an earlier test or the start left behind
    // is dropped here.
    Take();
  }
  void TearDown() override {
    Writable(root_);
    BtaFixture::TearDown();
    bta_fs_co_funcs_reset();
    bta_hh_co_reset();
    bta_pan_seams_reset();
    btapp_fs_now = saved_now_;
  }

  // An empty program folder, no open descriptors, no answers, no sessions.
  void Fresh() {
    // Goes first because read-only entries can make remove_all fail, and its error is discarded.
    Writable(root_);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    std::filesystem::create_directories(root_, ignored);
    btapp_fs_co_reset();
    std::memset(btui_device_db.sess, 0, sizeof(btui_device_db.sess));
    Take();
  }

  // `rel` below the program folder, built the product's way.
  std::string Path(const std::string& rel) const { return root_ + "\\" + rel; }
  std::string Native(const std::string& rel) const {
    std::string p = root_ + "/" + rel;
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
  }
  void Folder(const std::string& rel) { std::filesystem::create_directories(Native(rel)); }
  void Put(const std::string& rel, const std::string& bytes) {
    const std::filesystem::path p = Native(rel);
    std::filesystem::create_directories(p.parent_path());
    std::FILE* f = std::fopen(p.string().c_str(), "wb");
    // A fatal assertion in a helper leaves just the helper; the calling test carries on.
    ASSERT_NE(f, nullptr) << p;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // The file's bytes, or "-" when there is no file.
  std::string Get(const std::string& rel) const {
    return os::FileExists(Native(rel)) ? testsupport::ReadFile(Native(rel)) : "-";
  }
  // The names in the folder, sorted, comma-separated.
  std::string FolderNames(const std::string& rel) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Native(rel))) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so sorting is what makes the text comparable.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
  }

  static std::vector<Caught> Take() {
    std::lock_guard<os::Mutex> g(CaughtMu());
    std::vector<Caught> out;
    out.swap(CaughtList());
    return out;
  }
  // The answers as text, by their event.
  static std::vector<std::string> Answers() {
    std::vector<std::string> out;
    for (const Caught& c : Take()) out.push_back(Describe(c));
    return out;
  }
  // Descriptor numbers vary between runs, so a valid one is shown without its number, while -1
  // gives "fd -1".
  static std::string Fd(INT32 fd) { return fd >= 0 ? "fd" : "fd " + std::to_string(fd); }
  static std::string Describe(const Caught& c) {
    const UINT16 event = As<BT_HDR>(c).event;
    char text[600];
    switch (event) {
      case kOpenEvt: {
        const auto m = As<tBTA_FS_CI_OPEN_EVT>(c);
        std::snprintf(text, sizeof text, "open %u size %u %s", m.status, m.file_size, Fd(m.fd).c_str());
        break;
      }
      case kReadEvt: {
        const auto m = As<tBTA_FS_CI_READ_EVT>(c);
        std::snprintf(text, sizeof text, "read %u n %u %s", m.status, m.num_read, Fd(m.fd).c_str());
        break;
      }
      case kWriteEvt: {
        const auto m = As<tBTA_FS_CI_WRITE_EVT>(c);
        std::snprintf(text, sizeof text, "write %u %s", m.status, Fd(m.fd).c_str());
        break;
      }
      case kDirEvt:
      case kActionEvt:
        std::snprintf(text, sizeof text, "%s %u", event == kDirEvt ? "dir" : "action",
                      As<tBTA_FS_CI_STATUS_EVT>(c).status);
        break;
      case kResumeEvt: {
        const auto m = As<tBTA_FS_CI_RESUME_EVT>(c);
        std::snprintf(text, sizeof text, "resume %u addr %s info %s timeout %x offset %u ssn %u", m.status,
                      m.p_addr != nullptr ? "yes" : "no", m.p_sess_info != nullptr ? "yes" : "no", m.timeout,
                      m.offset, m.ssn);
        break;
      }
      case kResumeOpEvt: {
        const auto m = As<tBTA_FS_CI_RESUME_OP_EVT>(c);
        // The path begins directly behind the struct and is read up to its terminator, which must
        // lie within the copied bytes.
        const char* path = reinterpret_cast<const char*>(c.bytes.data() + sizeof(tBTA_FS_CI_RESUME_OP_EVT));
        std::snprintf(text, sizeof text, "resume_op %u size %u %s %s", m.status, m.file_size, Fd(m.fd).c_str(),
                      path);
        break;
      }
      default:
        std::snprintf(text, sizeof text, "event %04x", event);
    }
    return text;
  }

  // Opens `rel` for reading in the BTU task; the descriptor in fd_ (its answer taken).
  void OpenForRead(const std::string& rel, UINT8 app = kApp) {
    const std::string path = Path(rel);
    InBtu([&] { bta_fs_co_open(path.c_str(), BTA_FS_O_RDONLY, 0, kOpenEvt, app); });
    fd_ = OpenedFd();
  }
  // The descriptor of the one open answer waiting, -1 for anything else.
  static int OpenedFd() {
    const std::vector<Caught> c = Take();
    // Older answers still waiting also lead to -1, and they are lost, so the list must be empty
    // before the open.
    if (c.size() != 1 || As<BT_HDR>(c[0]).event != kOpenEvt) return -1;
    return As<tBTA_FS_CI_OPEN_EVT>(c[0]).fd;
  }

  static void Writable(const std::string& folder) {
    std::error_code ec;
    // The error_code forms end the loop quietly when the folder is missing, where the plain ones
    // would throw.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      os::SetReadOnly(it->path().string(), false);
  }

  // Must stay above root_, which is initialised from it: members are built in the order of
  // declaration.
  testsupport::TempFolder folder_;
  std::string root_;
  int fd_ = -1;
  // Captured at construction, before a derived BeforeStart can install a fake clock.
  UINT64 (*saved_now_)() = btapp_fs_now;
};

}  // namespace profilestest
