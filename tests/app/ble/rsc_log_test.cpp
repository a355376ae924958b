// The running speed and cadence log on a temporary root folder: each row one or more measurements
// and the file they leave, against the golden records in rsc_log_golden.txt.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/ble/btapp_ble_collectors.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "tests/support/files.h"
#include "tests/support/trace_lines.h"

namespace {

using Bytes = std::vector<UINT8>;

// The file as text: the log is written in text mode, so Windows ends its lines with CR LF.
std::string ReadText(const std::string& path) {
  std::string text = testsupport::ReadFile(path);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays and would show up as a
    // difference from the golden text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string Golden(const std::string& name) {
  // The golden file is parsed once, at the first call, and shared by all tests in the process.
  static const auto sections = testsupport::ReadSections(CORVANE_RSC_LOG_GOLDEN);
  const auto it = sections.find(name);
  // A missing section yields a text that names it, so the comparison fails with a readable reason
  // instead of matching an empty log.
  if (it == sections.end()) return "<no section " + name + ">";
  std::string text;
  for (const std::string& line : it->second) text += line + "\n";
  return text;
}

// Compares the whole text, so leading tabs and numbers in the expected string must match exactly.
bool Traced(TraceLines& traces, const std::string& text) {
  for (const std::string& t : traces.TakeTexts()) {
    if (t == text) return true;
  }
  return false;
}

class RscLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests check trace texts, so the level is raised to let them through.
    appl_trace_level = BT_TRACE_LEVEL_DEBUG;
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root_.path().c_str());
    const char sep = os::PathSeparator();
    folder_ = root_.path();
    // Creates test_files, ble and rsc one level at a time, each parent before its child. The
    // saving code does not create the folder itself.
    for (const char* part : {"test_files", "ble", "rsc"}) {
      folder_ += sep;
      folder_ += part;
      os::MakeDirectory(folder_);
    }
    log_ = folder_ + sep + "measurement.log";
  }
  // Drops the return value; a test that needs it calls the function directly.
  void Save(UINT16 feature, const Bytes& m) {
    btui_platform_rsc_save_measurement(feature, m.data(), static_cast<UINT16>(m.size()));
  }
  testsupport::TempFolder root_{"rsc-log"};
  std::string folder_;
  std::string log_;
};

TEST_F(RscLogTest, RecordsMatchTheGoldenText) {
  // Four leading bytes plus 296 more make 300. The counter wraps after 0xff, so the last byte is
  // 295 - 256 = 39.
  Bytes long_measurement = {0x00, 0x00, 0x01, 0x5a};
  for (int i = 0; i < 296; ++i) long_measurement.push_back(static_cast<UINT8>(i));
  // In "example" the flags 0x03 announce stride and distance: speed 0x0200, cadence 80, stride
  // 0x0078 = 120 and distance 0x2710 = 10000, all low byte first. "distance missing" sets the
  // distance flag but carries two of its four bytes.
  const struct {
    const char* golden;
    UINT16 feature;
    Bytes measurement;
  } kRows[] = {
      {"example", 0x0000, {0x03, 0x00, 0x02, 0x50, 0x78, 0x00, 0x10, 0x27, 0x00, 0x00}},
      {"speed and cadence only", 0x0000, {0x00, 0x34, 0x12, 0x5a}},
      {"running", 0x0004, {0x04, 0x00, 0x01, 0x5a}},
      {"walking", 0x0007, {0x00, 0x00, 0x01, 0x5a}},
      {"distance missing", 0x0000, {0x02, 0x00, 0x01, 0x5a, 0x10, 0x27}},
      {"long measurement", 0x0000, long_measurement},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.golden);
    // Saving appends, so without this each row would also see the records of the rows before it.
    os::RemoveFile(log_);
    Save(row.feature, row.measurement);
    EXPECT_EQ(ReadText(log_), Golden(row.golden));
  }
}

TEST_F(RscLogTest, MissingFieldsShortMeasurementsAndAppending) {
  TraceLines traces;
  Save(0, {0x02, 0x00, 0x01, 0x5a, 0x10, 0x27});
  EXPECT_TRUE(Traced(traces, "\tTotal Distance Missing!"));
  // The stride flag is set but only one of the field's two bytes follows.
  Save(0, {0x01, 0x00, 0x01, 0x5a, 0x10});
  EXPECT_TRUE(Traced(traces, "\tInstantaneous Stride Missing!"));
  // The two saves above left records; they must go for the check that no file appears, and for the
  // exact comparison at the end.
  os::RemoveFile(log_);

  // Too short for speed and cadence: nothing is written, not even the raw line.
  EXPECT_EQ(btui_platform_rsc_save_measurement(0, Bytes{0x00, 0x01, 0x02}.data(), 3), 0);
  EXPECT_TRUE(Traced(traces, "error rsc measearement reading, len = 3"));
  EXPECT_FALSE(os::FileExists(log_));

  // Two measurements: two records one after the other.
  Save(0, {0x03, 0x00, 0x02, 0x50, 0x78, 0x00, 0x10, 0x27, 0x00, 0x00});
  Save(0x0004, {0x04, 0x00, 0x01, 0x5a});
  EXPECT_EQ(ReadText(log_), Golden("example") + Golden("running"));
}

TEST_F(RscLogTest, AMissingFolderIsNotCreated) {
  TraceLines traces;
  os::RemoveFile(log_);
  // This removes a directory only when it is empty, hence the log is deleted first.
  std::filesystem::remove(folder_);
  Save(0, {0x00, 0x00, 0x01, 0x5a});
  EXPECT_TRUE(Traced(traces, "Unable to save rsc measurement"));
  EXPECT_FALSE(os::FileExists(folder_));
}

}  // namespace
