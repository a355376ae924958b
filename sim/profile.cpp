#include "sim/profile.h"

namespace sim {

Profile DefaultProfile() {
  Profile p;
  // Page 0: slots, encryption, role switch, sniff, SCO/eSCO, EDR, AFH, LE (byte 4 bit 6), EIR,
  // simultaneous LE and BR/EDR (byte 6 bit 1), Secure Simple Pairing (byte 6 bit 3), extended
  // features (byte 7 bit 7).
  p.features[0] = {0xBF, 0xFE, 0x8F, 0xFE, 0xDB, 0xFF, 0x5B, 0x87};
  p.features[1] = {0, 0, 0, 0, 0, 0, 0, 0};
  p.features[2] = {0, 0, 0, 0, 0, 0, 0, 0};
  // Every command of the first 40 octets (this includes Read_Local_Extended_Features, octet 14
  // bit 6, and the LE commands) and nothing beyond.
  for (size_t i = 0; i < 40; ++i) p.supported_commands[i] = 0xFF;
  // Encryption, connection parameters request, extended reject, slave-initiated features, ping,
  // data length extension, LL privacy.
  p.le_features = {0x7F, 0, 0, 0, 0, 0, 0, 0};
  p.le_states = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0, 0};
  p.vendor_features = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Routing over HCI, then interface rate, frame type, sync mode, clock mode.
  p.sco_pcm_params = {0x01, 0x04, 0x00, 0x01, 0x01};
  return p;
}

Profile SmallBufferProfile() {
  Profile p = DefaultProfile();
  p.hci_version = 0x06;
  p.lmp_version = 0x06;
  p.acl_data_length = 192;
  p.acl_packets = 1;
  p.le_acl_data_length = 0;
  p.le_acl_packets = 0;
  p.le_features = {0x01, 0, 0, 0, 0, 0, 0, 0};
  return p;
}

bool ProfileByName(const std::string& name, Profile* profile) {
  if (name == "default") {
    *profile = DefaultProfile();
    return true;
  }
  if (name == "small") {
    *profile = SmallBufferProfile();
    return true;
  }
  return false;
}

}  // namespace sim
