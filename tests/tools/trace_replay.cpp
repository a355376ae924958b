// trace_replay CAPTURE [DEFINITION_FOLDER] [--fields]
// Decodes every HCI command and event, and every SMP and ATT PDU and RFCOMM frame, of a btsnoop capture with the
// trace decoders and the switch values of a running stack, and prints, per packet,
// "# frame <n> command|event|smp|att|rfcomm 0x<id>" and then
// its lines (with --fields: "<label>\t<value>" per field line). The definition files come from
// the folder given, else from the project's own.
//
// trace_replay --check TRACE_FILE CAPTURE [MORE_CAPTURES...]
// Checks what a stack wrote into its trace file against the captures of a run, the first being
// that stack's own: every capture decodes with no unplaced line and every mapped field equals
// tshark's and btmon's; the trace file holds the first capture's decoded packets as the replay
// writes them; no link key, LTK or IRK of any capture shows in the trace file. Prints one line per
// fault and a summary; exits 1 on any fault.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "stack/trace/trace_defs.h"
#include "tests/support/files.h"
#include "tests/support/trace_oracle.h"

namespace {

int Check(const std::string& trace_file, const std::vector<std::string>& captures) {
  std::string error;
  const std::vector<testsupport::OracleField> fields = testsupport::ReadOracleFields(CORVANE_ORACLE_FIELDS, &error);
  if (!error.empty() || fields.empty()) {
    std::printf("fault: %s\n", error.empty() ? "no mapping rows" : error.c_str());
    return 1;
  }
  const auto known = testsupport::ReadKnownDifferences(CORVANE_ORACLE_KNOWN);
  const std::vector<std::string> texts = testsupport::TraceFileTexts(testsupport::ReadFile(trace_file));
  int faults = 0;
  const auto fault = [&](const std::string& text) {
    std::printf("fault: %s\n", text.c_str());
    ++faults;
  };
  if (texts.empty()) fault(trace_file + ": no trace line");

  std::vector<testsupport::CapturedKey> keys;
  for (size_t n = 0; n < captures.size(); ++n) {
    const std::vector<testsupport::SnoopPacket> packets = testsupport::ReadBtsnoop(captures[n], &error);
    if (!error.empty()) fault(captures[n] + ": " + error);
    const std::vector<testsupport::ReplayedPacket> replayed = testsupport::ReplayCapture(packets);
    if (replayed.empty()) fault(captures[n] + ": nothing to replay");
    for (const testsupport::ReplayedPacket& p : replayed)
      for (const std::string& line : p.lines)
        for (const char* bad : {"DECODE ERROR", "Unknown HCI", "parameter length wrong", "<missing>", "?? Unknown"})
          if (line.find(bad) != std::string::npos) fault(captures[n] + " frame " + std::to_string(p.frame) + ": " + line);
    const testsupport::OracleReport report = testsupport::CompareWithOracles(captures[n], replayed, fields, known);
    for (const std::string& m : report.mismatches) fault(m);
    size_t compared = 0;
    for (size_t r = 0; r < fields.size(); ++r) compared += report.tshark_matches[r] + report.btmon_matches[r];
    std::printf("%s: %zu packets, %zu field values equal to the analysers'\n", captures[n].c_str(), replayed.size(),
                compared);
    if (n == 0) {
      size_t matched = 0;
      for (const std::string& f : testsupport::CompareTraceFile(texts, replayed, &matched)) fault(trace_file + ": " + f);
      std::printf("%s: %zu decoded packets equal to the replay\n", trace_file.c_str(), matched);
    }
    const auto more = testsupport::KeysInCapture(packets);
    keys.insert(keys.end(), more.begin(), more.end());
  }
  int link_keys = 0, ltks = 0;
  for (const testsupport::CapturedKey& k : keys) {
    link_keys += k.what == "link key";
    ltks += k.what == "LTK";
  }
  for (const testsupport::CapturedKey& k : testsupport::KeysShown(texts, keys))
    fault(trace_file + ": the " + k.what + " of frame " + std::to_string(k.frame) + " shows");
  std::printf("keys searched: %d link keys, %d LTKs, %zu in all\n", link_keys, ltks, keys.size());
  std::printf("%d faults\n", faults);
  return faults == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--check") == 0) {
    TraceDefsReload(CORVANE_TRACE_DEFS_SOURCE);
    return Check(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  }
  std::string capture, defs = CORVANE_TRACE_DEFS_SOURCE;
  bool fields = false;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fields") == 0)
      fields = true;
    else if (positional++ == 0)
      capture = argv[i];
    else
      defs = argv[i];
  }
  if (capture.empty()) {
    std::fprintf(stderr, "usage: trace_replay CAPTURE [DEFINITION_FOLDER] [--fields]\n"
                         "       trace_replay --check TRACE_FILE CAPTURE [MORE_CAPTURES...]\n");
    return 2;
  }
  std::string error;
  const auto packets = testsupport::ReadBtsnoop(capture, &error);
  if (!error.empty()) std::fprintf(stderr, "%s: %s\n", capture.c_str(), error.c_str());
  TraceDefsReload(defs);
  for (const testsupport::ReplayedPacket& p : testsupport::ReplayCapture(packets)) {
    const char* what = p.kind == 'c'   ? "command"
                       : p.kind == 's' ? "smp"
                       : p.kind == 'a' ? "att"
                       : p.kind == 'r' ? "rfcomm"
                                       : "event";
    std::printf("# frame %zu %s 0x%0*x\n", p.frame, what, p.kind == 'c' ? 4 : 2, p.id);
    if (fields) {
      for (const testsupport::Field& f : testsupport::OurFields(p.lines, p.kind == 'a')) std::printf("%s\t%s\n", f.first.c_str(), f.second.c_str());
    } else {
      for (const std::string& line : p.lines) std::printf("%s\n", line.c_str());
    }
  }
  return error.empty() ? 0 : 1;
}
