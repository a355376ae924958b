// GKI: the small operating-system layer under the Bluetooth stack. Fixed pools of buffers, buffer
// queues, up to 11 tasks with event bits, mailboxes and timers, and delta-ordered timer lists.
//
// Threading rules (every layer relies on these):
//
// * One task at a time. A task gives up the processor only inside GKI_wait and GKI_delay. When it
//   waits, the lowest-numbered ready task runs next; an event sent while some task is ready or
//   running only marks its target ready.
//
// * The stack lock. Every task thread holds the stack lock while it runs task code; it is released
//   only inside GKI_wait and GKI_delay (and when the task ends). So a timed wait or a delay that
//   ends by itself does not run alongside another task: it takes the lock back first. The short
//   GKI lock (GKI_lock) guards only GKI's own tables and excludes nothing a task does.
//
// * Threads that are not GKI tasks (transport readers, pipe servers, service threads) touch stack
//   state in one of two ways: they post a GKI buffer or event to the task that owns the state
//   (preferred), or they hold the stack lock (GKI_stack_lock / GkiStackLock) for the whole access.
//   Holding it, they must not wait for a task to do something. They must never take the stack
//   lock while holding the GKI lock: a task sending a message holds the one and takes the other.
//   Debug builds end the process at such a call.
//
// * A task that has to block outside GKI (a blocking read, a join) releases the stack lock around
//   it with GkiStackUnlocked, or every other task stalls until it returns.
//
// * A destroyed task gets GKI_SHUTDOWN_EVT. Its next GKI_wait hands back, once, what of its mask
//   is pending (non-empty mailboxes and GKI_SHUTDOWN_EVT included), so that it can finish that
//   work and return; when nothing of the mask is pending, and at the wait after that, and in any
//   GKI_delay, it ends by unwinding its task code (destructors run). Task code must not swallow
//   that with catch (...) without rethrowing.
//
// * GKI_lock and GKI_unlock pair up on one thread; never wait for a task while holding the lock.
//
// * Time comes from os::GetClock(): wait time-outs, delays and the tick counts. The 10 ms tick is
//   delivered from outside through GKI_timer_update; GKI has no tick thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bt_types.h"

// ---------------------------------------------------------------------------------------------
// Buffers and pools

constexpr UINT8 GKI_NUM_TOTAL_BUF_POOLS = 10;

// Data size and buffer count of each pool, by pool id. Pools 0..3 are public (reached by size),
// the others restricted (reached only by id).
constexpr UINT16 GKI_BUF0_SIZE = 64, GKI_BUF0_MAX = 48;
constexpr UINT16 GKI_BUF1_SIZE = 128, GKI_BUF1_MAX = 26;
constexpr UINT16 GKI_BUF2_SIZE = 660, GKI_BUF2_MAX = 45;
constexpr UINT16 GKI_BUF3_SIZE = 2200, GKI_BUF3_MAX = 2048;
constexpr UINT16 GKI_BUF4_SIZE = 8192, GKI_BUF4_MAX = 28;
constexpr UINT16 GKI_BUF5_SIZE = 1900, GKI_BUF5_MAX = 1;
constexpr UINT16 GKI_BUF6_SIZE = 268, GKI_BUF6_MAX = 75;
constexpr UINT16 GKI_BUF7_SIZE = 7680, GKI_BUF7_MAX = 20;
constexpr UINT16 GKI_BUF8_SIZE = 512, GKI_BUF8_MAX = 30;
constexpr UINT16 GKI_BUF9_SIZE = 7680, GKI_BUF9_MAX = 30;

// Bit n set: pool n is restricted.
constexpr UINT16 GKI_DEF_BUFPOOL_PERM_MASK = 0xFFF0;

// Written after the data of every buffer; a buffer whose trailer differs is corrupted.
constexpr UINT32 GKI_BUF_MAGIC = 0xDDBADDBA;

// Owner of a free buffer.
constexpr UINT8 GKI_INVALID_TASK = 240;

// Buffer status.
constexpr UINT8 BUF_STATUS_FREE = 0;
constexpr UINT8 BUF_STATUS_UNLINKED = 1;
constexpr UINT8 BUF_STATUS_QUEUED = 2;

// The header that sits directly before the data of every buffer. The next pointer is
// pointer-sized, so on 64-bit builds the header takes 16 bytes and the data stays 8-byte aligned.
struct tGKI_BUF_HDR {
  tGKI_BUF_HDR* p_next;  // next buffer's header in the free list, queue or mailbox
  UINT8 q_id;            // pool id
  UINT8 task_id;         // owner task; GKI_INVALID_TASK when free
  UINT8 status;          // BUF_STATUS_*
  UINT8 Type;            // 0 when taken, not used otherwise
};

// A queue of buffers, linked through their headers. first/last are data pointers.
struct tGKI_BUF_Q {
  void* p_first;
  void* p_last;
  UINT16 count;
};

// Message header that the stack writes at the start of every message buffer (GKI ignores it).
struct BT_HDR {
  UINT16 event;  // for messages of the BTA framework the module id is the high byte
  UINT16 len;    // payload length
  UINT16 offset;  // payload offset from the end of this header
  UINT16 layer_specific;
};
constexpr UINT16 BT_HDR_SIZE = sizeof(BT_HDR);

// Transport message events.
constexpr UINT16 BT_EVT_TO_BTU_HCI_EVT = 0x1000;
constexpr UINT16 BT_EVT_TO_BTU_HCI_ACL = 0x1100;
constexpr UINT16 BT_EVT_TO_BTU_HCI_SCO = 0x1200;
constexpr UINT16 BT_EVT_TO_LM_HCI_CMD = 0x2000;
constexpr UINT16 BT_EVT_TO_LM_HCI_ACL = 0x2100;
constexpr UINT16 BT_EVT_TO_LM_HCI_SCO = 0x2200;

void* GKI_getbuf(UINT16 size);
void* GKI_getpoolbuf(UINT8 pool_id);
void GKI_freebuf(void* p_buf);
// Data size of the buffer's pool; 0 for an address that is not a GKI buffer.
UINT16 GKI_get_buf_size(void* p_buf);

void GKI_init_queue(tGKI_BUF_Q* p_q);
void GKI_enqueue(tGKI_BUF_Q* p_q, void* p_buf);
void GKI_enqueue_head(tGKI_BUF_Q* p_q, void* p_buf);
void* GKI_dequeue(tGKI_BUF_Q* p_q);
void* GKI_remove_from_queue(tGKI_BUF_Q* p_q, void* p_buf);
void* GKI_getnext(void* p_buf);
void* GKI_getfirst(tGKI_BUF_Q* p_q);
BOOLEAN GKI_queue_is_empty(tGKI_BUF_Q* p_q);

UINT16 GKI_poolcount(UINT8 pool_id);
UINT16 GKI_poolfreecount(UINT8 pool_id);
UINT16 GKI_get_pool_bufsize(UINT8 pool_id);
UINT16 GKI_poolutilization(UINT8 pool_id);
// Buffers of the pool in use now and at most so far (0 for an unknown pool).
UINT16 GKI_poolinuse(UINT8 pool_id);
UINT16 GKI_poolmaxused(UINT8 pool_id);
// Traces the pool table; either out-parameter may be null. p_in_use receives one count per pool.
void GKI_print_pool_summary(UINT8* p_num_pools, UINT16* p_in_use);

// Error codes raised through GKI_Exception.
constexpr UINT16 GKI_ERROR_BUF_CORRUPTED = 0xFFFF;
constexpr UINT16 GKI_ERROR_FREEBUF_BAD_QID = 0xFFFD;
constexpr UINT16 GKI_ERROR_FREEBUF_BUF_LINKED = 0xFFFC;
constexpr UINT16 GKI_ERROR_SEND_MSG_BAD_DEST = 0xFFFB;
constexpr UINT16 GKI_ERROR_SEND_MSG_BUF_LINKED = 0xFFFA;
constexpr UINT16 GKI_ERROR_ENQUEUE_BUF_LINKED = 0xFFF9;
constexpr UINT16 GKI_ERROR_BUF_SIZE_TOOBIG = 0xFFF7;
constexpr UINT16 GKI_ERROR_BUF_SIZE_ZERO = 0xFFF6;
constexpr UINT16 GKI_ERROR_OUT_OF_BUFFERS = 0xFFF4;
constexpr UINT16 GKI_ERROR_GETPOOLBUF_BAD_QID = 0xFFF3;

// Records (the first GKI_MAX_EXCEPTION since GKI_init) and traces a GKI error.
void GKI_Exception(UINT16 code, const char* msg);

constexpr int GKI_MAX_EXCEPTION = 8;
constexpr int GKI_MAX_EXCEPTION_MSGLEN = 64;
struct tGKI_EXCEPTION {
  UINT16 type;
  UINT8 taskid;
  char msg[GKI_MAX_EXCEPTION_MSGLEN];
};
// Number of recorded errors (at most GKI_MAX_EXCEPTION).
UINT16 GKI_get_exception_count();
// Copies recorded error `index`; FALSE when there is none.
BOOLEAN GKI_get_exception(UINT16 index, tGKI_EXCEPTION* p_out);

// ---------------------------------------------------------------------------------------------
// Tasks, events and mailboxes

constexpr UINT8 GKI_MAX_TASKS = 11;
constexpr UINT8 NUM_TASK_MBOX = 4;
constexpr UINT8 GKI_NUM_TIMERS = 3;

constexpr UINT8 GKI_SUCCESS = 0;
constexpr UINT8 GKI_FAILURE = 1;

// Task states.
constexpr UINT8 TASK_DEAD = 0;
constexpr UINT8 TASK_READY = 1;
constexpr UINT8 TASK_WAIT = 2;

// Event bits.
constexpr UINT16 TASK_MBOX_0_EVT_MASK = 0x0001;
constexpr UINT16 TASK_MBOX_1_EVT_MASK = 0x0002;
constexpr UINT16 TASK_MBOX_2_EVT_MASK = 0x0004;
constexpr UINT16 TASK_MBOX_3_EVT_MASK = 0x0008;
constexpr UINT16 TIMER_0_EVT_MASK = 0x0010;
constexpr UINT16 TIMER_1_EVT_MASK = 0x0020;
constexpr UINT16 TIMER_2_EVT_MASK = 0x0040;
constexpr UINT16 EVENT_MASK(int evt) { return static_cast<UINT16>(1u << evt); }
// Sent by GKI_destroy_task.
constexpr UINT16 GKI_SHUTDOWN_EVT = 0x8000;

// A task's entry function; it gets its task id.
typedef UINT32 (*TASKPTR)(UINT32 param);

// Clears every GKI table and builds the pools. Tasks of an earlier run are destroyed and their
// threads joined first. Returns holding the GKI lock; the caller releases it with GKI_unlock once
// its tasks are created.
void GKI_init(void);
// Destroys every task, waits for their threads to end and leaves GKI uninitialised.
void GKI_shutdown(void);

// 0 on success, 1 for a task id above 10 or an id in use. The stack arguments are not used. Events
// sent to the id before are dropped: they were for no task.
UINT8 GKI_create_task(TASKPTR task_entry, UINT8 task_id, const char* taskname, UINT16* stack,
                      UINT16 stacksize);
// Adds GKI_SHUTDOWN_EVT to the task's pending events, marks it dead and wakes it; its thread takes
// its last round (see the rules at the top), frees its mailboxes and ends by itself.
void GKI_destroy_task(UINT8 task_id);
// Waits up to `timeout_ms` of the process clock for the thread of the task to end (after a destroy
// or a return of its entry function) and joins it. TRUE when it has ended or there was none; FALSE
// on time-out, for a task id above 10 and for the calling task itself. The caller must not hold the
// stack lock: the ending task may need it for its last round.
BOOLEAN GKI_wait_task_end(UINT8 task_id, UINT32 timeout_ms);
// The calling thread's task id; 0 for threads that are not GKI tasks.
UINT8 GKI_get_taskid(void);
// TRUE when the calling thread is a GKI task.
BOOLEAN GKI_is_task_thread(void);
// Task state (TASK_DEAD for an id above 10).
UINT8 GKI_get_task_state(UINT8 task_id);

// The GKI lock: re-entrant, short, guards GKI's own tables. No-ops before GKI_init.
void GKI_lock(void);
void GKI_unlock(void);

// Returns the events of `flag` that were pending, and clears them. `timeout` in 10 ms ticks, 0 = no
// time-out. Called from a thread that is not a task it returns 0 at once.
UINT16 GKI_wait(UINT16 flag, UINT32 timeout);
// Lets the calling task sleep (0 counts as 1 ms).
void GKI_delay(UINT32 timeout_ms);
// 0; 1 for a task id above 10.
UINT8 GKI_send_event(UINT8 task_id, UINT16 event);
// Gives the buffer to mailbox `mbox` of the task (the caller no longer owns it).
void GKI_send_msg(UINT8 task_id, UINT8 mbox, void* msg);
// The oldest buffer of the calling task's mailbox, or null.
void* GKI_read_mbox(UINT8 mbox);

// ---------------------------------------------------------------------------------------------
// The stack lock (see the rules at the top)

void GKI_stack_lock(void);
void GKI_stack_unlock(void);

class GkiStackLock {
 public:
  GkiStackLock() { GKI_stack_lock(); }
  ~GkiStackLock() { GKI_stack_unlock(); }
  GkiStackLock(const GkiStackLock&) = delete;
  GkiStackLock& operator=(const GkiStackLock&) = delete;
};

// Releases every level of the stack lock that the calling thread holds; returns how many.
UINT32 GKI_release_stack_lock(void);
// Takes the stack lock back with the levels GKI_release_stack_lock returned.
void GKI_restore_stack_lock(UINT32 depth);

class GkiStackUnlocked {
 public:
  GkiStackUnlocked() : depth_(GKI_release_stack_lock()) {}
  ~GkiStackUnlocked() { GKI_restore_stack_lock(depth_); }
  GkiStackUnlocked(const GkiStackUnlocked&) = delete;
  GkiStackUnlocked& operator=(const GkiStackUnlocked&) = delete;

 private:
  UINT32 depth_;
};

// ---------------------------------------------------------------------------------------------
// Idle report, for a driver that owns time (the multi-stack simulator): GKI is idle when every
// live task is blocked in GKI_wait or GKI_delay with none of the events it waits for pending (a
// non-empty mailbox counts as its event) and every registered idle condition holds.

// Called under the GKI lock on every change of the idle state: TRUE when GKI became idle, FALSE
// when that was withdrawn. It must not block; it may call GKI (the lock is re-entrant).
typedef void(tGKI_IDLE_CBACK)(BOOLEAN idle, void* context);
// Registers (or with null removes) the listener; it is told the current state at once when idle.
void GKI_register_idle_cback(tGKI_IDLE_CBACK* p_cback, void* context);

// Another layer's part of the report (the transport's queues, for example). Returns a condition
// id, or -1 when all GKI_MAX_IDLE_CONDITIONS are taken. The layer sets it FALSE before it starts
// work that will reach a task and TRUE when it has nothing left.
constexpr int GKI_MAX_IDLE_CONDITIONS = 8;
int GKI_add_idle_condition(BOOLEAN idle);
void GKI_set_idle_condition(int id, BOOLEAN idle);
void GKI_remove_idle_condition(int id);
BOOLEAN GKI_is_idle(void);

// ---------------------------------------------------------------------------------------------
// Task timers and time

// Timer 0..2 of the calling task; ticks of 10 ms. Expiry sends TIMER_n_EVT_MASK to the task.
void GKI_start_timer(UINT8 tnum, INT32 ticks, BOOLEAN is_continuous);
void GKI_stop_timer(UINT8 tnum);
// Advances GKI time by `ticks_since_last_update` ticks; the tick source calls it every 10 ms.
void GKI_timer_update(INT32 ticks_since_last_update);
// Told TRUE when a task timer needs the tick and FALSE (10 ticks after the last timer stopped)
// when it no longer does; a source that ticks before any timer asked is told FALSE at its first
// tick. A source told FALSE delivers no ticks until it is told TRUE.
typedef void(SYSTEM_TICK_CBACK)(BOOLEAN start);
void GKI_register_tick_cback(SYSTEM_TICK_CBACK* p_cback);
// Ticks until the next task-timer expiry; 0 when no task timer runs.
INT32 GKI_ticks_to_next_expiry(void);
// When the earliest GKI_delay under way ends (process clock, ms); UINT64_MAX when none is.
uint64_t GKI_next_delay_end_ms(void);

// The clock's millisecond count at GKI_init plus the ticks passed to GKI_timer_update since, plus
// the whole 10 ms periods of the clock during which the tick source was stopped.
UINT32 GKI_get_tick_count(void);
// The clock's millisecond count.
UINT32 GKI_get_os_tick_count(void);

// ---------------------------------------------------------------------------------------------
// Timer lists: delta lists that the stack's layers use for their own timers. They are plain data
// of their users, who keep them under the one-task-at-a-time rule; GKI takes no lock for them.

struct tGKI_TIMER_LIST_ENT;
typedef void(tGKI_TIMER_CBACK)(tGKI_TIMER_LIST_ENT* p_tle);

constexpr INT32 GKI_UNUSED_LIST_ENTRY = static_cast<INT32>(0x80000000u);

struct tGKI_TIMER_LIST_ENT {
  tGKI_TIMER_LIST_ENT* p_next;
  tGKI_TIMER_LIST_ENT* p_prev;
  tGKI_TIMER_CBACK* p_cback;  // owner's word; GKI does not use it
  INT32 ticks;                // delta after the previous entry; GKI_UNUSED_LIST_ENTRY when out
  uintptr_t param;            // owner's word (a callback or a control block); GKI does not use it
  UINT16 event;               // owner's event code (the BTU timer type)
  UINT8 in_use;
};

struct tGKI_TIMER_LIST {
  tGKI_TIMER_LIST_ENT* p_first;
  tGKI_TIMER_LIST_ENT* p_last;
  INT32 last_ticks;  // absolute ticks of the last entry: the sum of all deltas
};

constexpr int GKI_MAX_TIMER_QUEUES = 3;

void GKI_init_timer_list(tGKI_TIMER_LIST* p_timer_listq);
// Adds the entry, whose ticks field holds its time-out. An entry already in use is taken out of
// the list first, so adding restarts it.
void GKI_add_to_timer_list(tGKI_TIMER_LIST* p_timer_listq, tGKI_TIMER_LIST_ENT* p_tle);
void GKI_remove_from_timer_list(tGKI_TIMER_LIST* p_timer_listq, tGKI_TIMER_LIST_ENT* p_tle);
// Lowers the list by `num_units_since_last_update`; returns the number of expired entries (delta 0
// at the head), which the caller removes and handles.
UINT16 GKI_update_timer_list(tGKI_TIMER_LIST* p_timer_listq, INT32 num_units_since_last_update);
INT32 GKI_get_remaining_ticks(tGKI_TIMER_LIST* p_timer_listq, tGKI_TIMER_LIST_ENT* p_target_tle);
BOOLEAN GKI_timer_queue_is_empty(const tGKI_TIMER_LIST* p_timer_listq);
// Number of timer lists in the active-list table.
int GKI_active_timer_list_count(void);
