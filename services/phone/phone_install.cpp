/*
 * Gathers the phone services into one ServiceInstall for main/. corvane_install_phone first runs
 * the call-out installs and the registrations of the two GATT clients, then fills a table of
 * thread entry, stop and destroy functions, then the hooks for server teardown and for the control
 * pipe. The remaining links between the services go straight into the global phone_seam, not into
 * the returned struct. The three small functions at the top adapt a service's own call to the
 * shape that a slot needs.
 */
#include "services/phone/phone_install.h"

#include "app/gatt/btapp_gattc_profile.h"
#include "services/phone/ancs_client.h"
#include "services/phone/ancs_logic.h"
#include "services/phone/ancs_server.h"
#include "services/phone/rux_client.h"
#include "services/phone/btapp_hs.h"
#include "services/phone/btui_sco_codec.h"
#include "services/phone/hfp_call_state.h"
#include "services/phone/hfp_pipes.h"
#include "services/phone/hfp_server.h"
#include "services/phone/pairing_server.h"
#include "services/phone/phone_control.h"
#include "services/phone/phone_seam.h"
#include "services/phone/spp_bridge.h"
#include "services/phone/spp_dg_co.h"

namespace {

// Fills the destroy slot of servers that bring no destroy step of their own, so that the slot
// holds a callable function.
void NoDestroy() {}
// Looks up Disable in btapp_hs_stack at the time of the call, so a table replaced after the
// install is still honoured.
void HsDisable() { btapp_hs_stack.Disable(); }
// Turns the bridge's flag round for the control pipe: a flag of 1 gives FALSE, a flag of 0 gives
// TRUE.
BOOLEAN AutoReconnectDisabled() { return spp_auto_reconnect_enabled() == 0 ? TRUE : FALSE; }

}  // namespace

host::ServiceInstall corvane_install_phone() {
  btapp_hs_install_call_outs();
  btui_sco_install_call_outs();
  btapp_ancs_client_init();
  btapp_ruxs_client_init();
  btapp_dg_install_call_outs();
  host::ServiceInstall in;
  auto& s = in.servers;
  // Slots are picked by server id, so the order of these lines carries no meaning; within the
  // braces the order is entry, stop, destroy.
  s[static_cast<int>(host::ServerId::kPairing)] = {pairing_thread_entry, pairing_stop, pairing_destroy};
  s[static_cast<int>(host::ServerId::kSppSocket)] = {spp_socket_thread_entry, spp_socket_stop, NoDestroy};
  s[static_cast<int>(host::ServerId::kSppStack)] = {spp_stack_thread_entry, spp_stack_stop, NoDestroy};
  s[static_cast<int>(host::ServerId::kHfpCommand)] = {hfp_command_thread_entry, hfp_command_stop, hfp_command_destroy};
  s[static_cast<int>(host::ServerId::kHfpSender)] = {hfp_sender_thread_entry, hfp_sender_stop, NoDestroy};
  s[static_cast<int>(host::ServerId::kHfpReport)] = {hfp_report_thread_entry, hfp_report_stop, NoDestroy};
  s[static_cast<int>(host::ServerId::kHfpCallEndTimer)] = {call_setup_timer_entry, call_setup_timer_stop, NoDestroy};
  s[static_cast<int>(host::ServerId::kClccTimer)] = {CLCC_timer_entry, CLCC_timer_stop, NoDestroy};
  s[static_cast<int>(host::ServerId::kAncsReceiver)] = {ancs_receiver_thread_entry, ancs_receiver_stop,
                                                        ancs_receiver_destroy};
  s[static_cast<int>(host::ServerId::kAncsSender)] = {ancs_sender_thread_entry, ancs_sender_stop, NoDestroy};
  in.server_threads.btapp_ancs_check_status = ancs_stop_check_status;
  in.server_threads.btapp_ancs_disconnect = ancs_stop_disconnect;
  in.server_threads.BTA_HsDisable = HsDisable;
  in.server_threads.HfpEnable = HfpEnable;
  in.control_pipe.HfpLinkUp = HfpLinkUp;
  in.control_pipe.DisconnectPhone = DisconnectPhone;
  in.control_pipe.SetCloseFromPc = HfpSetCloseFromPc;
  in.control_pipe.SetLocalDiag = HfpSetLocalDiag;
  in.control_pipe.AutoReconnectDisabled = AutoReconnectDisabled;
  phone_seam.sppserver_disconnect_by_command = sppserver_disconnect_by_command;
  // This slot reports a link of any data-gateway application, while the disconnect slot above acts
  // on the client application's link alone.
  phone_seam.spp_link_open = spp_link_open_now;
  // The notification client's link to the phone is the GATT client profile's ANCS peer.
  phone_seam.btapp_gattc_profile_disconnect_ancs = btapp_gattc_profile_disconnect_ancs;
  phone_seam.install_contact_name_cb = AncsInstallContactNameCb;
  return in;
}
