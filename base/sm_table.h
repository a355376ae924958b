// Table-driven state machines: the rows of a machine written as data, one {state, event, actions,
// next state} per row, and the two ways this tree runs a row.
//
// - Store-first (OBEX): the row's next state is stored before its one action runs; the action
//   returns 0 or a state that overrides it. Whatever the machine reports afterwards (pending
//   callbacks) is left to its own driver.
// - Two-action (application modules): the next state is stored, then up to two actions run in
//   order; an action that has to go elsewhere sets the state itself.
//
// Either kind of action may feed further events into its machine; the routines hold no state of
// their own, so nested runs are fine.
#pragma once

#include <cstddef>

#include "base/bt_types.h"

namespace sm {

// A row whose next state is left to the action or the machine.
constexpr UINT8 kKeepState = 0xFF;

template <typename Action>
struct Row {
  UINT8 state;
  UINT8 event;
  Action action;  // may be null
  UINT8 next_state;
};

template <typename Action>
struct Row2 {
  UINT8 state;
  UINT8 event;
  Action actions[2];  // either may be null
  UINT8 next_state;
};

// The row for (state, event), or null when the table has none.
template <typename RowT, size_t N>
const RowT* Find(const RowT (&rows)[N], UINT8 state, UINT8 event) {
  for (const RowT& row : rows)
    if (row.state == state && row.event == event) return &row;
  return nullptr;
}

// Store-first run of one row. `*p_state` and `*p_prev` are the machine's current and previous
// states; `run` calls the row's action (when there is one) and returns its result.
template <typename RowT, typename RunAction>
void RunStoreFirst(const RowT& row, UINT8* p_state, UINT8* p_prev, RunAction run) {
  if (row.next_state != kKeepState) {
    if (row.next_state != *p_state) *p_prev = *p_state;
    *p_state = row.next_state;
  }
  if (row.action == nullptr) return;
  const UINT8 before = *p_state;
  const UINT8 result = run(row.action);
  if (result != 0) {
    if (result != before) *p_prev = before;
    *p_state = result;
  }
}

// Two-action run of one row: `run` calls one action.
template <typename RowT, typename RunAction>
void RunTwo(const RowT& row, UINT8* p_state, RunAction run) {
  if (row.next_state != kKeepState) *p_state = row.next_state;
  for (auto action : row.actions)
    if (action != nullptr) run(action);
}

}  // namespace sm
