// Generated valid definition files parse without a report, whatever their mix of constructs, and
// every command and event they hold is found again by its key.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "stack/trace/trace_defs.h"
#include "tests/tools/defgen.h"

namespace {

std::vector<std::string> g_gen_reports;
void RecordGen(const char*, const char* text) { g_gen_reports.push_back(text); }

TEST(DefsGenTest, GeneratedFilesParseWithoutReport) {
  SetDefinitionErrorWriter(RecordGen);
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    const std::string text = defgen::Generate(seed);
    HCIDefDatabase_t db;
    g_gen_reports.clear();
    const int32_t status = ParseDefinitionText(db, "gen.txt", text.data(), text.size());
    ASSERT_EQ(status, DEF_STATUS_OK) << "seed " << seed << ": " << (g_gen_reports.empty() ? "-" : g_gen_reports[0])
                                     << text;
    ASSERT_TRUE(g_gen_reports.empty());
    ASSERT_EQ(db.commands.size(), 20u);
    for (const auto& command : db.commands) ASSERT_NE(FindDefCommand(db, command->opcode), nullptr);
    for (const auto& event : db.events) ASSERT_NE(FindDefEvent(db, event->code), nullptr);
  }
  SetDefinitionErrorWriter(nullptr);
}

// Writes generator output into the parser fuzz target's seeds (tests/fuzz/corpus/fuzz_trace_defs):
//   stack_trace_tests_5 --gtest_also_run_disabled_tests --gtest_filter=DefsGenTest.DISABLED_WriteFuzzSeeds
TEST(DefsGenTest, DISABLED_WriteFuzzSeeds) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    defgen::Options options;
    options.commands = 5;
    options.events = 3;
    std::ofstream out(std::string(CORVANE_TRACE_DEFS_SEEDS) + "/generated_" + std::to_string(seed) + ".txt",
                      std::ios::binary);
    out << defgen::Generate(seed, options);
    ASSERT_TRUE(out.good());
  }
}

}  // namespace
