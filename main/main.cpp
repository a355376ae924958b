// Entry of Corvane.exe: registers the subsystems with the host, then runs the host.
#include <string>
#include <vector>

#include "base/trace.h"
#include "host/service_host.h"
#include "host/service_log.h"
#include "main/host_seams.h"
#include "main/layers.h"
#include "main/services.h"
#include "orchestration/server_threads.h"
#include "sim/driver_backends.h"
#include "stack/trace/trace_defs.h"

namespace {

// A faulty definition file, found while the static objects were built or later, becomes one line
// of the service log; nothing waits on a window.
void LogDefinitionError(const char* title, const char* text) {
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  WriteServiceLog("[ERR] %s: %s\n", title, EscapeControlChars(line).c_str());
}

// Only the service itself logs a faulty definition file: the command-line clients (-status, -stop
// ...) are processes of their own that load the files too, and say it on their console.
void ReportDefinitionErrorsIfService(const std::vector<std::u16string>& args) {
  if (args.size() < 2 || args[1].size() != 6 || (args[1][0] != u'-' && args[1][0] != u'/')) return;
  std::string option;
  for (size_t i = 1; i < args[1].size(); ++i) {
    const char16_t ch = args[1][i];
    option.push_back(ch >= u'A' && ch <= u'Z' ? static_cast<char>(ch - u'A' + 'a') : static_cast<char>(ch & 0x7F));
  }
  // The definition files were loaded before the entry point; this also keeps that load linked in.
  if (option == "start" && corvane_trace_defs_anchor != 0) SetDefinitionErrorWriter(LogDefinitionError);
}

// Everything the host calls through a seam is in place before the host runs.
void RegisterSubsystems() {
  corvane_install_layers();
  corvane_install_host_seams();
  // Without hardware the service runs on corvane-sim or on an H4 emulator (CORVANE_SIM).
  sim::RegisterDriverBackends();
  // Service threads, control pipe, command-line clients and driver report.
  host::RegisterServiceOrchestration();
  // The application layer and the services, over the orchestration's stand-ins.
  corvane_install_services();
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  RegisterSubsystems();
  std::vector<std::u16string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    // wchar_t is UTF-16 on Windows.
    args.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
  }
  ReportDefinitionErrorsIfService(args);
  return host::ServiceMain(args);
}
#else
int main(int argc, char** argv) {
  RegisterSubsystems();
  std::vector<std::u16string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    std::u16string arg;
    for (const char* p = argv[i]; *p != '\0'; ++p) arg.push_back(static_cast<unsigned char>(*p));
    args.push_back(arg);
  }
  ReportDefinitionErrorsIfService(args);
  return host::ServiceMain(args);
}
#endif
