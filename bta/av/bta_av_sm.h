// The shape both AV stream machines (source and sink) are written in: each state lists its rows of
// {event, up to two actions, next state}, and expand() turns the rows into a cell per event.
#pragma once

#include <cstddef>

#include "base/bt_types.h"

namespace bta_av_sm {

struct Row {
  UINT16 event;
  UINT8 act1;
  UINT8 act2;
  UINT8 next;
};

struct Cell {
  UINT8 act1;
  UINT8 act2;
  UINT8 next;
};

template <int kNumEvts>
struct StateTable {
  Cell cell[kNumEvts];
};

// Every event a state does not list is ignored and leaves the state as it is.
template <int kNumEvts, UINT16 kFirstEvt, UINT8 kNone, size_t N>
constexpr StateTable<kNumEvts> expand(UINT8 state, const Row (&rows)[N]) {
  StateTable<kNumEvts> t{};
  for (Cell& c : t.cell) c = {kNone, kNone, state};
  for (const Row& r : rows) t.cell[r.event - kFirstEvt] = {r.act1, r.act2, r.next};
  return t;
}

// Runs one cell on a stream control block. The next state goes in first: the actions post and
// run events that must see it.
template <UINT8 kNone, class Scb, class Data>
void run(const Cell& cell, Scb* p_scb, Data* p_data) {
  p_scb->state = cell.next;
  if (cell.act1 == kNone) return;
  p_scb->p_act_tbl[cell.act1](p_scb, p_data);
  if (cell.act2 != kNone) p_scb->p_act_tbl[cell.act2](p_scb, p_data);
}

}  // namespace bta_av_sm
