// The three definition databases: the project's own files, missing and faulty files, and where
// the definition folder is looked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/fs.h"
#include "stack/trace/trace_defs.h"
#include "tests/support/files.h"

namespace {

// Loads folders of definition files and checks what the three databases then hold. Most tests
// write their own files into a folder, call TraceDefsReload() on it and read the result through
// HCIDefDatabase(), LMPDefDatabase() and DiagDefDatabase(). Parse errors come back through
// RecordLoad() into g_load_reports, which keeps growing over reloads, so a test that loads more
// than once clears it before each load whose reports it checks. The databases outlive a test, so
// the fixture ends with a reload from a folder that does not exist, which leaves them empty.
std::vector<std::string> g_load_reports;
void RecordLoad(const char*, const char* text) { g_load_reports.push_back(text); }

// A folder as the product sees it: under Wine a native absolute path is on drive Z:.
std::string ProductPath(const std::string& native) {
#ifdef _WIN32
  return native[0] == '/' ? "Z:" + native : native;
#else
  return native;
#endif
}

// An empty value removes the variable under _putenv_s, while setenv keeps it set but empty. A
// caller that passes "" has to expect the same result from both.
void setenv_or_put(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void WriteText(const std::string& path, const std::string& text) {
  // ASSERT_TRUE needs a void function and leaves only this helper: after a failed write the
  // calling test still goes on.
  ASSERT_TRUE(os::WriteFileToDisk(path, text.data(), text.size())) << path;
}

class DefsLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_load_reports.clear();
    SetDefinitionErrorWriter(RecordLoad);
  }
  void TearDown() override {
    SetDefinitionErrorWriter(nullptr);
    TraceDefsReload(ProductPath(testsupport::TempPath("corvane-no-such-folder")));
  }
};

TEST_F(DefsLoadTest, ProjectFilesLoadWithoutReport) {
  TraceDefsReload(ProductPath(CORVANE_TRACE_DEFS_SOURCE));
  // The streamed g_load_reports[0] is evaluated only when the expectation fails, and then there is
  // a first report.
  EXPECT_TRUE(g_load_reports.empty()) << g_load_reports[0];
  const HCIDefDatabase_t& hci = HCIDefDatabase();
  ASSERT_FALSE(hci.commands.empty());
  // Neighbours are compared by the low 16 bits of the opcode; equal values are allowed.
  for (size_t i = 1; i < hci.commands.size(); ++i) {
    EXPECT_LE(hci.commands[i - 1]->opcode & 0xFFFF, hci.commands[i]->opcode & 0xFFFF);
  }
  for (const auto& command : hci.commands) {
    // A full path never gets the automatic Status: each command declares its own.
    ASSERT_FALSE(command->return_params.empty()) << command->name;
    EXPECT_EQ(command->return_params[0]->name, "Status") << command->name;
  }
  EXPECT_EQ(FindDefCommand(hci, 0xFC01)->name, "VSC_Write_BD_ADDR");
  // One name per status code from 0, so 0x37 (55) is the last of the 56.
  EXPECT_EQ(hci.status_names.size(), 56u);
  EXPECT_EQ(hci.status_names[0x37].name, "Simple Pairing Not Supported by Host");
  // NOP is put in front of the commands, so the name of command i sits at index i + 1.
  ASSERT_EQ(hci.opcode_names.size(), hci.commands.size() + 1);
  EXPECT_EQ(hci.opcode_names[0].name, "NOP");
  EXPECT_EQ(hci.opcode_names[1].value, hci.commands[0]->opcode);

  const HCIDefDatabase_t& lmp = LMPDefDatabase();
  EXPECT_TRUE(lmp.status_names.empty());
  ASSERT_EQ(lmp.opcode_names.size(), lmp.events.size());
  EXPECT_EQ(FindDefEvent(lmp, 37)->name, "LMP_version_req");
  // An extended LMP opcode is keyed as escape * 256 + opcode: 127 * 256 + 25 = 32537 (0x7F19).
  EXPECT_EQ(FindDefEvent(lmp, 127 * 256 + 25)->name, "LMP_IO_capability_req");
  EXPECT_FALSE(DiagDefDatabase().events.empty());
  EXPECT_TRUE(DiagDefDatabase().opcode_names.empty());
}

// The project's HCIDef.txt with a FEATURES block, signed here; a changed byte fails the check.
TEST_F(DefsLoadTest, SignedProjectFileLoadsAndAChangedOneDoesNot) {
  testsupport::TempFolder dir("defs-signed");
  const std::string body =
      testsupport::ReadFile(std::string(CORVANE_TRACE_DEFS_SOURCE) + "/HCIDef.txt") + "FEATURES { \"Trace\" = 1 }";
  // The signature covers the body up to and including the closing brace of FEATURES, not the space
  // and the quoted text added after it.
  const std::string good = body + " \"" + DefinitionSignature(body.data(), body.size()) + "\"\n";
  std::string changed = good;
  // Changed after signing and without altering the length, so the signature no longer matches the
  // bytes. The name must occur in the project's file, or find() gives no valid index.
  changed[changed.find("VSC_Write_BD_ADDR")] = 'W';
  for (const auto& [text, loads] : {std::pair{good, true}, std::pair{changed, false}}) {
    WriteText(dir.File("HCIDef.txt"), text);
    g_load_reports.clear();
    TraceDefsReload(ProductPath(dir.path()));
    EXPECT_EQ(!HCIDefDatabase().commands.empty(), loads);
    // A signature mismatch leaves the database without commands but, unlike a syntax error, sends
    // nothing to the writer.
    EXPECT_TRUE(g_load_reports.empty());
  }
}

TEST_F(DefsLoadTest, MissingEmptyAndFaultyFiles) {
  testsupport::TempFolder dir("defs-load");
  const std::string good_hci = "SECTION \"Link Control\" 1 { COMMAND \"C\" 1 { } }";
  const struct {
    const char* name;
    const char* diag;  // null: no file
    const char* lmp;
    std::string hci;
    size_t hci_commands;
    size_t lmp_events;
    size_t reports;
  } kCases[] = {
      {"no files", nullptr, nullptr, "", 0, 0, 0},
      {"empty and comment-only", "", "# nothing\n", "# nothing either\r\n", 0, 0, 0},
      {"faulty HCIDef.txt", nullptr, "EVENT \"L\" 1 { }", "SECTION \"S\" 1 { COMMAND \"C\" 1 { PARAM \"p\" uint8 } }", 0, 1, 1},
      {"faulty LMPDef.txt", nullptr, "EVENT \"L\" 1 { PARAM \"p\" uint8 default = 1; }", good_hci, 1, 0, 1},
      {"all good", "EVENT \"D\" 1 { }", "EVENT \"L\" 1 { }", good_hci, 1, 1, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The rows share one folder, so a file left by the row before would be loaded where this row
    // means it to be missing.
    for (const char* f : {"DiagDef.txt", "LMPDef.txt", "HCIDef.txt"}) os::RemoveFile(dir.File(f));
    if (c.diag != nullptr) WriteText(dir.File("DiagDef.txt"), c.diag);
    if (c.lmp != nullptr) WriteText(dir.File("LMPDef.txt"), c.lmp);
    // hci is a string and cannot be null, so the row's name decides whether the file exists.
    // Renaming that row would write an empty HCIDef.txt, which counts as loaded and has its 56
    // status names.
    if (std::string(c.name) != "no files") WriteText(dir.File("HCIDef.txt"), c.hci);
    g_load_reports.clear();
    TraceDefsReload(ProductPath(dir.path()));
    EXPECT_EQ(g_load_reports.size(), c.reports);
    EXPECT_EQ(HCIDefDatabase().commands.size(), c.hci_commands);
    EXPECT_EQ(LMPDefDatabase().events.size(), c.lmp_events);
    // A loaded HCIDef.txt has its name lists even when it holds nothing.
    const bool hci_loaded = c.hci_commands > 0 || std::string(c.name) == "empty and comment-only";
    EXPECT_EQ(HCIDefDatabase().status_names.size(), hci_loaded ? 56u : 0u);
  }
  // The report names the file as the loader gave it: the folder and the name.
  WriteText(dir.File("HCIDef.txt"), "EVENT \"E\" 1 {");
  g_load_reports.clear();
  TraceDefsReload(ProductPath(dir.path()));
  ASSERT_EQ(g_load_reports.size(), 1u);
  EXPECT_EQ(g_load_reports[0], "PARSE ERROR, " + ProductPath(dir.path()) +
                                   "\\HCIDef.txt, line 1, token #0, error=\"syntax error\"\n");
}

TEST_F(DefsLoadTest, FolderRelativeToTheExecutableOrAbsoluteOrFromTheEnvironment) {
  // The process id keeps test programs running at the same time from sharing a folder beside the
  // executable.
  const std::string own = "corvane-defs-" + std::to_string(os::ProcessId());
  const std::string beside = os::ExecutableFolder() + own;
  ASSERT_TRUE(os::MakeDirectory(beside));
  WriteText(beside + "/HCIDef.txt", "SECTION \"Link Control\" 1 { COMMAND \"Beside\" 1 { } }");
  testsupport::TempFolder dir("defs-env");
  WriteText(dir.File("HCIDef.txt"), "SECTION \"Link Control\" 1 { COMMAND \"Temp\" 1 { } }");

  const struct {
    const char* name;
    std::string folder;
    const char* found;
  } kCases[] = {
      {"relative: beside the executable", own, "Beside"},
      {"absolute", ProductPath(dir.path()), "Temp"},
      {"relative, not the current folder", "defs-env-nowhere", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TraceDefsReload(c.folder);
    // Section 1, command 1: (1 << 10) | 1 = 0x0401. Every file here defines this same opcode, so
    // the name found tells which folder was read.
    const HCIDefCommand_t* command = FindDefCommand(HCIDefDatabase(), 0x0401);
    EXPECT_EQ(command == nullptr ? std::string("-") : command->name, c.found ? c.found : "-");
  }
#ifndef _WIN32
  // A lower-case drive letter is a relative name: here a folder "c:" beside the executable.
  const std::string drive = os::ExecutableFolder() + "c:";
  ASSERT_TRUE(os::MakeDirectory(drive));
  ASSERT_TRUE(os::MakeDirectory(drive + "/" + own));
  WriteText(drive + "/" + own + "/HCIDef.txt", "SECTION \"Link Control\" 1 { COMMAND \"Drive\" 1 { } }");
  TraceDefsReload("c:\\" + own);
  ASSERT_NE(FindDefCommand(HCIDefDatabase(), 0x0401), nullptr);
  EXPECT_EQ(FindDefCommand(HCIDefDatabase(), 0x0401)->name, "Drive");
  // Innermost first, since std::remove deletes a directory only when it is empty.
  os::RemoveFile(drive + "/" + own + "/HCIDef.txt");
  std::remove((drive + "/" + own).c_str());
  std::remove(drive.c_str());
#endif

  setenv_or_put("CORVANE_TRACE_DEFS", ProductPath(dir.path()));
  EXPECT_EQ(TraceDefsDefaultFolder(), ProductPath(dir.path()));
  TraceDefsReload(TraceDefsDefaultFolder());
  EXPECT_EQ(FindDefCommand(HCIDefDatabase(), 0x0401)->name, "Temp");
  // An empty variable counts as unset, so the default name comes back.
  setenv_or_put("CORVANE_TRACE_DEFS", "");
  EXPECT_EQ(TraceDefsDefaultFolder(), "tracedefs");

  os::RemoveFile(beside + "/HCIDef.txt");
  std::remove(beside.c_str());
}

}  // namespace
