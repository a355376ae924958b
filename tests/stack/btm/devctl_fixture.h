// Shared fixture of the device-control tests: the BTU's command flow and event dispatch with the
// device manager installed (alone, unless a test sets leave_out_), wired to one simulated controller in this process. Commands go to the
// controller as the HCI task would send them; its events come back through the BTU's dispatcher
// in the test thread. The controller's traffic is captured in btsnoop form, so the tests read the
// command order from the capture as an analyser would.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "main/layers.h"
#include "os/fs.h"
#include "sim/air.h"
#include "sim/btsnoop.h"
#include "sim/controller.h"
#include "sim/profile.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "tests/support/capture.h"

namespace devctl_test {

using testsupport::Bytes;

// A BR/EDR-only controller (no LE, no Secure Simple Pairing, no extended features).
inline sim::Profile BrOnlyProfile(uint8_t hci_version) {
  sim::Profile p = sim::LegacyProfile();  // Secure Simple Pairing came with 2.1
  p.hci_version = hci_version;
  p.lmp_version = hci_version;
  p.features[0][4] &= static_cast<uint8_t>(~0x40);  // LE
  p.features[0][6] &= static_cast<uint8_t>(~0x02);  // simultaneous LE and BR/EDR
  p.features[0][7] &= static_cast<uint8_t>(~0x80);  // extended features
  return p;
}

class DevctlFixture : public ::testing::Test {
 protected:
  // Starts the device manager against a controller with `profile`; nothing is exchanged yet.
  // `faults` are set before the first command goes out.
  void Start(const sim::Profile& profile, bool vendor_extension = true,
             const std::function<void(sim::Faults&)>& faults = {}) {
    GKI_init();
    GKI_unlock();
    BTE_Init();
    corvane_reset_layers();
    corvane_install_layers(leave_out_);
    btu_seams.hci_send = &DevctlFixture::SendDown;
    self() = this;
    stopped_ = false;
    controller_ = &air_.AddController(profile);
    if (faults) faults(controller_->faults());
    // Test processes run side by side: the file name carries the process and a run number.
    static int runs = 0;
    capture_path_ = (std::filesystem::temp_directory_path() /
                     ("devctl-" + std::to_string(os::ProcessId()) + "-" + std::to_string(++runs) +
                      ".btsnoop"))
                        .string();
    controller_->SetCapture(std::make_shared<sim::Btsnoop>(capture_path_));
    controller_->SetHostSink([this](uint8_t type, const std::vector<uint8_t>& p) {
      if (type == sim::kH4Event) events_.push_back(p);
      if (type == sim::kH4Acl) acl_.push_back(p);
    });
    BeforeCoreInit();
    btm_core_init();
    if (vendor_extension) BTE_ZivaInit();
  }

  void TearDown() override { Stop(); }

  // Runs after the seams are installed and before the device manager starts.
  virtual void BeforeCoreInit() {}

  // Device control alone unless a test wants the layers above it too.
  UINT32 leave_out_ = CORVANE_WITHOUT_ACL | CORVANE_WITHOUT_L2CAP | CORVANE_WITHOUT_SEC | CORVANE_WITHOUT_INQ;

  // Ends this run; a test may Start() again with another controller.
  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    events_.clear();
    rewrite_ = nullptr;
    if (controller_ != nullptr) {
      controller_->SetHostSink(nullptr);
      controller_->SetCapture(nullptr);
    }
    btu_hcif_flush_cmd_queue();
    corvane_reset_layers();
    self() = nullptr;
    GKI_shutdown();
    if (!capture_path_.empty()) std::remove(capture_path_.c_str());
  }

  // Delivers the controller's events until it has nothing more to say.
  void Pump() {
    while (!events_.empty()) {
      Bytes e = events_.front();
      events_.pop_front();
      if (rewrite_) rewrite_(e);
      auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + e.size())));
      ASSERT_NE(p_msg, nullptr);
      p_msg->event = BT_EVT_TO_BTU_HCI_EVT;
      p_msg->offset = 0;
      p_msg->len = static_cast<UINT16>(e.size());
      p_msg->layer_specific = 0;
      std::memcpy(p_msg + 1, e.data(), e.size());
      btu_hcif_process_event(0, p_msg);
      GKI_freebuf(p_msg);
    }
  }

  // One second of the BTU's 1-second timer list.
  void TickSeconds(int n) {
    for (int i = 0; i < n; ++i) {
      btu_process_timer_evt();
      Pump();
    }
  }

  // Opcodes of the commands the host sent, in order, as the capture shows them.
  std::vector<UINT16> SentOpcodes() { return testsupport::Capture(capture_path_).SentOpcodes(); }
  // Parameters of each command with `opcode` the host sent.
  std::vector<Bytes> SentCommands(UINT16 opcode) { return testsupport::Capture(capture_path_).SentCommands(opcode); }
  size_t SentCount() { return SentOpcodes().size(); }

  sim::Air air_;
  sim::Controller* controller_ = nullptr;
  std::deque<Bytes> events_;
  std::deque<Bytes> acl_;
  std::function<void(Bytes&)> rewrite_;  // changes an event before the host sees it
  std::string capture_path_;
  bool stopped_ = true;

 private:
  static DevctlFixture*& self() {
    static DevctlFixture* s = nullptr;
    return s;
  }
  static void SendDown(BT_HDR* p_buf, UINT16 event) {
    const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
    if (self() != nullptr && self()->controller_ != nullptr) {
      const uint8_t type = event == BT_EVT_TO_LM_HCI_CMD ? sim::kH4Command : sim::kH4Acl;
      self()->controller_->HostWrite(type, p, p_buf->len);
    }
    GKI_freebuf(p_buf);
  }
};

}  // namespace devctl_test
