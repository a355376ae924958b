// The service threads: StartServerThreads creates them in table order, DeinitServers stops them in
// its fixed order and joins each (500 ms, the BSV2 queue 3500 ms).
//
// The phone, base-station and audio servers hand their thread entries and stop hooks (the types of
// host/server_hooks.h) to main/, which registers them here. Until one does, a stand-in runs in its
// place: it holds the server's pipe name (when it has one) open for clients and ends on its stop
// hook, so the table order, the pipe names and the stop protocol are those of the full service.
//
// The stop of each server: its stop hook sets the server's stop flag and unblocks its pipe waits;
// the thread is joined; the server object is destroyed only after a join that succeeded (a thread
// still running keeps its object, and the process ends through the self-kill).
#pragma once

#include <cstdint>

#include "host/server_hooks.h"
#include "host/service_threads.h"

namespace host {

// Members left null keep what is registered now (the stand-in's).
void RegisterServerHooks(ServerId server, const ServerHooks& hooks);
// Members left null keep what is registered now.
void RegisterServerThreadSeam(const ServerThreadSeam& seam);

// The entries of the two threads wmain starts itself; they run the registered server's entry.
uint32_t audio_controller_server_thread_entry(void* param);
uint32_t pairing_server_thread_entry(void* param);

// 0 when every thread was created, -1 at the first failure (later threads are not created).
int StartServerThreads();
// The ordered stop of every service thread but hBsFotaServerThread (wmain joins that one).
void DeinitServers();

// Hands StartServerThreads, DeinitServers, the command-line clients and the report to the host.
void RegisterServiceOrchestration();

// Thread creation fails for `slot` (kCount: for none); for tests.
void SetThreadStartFailureForTest(ServiceThreadSlot slot);
// Stand-ins and hooks back to their defaults; for tests.
void ResetServerThreadsForTest();

}  // namespace host
