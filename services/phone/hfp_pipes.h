// The hands-free service's pipe threads: the command pipe's server, and the sender and report
// pipes, each written only by its own thread from a queue that the logic fills.
#pragma once

#include <cstdint>

// Thread bodies, stop hooks (from any thread; each ends its body's waits) and destroy hooks
// (after the thread was joined) of the three pipes.
uint32_t hfp_command_thread_entry(void* param);
void hfp_command_stop();
void hfp_command_destroy();
uint32_t hfp_sender_thread_entry(void* param);
void hfp_sender_stop();
uint32_t hfp_report_thread_entry(void* param);
void hfp_report_stop();
// Every pipe back to its start, as before a run; for the service start and tests.
void hfp_pipes_reset();
