#include "sim/profile.h"

#include "sim/supported_commands.h"

namespace sim {

Profile DefaultProfile() {
  Profile p;
  // The profile claims only what the model does. Baseband details
  // that the air does not model and a host cannot tell apart (packet types, EDR rates, AFH, power
  // control) are claimed as a real controller would.
  //
  // Page 0: 3- and 5-slot packets, encryption, slot offset, timing accuracy, role switch; power
  // control requests, channel quality driven data rate; paging parameter negotiation, power
  // control; EDR 2 and 3 Mb/s, enhanced and interlaced inquiry scan, interlaced page scan, RSSI with
  // inquiry results; AFH capable and classification (slave), LE (byte 4 bit 6), 3-slot EDR; 5-slot
  // EDR, AFH capable and classification (master); extended inquiry response, simultaneous LE and
  // BR/EDR (byte 6 bit 1), Secure Simple Pairing, encapsulated PDU, non-flushable packet boundary
  // flag; link supervision time-out changed event, inquiry TX power, enhanced power control,
  // extended features (byte 7 bit 7).
  p.features[0] = {0x3F, 0x06, 0x06, 0x7E, 0xD8, 0x19, 0x5B, 0x87};
  p.features[1] = {0, 0, 0, 0, 0, 0, 0, 0};
  p.features[2] = {0, 0, 0, 0, 0, 0, 0, 0};
  // The standard commands the controller answers (the vendor commands have no bit). Held back
  // with their features, though the controller takes them without acting on them: the voice
  // setting, erroneous data reporting, Secure Connections host support and controller-to-host flow
  // control.
  p.supported_commands = SupportedCommandsOf({
      // Link control, with authentication, encryption and every pairing reply
      0x0401, 0x0402, 0x0403, 0x0404, 0x0405, 0x0406, 0x0408, 0x0409, 0x040A, 0x040B, 0x040C, 0x040D, 0x040E,
      0x0411, 0x0413, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041F, 0x042B, 0x042C, 0x042D,
      0x042E, 0x042F, 0x0430, 0x0433, 0x0434,
      // Link policy
      0x0809, 0x080B, 0x080C, 0x080D, 0x080F,
      // Controller and baseband
      0x0C01, 0x0C03, 0x0C05, 0x0C09, 0x0C0A, 0x0C0D, 0x0C11, 0x0C12, 0x0C13, 0x0C14, 0x0C16,
      0x0C17, 0x0C18, 0x0C19, 0x0C1A, 0x0C1C, 0x0C1E, 0x0C1F, 0x0C20, 0x0C21, 0x0C22, 0x0C23,
      0x0C24, 0x0C2D, 0x0C33, 0x0C36, 0x0C37, 0x0C3A, 0x0C3F, 0x0C43, 0x0C45, 0x0C47, 0x0C48, 0x0C49,
      0x0C52, 0x0C55, 0x0C56, 0x0C57, 0x0C58, 0x0C59, 0x0C60, 0x0C63, 0x0C6C, 0x0C6D,
      // Informational and status
      0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1009, 0x1403, 0x1405, 0x1408,
      // Testing
      0x1804,
      // LE
      0x2001, 0x2002, 0x2003, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x200B, 0x200C,
      0x200D, 0x200E, 0x200F, 0x2010, 0x2011, 0x2012, 0x2013, 0x2014, 0x2016, 0x2018, 0x2019,
      0x201A, 0x201B, 0x201C,
      0x2020, 0x2021, 0x2022, 0x2023, 0x2024, 0x202F,
  });
  // Low-power modes: hold and sniff (page 0 byte 0 bits 6-7), park (byte 1 bit 0), sniff
  // subrating (byte 5 bit 1), with their commands.
  p.features[0][0] |= 0xC0;
  p.features[0][1] |= 0x01;
  p.features[0][5] |= 0x02;
  AddSupportedCommands(p.supported_commands, {0x0801, 0x0803, 0x0804, 0x0805, 0x0806, 0x0811});
  // Synchronous links: SCO, HV2, HV3 (byte 1 bits 3-5), EV3 (byte 3 bit 7), EV4 and EV5 (byte 4
  // bits 0-1), EDR eSCO at 2 and 3 Mb/s and 3-slot EDR eSCO (byte 5 bits 5-7), with
  // Add_SCO_Connection, Change_Connection_Packet_Type and the synchronous set-up, accept and reject.
  p.features[0][1] |= 0x38;
  p.features[0][3] |= 0x80;
  p.features[0][4] |= 0x03;
  p.features[0][5] |= 0xE0;
  AddSupportedCommands(p.supported_commands, {0x0407, 0x040F, 0x0428, 0x0429, 0x042A});
  // LE encryption, connection parameters request procedure, extended reject indication,
  // slave-initiated features exchange, LL privacy, data length extension; with the resolving-list
  // commands and the resolvable-address timeout.
  p.le_features = {0x6F, 0, 0, 0, 0, 0, 0, 0};
  AddSupportedCommands(p.supported_commands, {0x2027, 0x2028, 0x2029, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E});
  p.le_states = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0, 0};
  p.vendor_features = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Routing over HCI, then interface rate, frame type, sync mode, clock mode.
  p.sco_pcm_params = {0x01, 0x04, 0x00, 0x01, 0x01};
  // The light stack behind 0xFC8B answers the synchronisation messages.
  p.light_stack = true;
  return p;
}

Profile AudioRoutingProfile() {
  Profile p = DefaultProfile();
  constexpr uint8_t kAudioRoutingBit = 0x08;
  p.vendor_features[0] |= kAudioRoutingBit;
  for (auto& row : p.route_info.table) {
    row[0] = 0x0001;
    row[6] = 0x0100;
  }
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
  p.le_features = {};
  RemoveSupportedCommands(p.supported_commands, {0x2027, 0x2028, 0x2029, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E});
  return p;
}

Profile LegacyProfile() {
  Profile p = DefaultProfile();
  // Without Secure Simple Pairing (and the encapsulated PDUs it needs) pairing takes a PIN.
  p.features[0][6] = static_cast<uint8_t>(p.features[0][6] & ~0x18);
  RemoveSupportedCommands(p.supported_commands, {0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0433,
                                                 0x0434, 0x0C55, 0x0C56, 0x0C57, 0x0C60, 0x1804});
  return p;
}

Profile EnhancedSyncProfile() {
  Profile p = DefaultProfile();
  // Another maker's controller that lists the enhanced synchronous commands: the host takes them.
  p.manufacturer = kTestManufacturer;
  AddSupportedCommands(p.supported_commands, {0x043D, 0x043E});
  return p;
}

bool ProfileByName(const std::string& name, Profile* profile) {
  if (name == "enhanced") {
    *profile = EnhancedSyncProfile();
    return true;
  }
  if (name == "default") {
    *profile = DefaultProfile();
    return true;
  }
  if (name == "small") {
    *profile = SmallBufferProfile();
    return true;
  }
  if (name == "legacy") {
    *profile = LegacyProfile();
    return true;
  }
  return false;
}

}  // namespace sim
