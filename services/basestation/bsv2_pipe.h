// The two pipes of the second-generation base stations: the command pipe, on which a client
// sends "::LHB::" lines (one per message, many per connection, "BSV2_CLOSE_PIPE" ends the
// connection), and the report pipe, held by one client that reads every answer and event line
// until the power manager releases it (its RESET_BSV2_PIPE command) or the service stops.
//
// Threads: each pipe has its own thread (the bodies below, started by the service). The stop
// closes the instance a thread waits on, so a client that connects and stays silent never holds
// a thread or the shutdown.
#pragma once

#include <cstdint>

constexpr char kBsv2CommandPipeName[] = "\\\\.\\pipe\\ZEL_BT_BSV2_PIPE_SEND_NAME";
constexpr char kBsv2ReportPipeName[] = "\\\\.\\pipe\\ZEL_BT_BSV2_PIPE_RECV_NAME";
constexpr int BSV2_PIPE_CREATE_RETRIES = 200;
constexpr uint32_t BSV2_PIPE_RETRY_MS = 30;
// A report client that does not take a line within this time loses it.
constexpr uint32_t BSV2_REPORT_WRITE_MS = 2000;

uint32_t Bsv2PipeRecvStart(void* param);
uint32_t Bsv2PipeReportStart(void* param);
void Bsv2PipeRecvStop();
void Bsv2PipeReportStop();
void Bsv2PipeDestroy();
// Lets the report client go; the report pipe then waits for the next one.
void Bsv2ReleaseReportClient();
// True while a report client is held.
bool Bsv2ReportClientHeld();
// Stop flag clear, no instances, nothing to release (between tests).
void Bsv2PipesResetForTest();
