// The message-access client's write call-out: the whole block reaches the file, and the answer
// carries the status with the caller's event and handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/fs.h"
#include "services/phone/btapp_mce_co.h"
#include "tests/support/files.h"

namespace {

struct Answer {
  UINT8 status;
  UINT16 event;
  UINT16 handle;
};
std::vector<Answer> answers;
void Record(UINT8 status, UINT16 event, UINT16 handle) { answers.push_back({status, event, handle}); }

// Takes at most half of what it is asked each time: a descriptor that needs two writes.
int32_t HalfWrite(int fd, const void* p, uint32_t size) { return os::FileWrite(fd, p, size > 1 ? size / 2 : size); }
int32_t NoProgress(int, const void*, uint32_t) { return 0; }

class MceCoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    answers.clear();
    btapp_mce_ci_write_msg = Record;
  }
  void TearDown() override {
    btapp_mce_ci_write_msg = nullptr;
    btapp_mce_co_set_write(nullptr);
  }
  testsupport::TempFolder dir_{"mce-co"};
};

TEST_F(MceCoTest, WritesTheWholeBlockAndAnswersWithTheCallersEventAndHandle) {
  const std::string block = "BEGIN:BMSG\r\nVERSION:1.0\r\nEND:BMSG\r\n";
  struct Row {
    const char* name;
    tBTAPP_MCE_FD_WRITE* write;  // null: the descriptor's own
    bool open;
    UINT16 len;
    UINT8 status;
    std::string stored;
  };
  const Row rows[] = {
      {"closed descriptor", nullptr, false, static_cast<UINT16>(block.size()), 1, ""},
      {"length 0", nullptr, true, 0, 0, ""},
      {"two partial writes", HalfWrite, true, static_cast<UINT16>(block.size()), 0, block},
      {"a write that moves nothing", NoProgress, true, static_cast<UINT16>(block.size()), 1, ""},
  };
  UINT16 handle = 7;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    answers.clear();
    btapp_mce_co_set_write(r.write);
    const std::string path = dir_.File(std::string("msg") + std::to_string(handle));
    int fd = os::FileOpen(path, os::kFileWriteOnly | os::kFileCreate | os::kFileTruncate, nullptr);
    ASSERT_GE(fd, 0);
    if (!r.open) ASSERT_TRUE(os::FileClose(fd));
    bta_mce_co_write_msg(fd, handle, r.len, 0, reinterpret_cast<const UINT8*>(block.data()), TRUE, 0x0A55);
    if (r.open) os::FileClose(fd);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, r.status);
    EXPECT_EQ(answers[0].event, 0x0A55);
    EXPECT_EQ(answers[0].handle, handle);
    EXPECT_EQ(testsupport::ReadFile(path), r.stored);
    ++handle;
  }
}

}  // namespace
