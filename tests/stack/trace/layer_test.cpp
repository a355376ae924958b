// The trace layer is part of every start unless left out: installed, it decodes what the transport
// hands it and lets start-up set its data switch; left out, neither happens.
#include <gtest/gtest.h>

#include "main/layers.h"
#include "stack/hci/hci_seams.h"
#include "stack/trace/trace_api.h"
#include "tests/support/trace_lines.h"

namespace {

struct ResetEvent {
  alignas(BT_HDR) UINT8 raw[sizeof(BT_HDR) + 8] = {};
  BT_HDR* hdr() { return reinterpret_cast<BT_HDR*>(raw); }
  ResetEvent() {
    hdr()->len = 6;  // Command Complete for HCI_Reset, status 0
    const UINT8 evt[] = {0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
    for (size_t i = 0; i < sizeof evt; ++i) raw[sizeof(BT_HDR) + i] = evt[i];
  }
};

TEST(TraceLayerTest, InstalledUnlessLeftOut) {
  const struct {
    UINT32 leave_out;
    bool decodes;
  } kCases[] = {{0, true}, {CORVANE_WITHOUT_TRACE, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.leave_out);
    corvane_install_layers(c.leave_out);
    DispDataSwitch = 0;
    hcit_store_data_switch(HCIT_DATA_SWITCH_STARTUP);
    EXPECT_EQ(DispDataSwitch, c.decodes ? DISP_DATA_SWITCH_STARTUP : 0u);
    ResetEvent evt;
    TraceLines lines;
    hcit_disp_hci_evt(evt.hdr());
    const std::vector<TraceLines::Line> got = lines.Take();
    if (c.decodes) {
      ASSERT_FALSE(got.empty());
      for (const TraceLines::Line& l : got) EXPECT_EQ(l.type, DISP_TRACE_TYPE_EVT);
    } else {
      EXPECT_TRUE(got.empty());
    }
    corvane_reset_layers();
  }
  DispDataSwitch = 0;
}

}  // namespace
