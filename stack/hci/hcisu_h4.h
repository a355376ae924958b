// The serial transport set of the HCI services task: H4 over a USERIAL port. The port's reader
// tells the HCI task that bytes wait; the task's on-event reads and frames them, and its send
// writes each packet with its H4 type byte. Selected with bte_hcisu_select(&hcisu_h4_if, &cfg).
#pragma once

#include "stack/hci/hci_transport.h"
#include "stack/hci/userial.h"

struct tHCISU_H4_CFG {
  tUSERIAL_PORT port;
  UINT16 fmt;
  UINT8 baud;  // speed index
  UINT16 flags;
};
// Flags: bit 0 hardware flow control; bit 1 read and drop every byte, write nothing.
constexpr UINT16 HCISU_H4_FLAG_FLOW_CONTROL = 0x0001;
constexpr UINT16 HCISU_H4_FLAG_DISCARD = 0x0002;

extern const tHCISU_IF hcisu_h4_if;

// The set's receive state back to closed (tests).
void hcisu_h4_reset(void);
// Where the receiver reads its bytes: USERIAL_Read unless a test gives another (null: USERIAL_Read).
typedef UINT16 (*tHCISU_H4_READ_FN)(tUSERIAL_PORT id, UINT8* p_data, UINT16 count);
void hcisu_h4_set_reader(tHCISU_H4_READ_FN read_fn);
