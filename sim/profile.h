// What a simulated controller reports about itself. Everything a controller answers from its
// configuration (version, features, buffers, vendor data) comes from here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/bytes.h"
#include "sim/supported_commands.h"

namespace sim {

// Manufacturer identifier of the vendor whose controller the service expects.
inline constexpr uint16_t kVendorManufacturer = 3374;
// The company identifier set aside for tests.
inline constexpr uint16_t kTestManufacturer = 0xFFFF;

// What vendor command 0xFCA2 answers: the codec information version (0: the old answer format, a
// codec mask byte and six columns), the supported codec types, and per route 0..5 and mixing
// index 0..6 the supported sub-routes.
struct RouteInfo {
  uint16_t codec_info_ver = 1;
  uint16_t codec_mask = 0x0011;
  std::array<std::array<uint16_t, 7>, 6> table{};
};

struct Profile {
  // Read_Local_Version_Information
  uint8_t hci_version = 0x09;
  uint16_t hci_revision = 0x0100;
  uint8_t lmp_version = 0x09;
  uint16_t manufacturer = kVendorManufacturer;
  uint16_t lmp_subversion = 0x4105;

  BdAddr address{};  // wire order; 0 = derived from the controller index
  std::string name;  // empty = "Corvane Sim <n>"
  uint32_t class_of_device = 0x200404;

  // LMP features, pages 0 to 2. The host bits of page 1 start clear and follow the host's writes.
  std::array<std::array<uint8_t, 8>, 3> features{};
  SupportedCommands supported_commands{};

  // Read_Buffer_Size
  uint16_t acl_data_length = 1021;
  uint8_t sco_data_length = 64;
  uint16_t acl_packets = 8;
  uint16_t sco_packets = 8;
  // LE_Read_Buffer_Size; a length of 0 makes the host share the BR/EDR buffers.
  uint16_t le_acl_data_length = 251;
  uint8_t le_acl_packets = 8;
  std::array<uint8_t, 8> le_features{};
  std::array<uint8_t, 8> le_states{};
  uint8_t white_list_size = 32;
  uint8_t resolving_list_size = 8;
  uint16_t le_max_tx_octets = 251;
  uint16_t le_max_tx_time = 2120;

  // Num_HCI_Command_Packets in every Command Complete and Command Status.
  uint8_t command_credits = 1;

  // Vendor answers: 0xFC6E feature bytes, 0xFC1D routing and PCM bytes, 0xFC79 configuration version.
  std::array<uint8_t, 8> vendor_features{};
  std::array<uint8_t, 5> sco_pcm_params{};
  uint8_t config_version = 0x2C;
  // 0xFCA2's route information.
  RouteInfo route_info;
  // A light stack behind vendor command 0xFC8B (sim/light_stack.h); without one the command is
  // unknown, as on a controller of another maker.
  bool light_stack = false;

  // MWS coexistence: Get_MWS_Transport_Layer_Configuration reports each transport's layer and its
  // baud rates toward and from the MWS device; without coexistence the command is unknown.
  bool mws_coexistence = false;
  struct MwsBaudRate {
    uint32_t to_mws;
    uint32_t from_mws;
  };
  struct MwsTransport {
    uint8_t layer;
    std::vector<MwsBaudRate> baud_rates;
  };
  std::vector<MwsTransport> mws_transports;

  // The driver's hardware id (UTF-16, as 0x2222AC returns it).
  std::u16string hardware_id = u"USB\\VID_F055&PID_B7C0\\CORVANE-SIM";
};

// BR/EDR + LE controller with the vendor's manufacturer id and 1021-byte ACL buffers.
Profile DefaultProfile();
// A small controller: 192-byte ACL buffers, one of them, no LE buffers or LE features of its own.
Profile SmallBufferProfile();
// The default controller without Secure Simple Pairing: pairing takes a PIN.
Profile LegacyProfile();
// The default controller from another maker, listing the enhanced synchronous commands.
Profile EnhancedSyncProfile();
// The default controller announcing audio routing (vendor feature byte 0 bit 0x08), every route
// taking flag value 1 (0x0001) at mixing index 0 and a sub-route bit at index 6.
Profile AudioRoutingProfile();
// "default", "small", "legacy" or "enhanced"; false for another name.
bool ProfileByName(const std::string& name, Profile* profile);

}  // namespace sim
