#include "os/lock_file.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "os/fs.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::string text;
  if (std::FILE* f = os::OpenFile(path, "rb")) {
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

TEST(ExclusiveFile, SecondWriterIsRefusedWhileFirstHolds) {
  const std::string path =
      os::TempFolder() + "corvane_lock_test_" + std::to_string(os::ProcessId()) + ".txt";
  std::unique_ptr<os::ExclusiveFile> first;
  ASSERT_EQ(os::ExclusiveFile::Open(path, first), os::ExclusiveFile::Result::kAcquired);
  ASSERT_TRUE(first->Write("Process: 42 (Jan 10 2020 10:31:33)"));

  std::unique_ptr<os::ExclusiveFile> second;
  uint32_t error = 0;
  EXPECT_EQ(os::ExclusiveFile::Open(path, second, &error),
            os::ExclusiveFile::Result::kHeldByOther);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(error, 0u);
  // The refused writer must not have truncated the holder's text; readers are allowed.
  EXPECT_EQ(ReadAll(path), "Process: 42 (Jan 10 2020 10:31:33)");

  first->Close();
  ASSERT_EQ(os::ExclusiveFile::Open(path, second), os::ExclusiveFile::Result::kAcquired);
  EXPECT_EQ(ReadAll(path), "");  // a new holder starts from an empty file
  second.reset();                // the destructor releases as well
  ASSERT_EQ(os::ExclusiveFile::Open(path, first), os::ExclusiveFile::Result::kAcquired);
  first.reset();
  os::RemoveFile(path);
}

// A look tells whether the file is held and what its holder wrote, without taking it.
TEST(ExclusiveFile, LookSeesTheHolderWithoutTakingTheFile) {
  const std::string path =
      os::TempFolder() + "corvane_look_test_" + std::to_string(os::ProcessId()) + ".txt";
  std::remove(path.c_str());
  std::string text = "stale";
  EXPECT_EQ(os::ExclusiveFile::Look(path, &text), os::ExclusiveFile::Probe::kFree);  // no file
  EXPECT_EQ(text, "");
  std::unique_ptr<os::ExclusiveFile> holder;
  ASSERT_EQ(os::ExclusiveFile::Open(path, holder), os::ExclusiveFile::Result::kAcquired);
  ASSERT_TRUE(holder->Write("Process: 42 (Jan 10 2020 10:31:33)"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(os::ExclusiveFile::Look(path, &text), os::ExclusiveFile::Probe::kHeld);
    EXPECT_EQ(text, "Process: 42 (Jan 10 2020 10:31:33)");
  }
  holder->Close();
  // A file left behind by a holder that is gone holds nobody.
  EXPECT_EQ(os::ExclusiveFile::Look(path, &text), os::ExclusiveFile::Probe::kFree);
  EXPECT_EQ(os::ExclusiveFile::Open(path, holder), os::ExclusiveFile::Result::kAcquired);
  holder->Close();
  std::remove(path.c_str());
}

TEST(ExclusiveFile, MissingFolderIsAnErrorNotAHolder) {
  std::unique_ptr<os::ExclusiveFile> file;
  const std::string path = os::TempFolder() + "corvane_no_such_folder" + os::PathSeparator() + "x.txt";
  EXPECT_EQ(os::ExclusiveFile::Open(path, file), os::ExclusiveFile::Result::kError);
}

}  // namespace
