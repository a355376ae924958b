// trace_replay CAPTURE [DEFINITION_FOLDER] [--fields]
// Decodes every HCI command and event of a btsnoop capture with the trace decoders and the switch
// values of a running stack, and prints, per packet, "# frame <n> command|event 0x<id>" and then
// its lines (with --fields: "<label>\t<value>" per field line). The definition files come from
// the folder given, else from the project's own.
#include <cstdio>
#include <cstring>
#include <string>

#include "stack/trace/trace_defs.h"
#include "tests/support/trace_oracle.h"

int main(int argc, char** argv) {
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
    std::fprintf(stderr, "usage: trace_replay CAPTURE [DEFINITION_FOLDER] [--fields]\n");
    return 2;
  }
  std::string error;
  const auto packets = testsupport::ReadBtsnoop(capture, &error);
  if (!error.empty()) std::fprintf(stderr, "%s: %s\n", capture.c_str(), error.c_str());
  TraceDefsReload(defs);
  for (const testsupport::ReplayedPacket& p : testsupport::ReplayCapture(packets)) {
    std::printf("# frame %zu %s 0x%0*x\n", p.frame, p.command ? "command" : "event", p.command ? 4 : 2, p.id);
    if (fields) {
      for (const testsupport::Field& f : testsupport::OurFields(p.lines)) std::printf("%s\t%s\n", f.first.c_str(), f.second.c_str());
    } else {
      for (const std::string& line : p.lines) std::printf("%s\n", line.c_str());
    }
  }
  return error.empty() ? 0 : 1;
}
