// The application's voice path over HCI in a stack node, for the two-stack voice tests
// (sco_two_stack_test.cpp). With --voice-folder DIR:
//
// * hfp-service (the hands-free unit, HS_SCO_OVER_HCI on; off with --sco-over-hci 0): the wave
//   devices are the native stand-ins on hub time; wave-in records DIR/mic.wav, wave-out plays
//   into DIR/played.wav.
// * ag (the phone, AG_SCO_OVER_HCI on): the test files of DIR/test_files/sco go to the unit, and
//   what the unit sends is dumped into DIR/test_files/sco_dump.
#include <memory>
#include <string>

#include "host/btui_cfg.h"
#include "os/wave_in.h"
#include "os/wave_out.h"
#include "services/phone/btui_sco_codec.h"
#include "tests/support/node/node.h"

extern void (*ag_role_voice_setup)(node::Node& node);
void (*hfp_role_voice_setup)(node::Node& node) = nullptr;

namespace {

std::unique_ptr<os::WaveOutSystem> g_out;
std::unique_ptr<os::WaveInSystem> g_in;

void Folder(node::Node& node) { btui_sco_set_program_folder(node.Text("voice-folder") + "/"); }

void GatewaySetup(node::Node& node) {
  Folder(node);
  btui_cfg.ag_sco_over_hci = 1;
  btui_cfg.ag_sco_hci_use_testfile = 0;  // on
  btui_cfg.sco_hci_file_dump = 1;
  btui_sco_install_call_outs();
}

void UnitSetup(node::Node& node) {
  Folder(node);
  const std::string folder = node.Text("voice-folder");
  g_out = os::MakeWavFileWaveOutSystem(folder + "/played.wav");
  g_in = os::MakeWavFileWaveInSystem(folder + "/mic.wav");
  os::SetWaveOutSystem(g_out.get());
  os::SetWaveInSystem(g_in.get());
  btui_cfg.hs_sco_over_hci = node.Number("sco-over-hci", 1) != 0 ? 1 : 0;
  btui_cfg.ag_sco_hci_use_testfile = 1;  // off
  btui_cfg.sco_hci_file_dump = 0;
  btui_sco_install_call_outs();
}

struct Install {
  Install() {
    ag_role_voice_setup = GatewaySetup;
    hfp_role_voice_setup = UnitSetup;
  }
} install;

}  // namespace
