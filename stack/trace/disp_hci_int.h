// Helpers shared by the HCI command and event decoders.
#pragma once

#include "stack/trace/trace_api.h"

// A connection handle ("Connection Handle") and a peer address ("BD_ADDR of remote").
void disp_handle(DispCursor& c);
void disp_remote(DispCursor& c);
// A byte that names how many bytes or groups follow; 0 (nothing read) when it is missing.
int disp_count_byte(const char* label, DispCursor& c);
// The QoS fields after the handle: flags, service type, token rate, peak bandwidth, latency, delay.
void disp_qos(DispCursor& c);
// The flow fields after the handle: flags, direction, service type, token rate,
// bucket size, peak bandwidth, access latency.
void disp_flow_spec(DispCursor& c);
// IO capability, OOB data present and MITM protection, after the peer address.
void disp_io_cap(DispCursor& c);
// The location data fields: domain aware, domain, domain options, options.
void disp_location(DispCursor& c);
// The LE host support bytes: LE supported host and simultaneous LE host.
void disp_le_host(DispCursor& c);
// The out-of-band hash C and randomizer R, 16 bytes each, not shown.
void disp_oob_c_r(DispCursor& c);
// A passkey or comparison value (4 bytes): only its last two decimal digits are shown ("****NN").
const UINT8* disp_passkey(const char* label, DispCursor& c);
// LE advertising or scan-response data: the first `data_len` bytes (at most `field_len`) of a
// field of `field_len` bytes; the rest of the field is consumed without a line. Never past the end.
const UINT8* disp_adv_data(const char* label, DispCursor& c, int data_len, int field_len);
// `count` groups of `group_size` bytes each, printed by `print(index, c)` with index 1, 2, ... as
// long as whole groups are present; a count larger than the data marks the cursor short.
template <typename Print>
void disp_groups(DispCursor& c, int count, int group_size, Print print) {
  int i = 0;
  for (; i < count && c.end - c.p >= group_size; ++i) print(i + 1, c);
  if (i < count) c.short_read = true;
}
// Labels with a group index ("BD Addr [%d]"), formatted into a small buffer.
struct DispIndexed {
  char text[64];
  DispIndexed(const char* format, int index);
};
