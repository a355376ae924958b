// Arbitrary text through the definition-file parser, in an exactly sized heap block so that a
// read past the text shows up. The name is "HCIDef.txt", which turns on the signature check and
// the automatic Status parameter. A parse reports at most one error and either builds records
// that the look-ups find or leaves the database empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "stack/trace/trace_defs.h"

namespace {

int g_reports = 0;
void CountReport(const char*, const char* text) {
  if (std::strncmp(text, "PARSE ERROR, HCIDef.txt, line ", 30) != 0) std::abort();
  ++g_reports;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = (SetDefinitionErrorWriter(CountReport), true);
  (void)installed;
  std::unique_ptr<char[]> text(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(text.get(), data, size);
  g_reports = 0;
  HCIDefDatabase_t db;
  const int32_t status = ParseDefinitionText(db, "HCIDef.txt", text.get(), size);
  if (g_reports > 1) std::abort();
  if (status < 0) {
    if (!db.commands.empty() || !db.events.empty() || !db.enums.empty()) std::abort();
    return 0;
  }
  if (g_reports != 0) std::abort();
  for (const auto& command : db.commands) {
    if (FindDefCommand(db, command->opcode) == nullptr) std::abort();
  }
  for (const auto& event : db.events) {
    if (FindDefEvent(db, event->code) == nullptr) std::abort();
  }
  return 0;
}
