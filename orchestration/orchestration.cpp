// Hands the service threads, the command-line clients and the driver report to the host.
#include "host/service_seam.h"
#include "orchestration/cli_client.h"
#include "orchestration/reports.h"
#include "orchestration/server_threads.h"

namespace host {

void RegisterServiceOrchestration() {
  ServiceSeam services;
  services.StartServerThreads = StartServerThreads;
  services.DeinitServers = DeinitServers;
  services.audio_controller_server_thread_entry = audio_controller_server_thread_entry;
  services.pairing_server_thread_entry = pairing_server_thread_entry;
  services.ControlCommand = [](const char* name) { return ExchangeControlCommand(name); };
  services.LogLevelCommand = ExchangeLogLevelCommand;
  services.QueryRunningStatus = QueryRunningStatus;
  services.queryBTDriverVersion = queryBTDriverVersion;
  RegisterServiceSeam(services);
}

}  // namespace host
