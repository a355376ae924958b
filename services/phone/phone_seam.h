// What the hands-free service calls in the other phone services (the serial-port bridge, the
// notification client, the pairing server). Each slot starts inert; a service fills its own slots
// when it is built, and phone_seam_reset() puts the inert ones back.
#pragma once

#include "base/bt_types.h"

#pragma pack(push, 1)
// The phone an open command named, for the notification and pairing servers.
struct tHFP_OPEN_ADDR_REC {
  UINT16 len;  // 6
  BD_ADDR bd_addr;
};
static_assert(sizeof(tHFP_OPEN_ADDR_REC) == 8);
#pragma pack(pop)

typedef void(tHFP_OPEN_ADDR_CB)(const tHFP_OPEN_ADDR_REC* p_rec);
typedef void(tHFP_CONTACT_NAME_CB)(const char* name);

struct tPHONE_SEAM {
  // The serial-port bridge: closes its data connection; whether its link is open.
  void (*sppserver_disconnect_by_command)();
  BOOLEAN (*spp_link_open)();
  // The notification client's GATT link to the phone.
  void (*btapp_gattc_profile_disconnect_ancs)();
  // Receivers of the open address, the notification server's first; null: none installed.
  tHFP_OPEN_ADDR_CB* ancs_open_addr_cb;
  tHFP_OPEN_ADDR_CB* pairing_open_addr_cb;
  // Installs the receiver of the caller's name in the notification data parser.
  void (*install_contact_name_cb)(tHFP_CONTACT_NAME_CB* p_cb);
};
extern tPHONE_SEAM phone_seam;
void phone_seam_reset();
