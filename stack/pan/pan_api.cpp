// PAN's API: registration, roles, connections, transmit and filters.
#include <cstring>

#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/btu_seams.h"
#include "stack/pan/pan_int.h"
#include "stack/sdp/sdp_api.h"

namespace {

// Carries the user's PAN requests to BNEP and keeps the shared state in pan_cb. PAN_Register hooks
// up BNEP and the user's callbacks; PAN_SetRole then publishes a service record for each enabled
// role, and PAN_Connect refuses a source role that is not enabled. A connect leaves its control
// block in PAN_STATE_CONN_START, while writes need PAN_STATE_CONNECTED. The active role, set by
// PAN_Connect, decides whether a unicast write goes to the one PANU connection or to the one named
// by its handle.
constexpr const char* kDefaultNapName = "Network Access Point Service";
constexpr const char* kDefaultGnName = "Group Network Service";
constexpr const char* kDefaultPanuName = "PAN User Service";
constexpr const char* kNapDescription = "Public NAP";
constexpr const char* kGnDescription = "Group Ad-hoc Network";
constexpr const char* kPanuDescription = "Laptop's PANU";
constexpr UINT8 kAllRoles = PAN_ROLE_CLIENT | PAN_ROLE_GN_SERVER | PAN_ROLE_NAP_SERVER;

// A null name and an empty one both give the default.
const char* NameOr(const char* p_name, const char* p_default) {
  return (p_name != nullptr && p_name[0] != '\0') ? p_name : p_default;
}

// PAN_SetRole takes a combination of roles, but each end of a connection has exactly one.
bool IsOneRole(UINT8 role) {
  return role == PAN_ROLE_CLIENT || role == PAN_ROLE_GN_SERVER || role == PAN_ROLE_NAP_SERVER;
}

// Anything but client or GN comes out as NAP, so the role must have passed IsOneRole first.
UINT16 UuidOfRole(UINT8 role) {
  return role == PAN_ROLE_CLIENT ? UUID_SERVCLASS_PANU
         : role == PAN_ROLE_GN_SERVER ? UUID_SERVCLASS_GN
                                      : UUID_SERVCLASS_NAP;
}

// One role's record: replaced when the role stays or comes, deleted when it goes.
void UpdateRole(UINT8 role, UINT8 bit, UINT32* p_handle, UINT16 uuid, UINT8 sec, const char* p_name,
                const char* p_desc) {
  // The old record goes even if the role stays, so that a new name or security setting is
  // published. A handle of 0 means that there is no record.
  if (*p_handle != 0) SDP_DeleteRecord(*p_handle);
  *p_handle = 0;
  if (role & bit) *p_handle = pan_register_with_sdp(uuid, sec, p_name, p_desc);
}

// The lowest bit of the first octet marks an Ethernet group address: 0x01 and the broadcast
// address's 0xFF have it, 0x00 does not.
bool IsMulticast(const BD_ADDR a) { return (a[0] & 0x01) != 0; }

}  // namespace

void PAN_Init(void) {
  // Forgets connections, callbacks and record handles alike without closing anything, so it
  // belongs at start-up. The trace level has to be set after it.
  pan_cb = {};
  pan_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
}

void pan_install_seams(void) { btu_seams.PAN_Init = PAN_Init; }

void PAN_Register(const tPAN_REGISTER* p_register) {
  BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0);
  BTM_SetConnectability(BTM_CONNECTABLE, 0, 0);
  tBNEP_REGISTER reg{};
  reg.p_conn_ind_cb = pan_conn_ind_cb;
  reg.p_conn_state_cb = pan_connect_state_cb;
  reg.p_data_buf_cb = pan_data_buf_ind_cb;
  reg.p_filter_ind_cb = pan_proto_filt_ind_cb;
  reg.p_mfilter_ind_cb = pan_mcast_filt_ind_cb;
  reg.p_tx_data_flow_cb = pan_tx_data_flow_cb;
  BNEP_Register(&reg);
  // With a null argument BNEP is still registered, and the user callbacks stay as they were.
  if (p_register == nullptr) return;
  pan_cb.pan_conn_state_cb = p_register->pan_conn_state_cb;
  pan_cb.pan_bridge_req_cb = p_register->pan_bridge_req_cb;
  pan_cb.pan_data_buf_ind_cb = p_register->pan_data_buf_ind_cb;
  pan_cb.pan_data_ind_cb = p_register->pan_data_ind_cb;
  pan_cb.pan_pfilt_ind_cb = p_register->pan_pfilt_ind_cb;
  pan_cb.pan_mfilt_ind_cb = p_register->pan_mfilt_ind_cb;
  pan_cb.pan_tx_data_flow_cb = p_register->pan_tx_data_flow_cb;
}

void PAN_Deregister(void) {
  // The callbacks go first, so that closing the connections below no longer calls the user.
  pan_cb.pan_conn_state_cb = nullptr;
  pan_cb.pan_bridge_req_cb = nullptr;
  pan_cb.pan_data_buf_ind_cb = nullptr;
  pan_cb.pan_data_ind_cb = nullptr;
  pan_cb.pan_pfilt_ind_cb = nullptr;
  pan_cb.pan_mfilt_ind_cb = nullptr;
  pan_cb.pan_tx_data_flow_cb = nullptr;
  // Must precede BNEP_Deregister, as closing connections still needs BNEP.
  PAN_SetRole(PAN_ROLE_INACTIVE, nullptr, nullptr, nullptr, nullptr);
  BNEP_Deregister();
}

UINT8 PAN_SetRole(UINT8 role, const UINT8* sec_mask, const char* p_user_name, const char* p_gn_name,
                  const char* p_nap_name) {
  // Inactive has no role bit and is let through separately; another value needs at least one known
  // role bit.
  if (role != PAN_ROLE_INACTIVE && (role & kAllRoles) == 0) {
    PAN_TRACE_ERROR("PAN role %d is invalid", role);
    return PAN_FAILURE;
  }
  // Returns before names and security are looked at. To change those for the same role, the role
  // has to be changed in between.
  if (role == pan_cb.role) {
    PAN_TRACE_EVENT("PAN role already was set to: %d", role);
    return PAN_SUCCESS;
  }
  PAN_TRACE_API("PAN_SetRole() called with role 0x%x", role);
  static const UINT8 kNoSecurity[3] = {0, 0, 0};
  // The mask holds one entry per role in the order user, GN, NAP; a null mask means no security
  // for all three.
  const UINT8* sec = sec_mask != nullptr ? sec_mask : kNoSecurity;
  // Going from client to client plus NAP, for example, registers a NAP record, renews the client
  // record and leaves GN without one.
  UpdateRole(role, PAN_ROLE_NAP_SERVER, &pan_cb.pan_nap_sdp_handle, UUID_SERVCLASS_NAP, sec[2],
             NameOr(p_nap_name, kDefaultNapName), kNapDescription);
  UpdateRole(role, PAN_ROLE_GN_SERVER, &pan_cb.pan_gn_sdp_handle, UUID_SERVCLASS_GN, sec[1],
             NameOr(p_gn_name, kDefaultGnName), kGnDescription);
  UpdateRole(role, PAN_ROLE_CLIENT, &pan_cb.pan_user_sdp_handle, UUID_SERVCLASS_PANU, sec[0],
             NameOr(p_user_name, kDefaultPanuName), kPanuDescription);
  // Connections are closed here only when every role is given up; dropping one of several leaves
  // them open.
  if (role == PAN_ROLE_INACTIVE) pan_close_all_connections();
  pan_cb.role = role;
  PAN_TRACE_EVENT("PAN role set to: %d", role);
  return PAN_SUCCESS;
}

UINT8 PAN_Connect(const BD_ADDR rem_bda, UINT8 src_role, UINT8 dst_role, UINT16* handle) {
  // Set at the start so that each failure below leaves the caller with an invalid handle.
  if (handle != nullptr) *handle = PAN_INVALID_HANDLE;
  // Also turns away a source role of 0, which has no bit in common with the enabled roles.
  if (!(pan_cb.role & src_role)) {
    PAN_TRACE_ERROR("PAN is not active for the role %d", src_role);
    return PAN_FAILURE;
  }
  if (!IsOneRole(src_role) || !IsOneRole(dst_role)) {
    PAN_TRACE_ERROR("Either source %d or destination role %d is invalid", src_role, dst_role);
    return PAN_FAILURE;
  }
  // A block found here means that the peer is already known, and the call becomes a role change on
  // that connection.
  tPAN_CONN* p_pcb = pan_get_pcb_by_addr(rem_bda);
  if (src_role != PAN_ROLE_CLIENT) {
    // A server role can only connect to a client, so GN to NAP, for example, is refused.
    if (dst_role != PAN_ROLE_CLIENT) {
      PAN_TRACE_ERROR("Source %d and Destination roles %d are not valid combination", src_role, dst_role);
      return PAN_FAILURE;
    }
    // While this device acts as a client, a server connection to another peer is refused; the
    // known peer passes, as that changes its role.
    if (pan_cb.num_conns > 0 && pan_cb.active_role == PAN_ROLE_CLIENT && p_pcb == nullptr) {
      PAN_TRACE_ERROR("Device already have a connection in PANU role");
      return BNEP_CONN_FAILED_SRC_UUID;
    }
  } else if (pan_cb.num_conns > 1 || (pan_cb.num_conns == 1 && p_pcb == nullptr)) {
    PAN_TRACE_ERROR("Can't make PANU conns when more than one connection");
    return BNEP_CONN_FAILED_SRC_UUID;
  }
  const UINT16 src_uuid = UuidOfRole(src_role);
  const UINT16 dst_uuid = UuidOfRole(dst_role);
  const bool is_new = p_pcb == nullptr;
  if (is_new) {
    // The block gets an invalid handle until BNEP_Connect supplies the real one.
    p_pcb = pan_allocate_pcb(rem_bda, PAN_INVALID_HANDLE);
    if (p_pcb == nullptr) {
      PAN_TRACE_ERROR("PAN Connection failed because of no resources");
      return BNEP_NO_RESOURCES;
    }
  } else if (p_pcb->con_state == PAN_STATE_CONN_START) {
    return BNEP_WRONG_STATE;
  }
  // Must be done before BNEP_Connect, so that security knows which outgoing service the connection
  // is for.
  BTM_SetOutService(rem_bda, BTM_SEC_SERVICE_BNEP_PANU, dst_uuid);
  PAN_TRACE_API("PAN_Connect() for BD Addr %x.%x.%x.%x.%x.%x", rem_bda[0], rem_bda[1], rem_bda[2], rem_bda[3],
                rem_bda[4], rem_bda[5]);
  if (is_new) {
    // Counted when the attempt starts, so a connection still being set up already bears on the
    // role checks above.
    pan_cb.num_conns++;
  } else {
    p_pcb->con_flags |= PAN_FLAGS_CONN_COMPLETED;  // a role change
  }
  // Kept so that a refused role change can go back to the former pair.
  p_pcb->prv_src_uuid = p_pcb->src_uuid;
  p_pcb->prv_dst_uuid = p_pcb->dst_uuid;
  p_pcb->con_state = PAN_STATE_CONN_START;
  p_pcb->src_uuid = src_uuid;
  p_pcb->dst_uuid = dst_uuid;
  tBT_UUID src{}, dst{};
  src.len = dst.len = 2;
  src.uu.uuid16 = src_uuid;
  dst.uu.uuid16 = dst_uuid;
  // Goes in as the current handle, which a role change already has, and comes back as the one BNEP
  // uses.
  UINT16 bnep_handle = p_pcb->handle;
  const UINT8 result = BNEP_Connect(rem_bda, &src, &dst, &bnep_handle);
  if (result != BNEP_SUCCESS) {
    PAN_TRACE_ERROR("PAN_Connect() failed, BNEP result %d", result);
    // A new connection is undone completely: its block is cleared and its count taken back.
    if (is_new) {
      *p_pcb = {};
      pan_cb.num_conns--;
    } else {
      // The connection stays as it was.
      p_pcb->src_uuid = p_pcb->prv_src_uuid;
      p_pcb->dst_uuid = p_pcb->prv_dst_uuid;
      p_pcb->con_state = PAN_STATE_CONNECTED;
      p_pcb->con_flags &= static_cast<UINT8>(~PAN_FLAGS_CONN_COMPLETED);
    }
    return result;
  }
  p_pcb->handle = bnep_handle;
  PAN_TRACE_DEBUG("PAN_Connect() current active role set to %d", src_role);
  // Changed only once BNEP has accepted the request, so a refused connect leaves the active role
  // alone.
  pan_cb.prv_active_role = pan_cb.active_role;
  pan_cb.active_role = src_role;
  if (handle != nullptr) *handle = bnep_handle;
  return PAN_SUCCESS;
}

UINT8 PAN_Disconnect(UINT16 handle) {
  tPAN_CONN* p_pcb = pan_get_pcb_by_handle(handle);
  if (p_pcb == nullptr) {
    PAN_TRACE_ERROR("PAN connection not found for the handle %d", handle);
    return PAN_FAILURE;
  }
  const UINT8 result = BNEP_Disconnect(handle);
  if (p_pcb->con_state == PAN_STATE_CONNECTED && pan_cb.num_conns > 0) pan_cb.num_conns--;
  // Has to run before the block is cleared, because the callback is given the peer's address from
  // it.
  if (p_pcb->src_uuid == UUID_SERVCLASS_NAP && pan_cb.pan_bridge_req_cb != nullptr)
    pan_cb.pan_bridge_req_cb(p_pcb->rem_bda, FALSE);
  *p_pcb = {};
  if (pan_cb.num_conns == 0) pan_cb.active_role = PAN_ROLE_INACTIVE;
  // The block is gone by now even if BNEP failed, so the handle is no longer valid after
  // PAN_FAILURE either.
  if (result != BNEP_SUCCESS) {
    PAN_TRACE_EVENT("Error in closing PAN connection");
    return PAN_FAILURE;
  }
  PAN_TRACE_EVENT("PAN connection closed");
  return PAN_SUCCESS;
}

UINT8 PAN_Write(UINT16 handle, const BD_ADDR dst, const BD_ADDR src, UINT16 protocol, const UINT8* p_data, UINT16 len,
                BOOLEAN ext) {
  if (pan_cb.role == PAN_ROLE_INACTIVE || pan_cb.num_conns == 0) {
    PAN_TRACE_ERROR("PAN is not active Data write failed");
    return PAN_FAILURE;
  }
  // A group frame goes to every connected peer and the handle is ignored. The single writes are
  // not checked, so the result is success even if none was connected.
  if (IsMulticast(dst)) {
    for (const tPAN_CONN& p : pan_cb.pcb)
      if (p.con_state == PAN_STATE_CONNECTED) BNEP_Write(p.handle, dst, p_data, len, protocol, src, ext);
    return PAN_SUCCESS;
  }
  const tPAN_CONN* p_pcb = nullptr;
  // As a client there is one place to send to, so the handle is ignored here too.
  if (pan_cb.active_role == PAN_ROLE_CLIENT) {
    for (const tPAN_CONN& p : pan_cb.pcb) {
      if (p.con_state == PAN_STATE_CONNECTED && p.src_uuid == UUID_SERVCLASS_PANU) {
        p_pcb = &p;
        break;
      }
    }
    if (p_pcb == nullptr) {
      PAN_TRACE_ERROR("PAN Don't have any user connections");
      return PAN_FAILURE;
    }
    const UINT8 result = BNEP_Write(p_pcb->handle, dst, p_data, len, protocol, src, ext);
    // Not treated as an error, but the code is passed on so that the caller can tell it from a
    // frame that was sent.
    if (result == BNEP_IGNORE_CMD) {
      PAN_TRACE_DEBUG("PAN ignored data for PANU connection");
      return result;
    }
    if (result != BNEP_SUCCESS) {
      PAN_TRACE_ERROR("PAN failed to write data for the PANU connection");
      return result;
    }
    PAN_TRACE_DEBUG("PAN successfully wrote data for the PANU connection");
    return PAN_SUCCESS;
  }
  // In a server role several peers may be connected, so the handle picks the one to send to.
  p_pcb = pan_get_pcb_by_handle(handle);
  if (p_pcb == nullptr) {
    PAN_TRACE_ERROR("PAN Data write for wrong addr");
    return PAN_FAILURE;
  }
  if (p_pcb->con_state != PAN_STATE_CONNECTED) {
    PAN_TRACE_ERROR("PAN Data write when conn is not active");
    return PAN_FAILURE;
  }
  const UINT8 result = BNEP_Write(p_pcb->handle, dst, p_data, len, protocol, src, ext);
  if (result == BNEP_IGNORE_CMD) {
    PAN_TRACE_DEBUG("PAN ignored data write to PANU");
    return result;
  }
  if (result != BNEP_SUCCESS) {
    PAN_TRACE_ERROR("PAN failed to send data to the PANU");
    return result;
  }
  PAN_TRACE_DEBUG("PAN successfully sent data to the PANU");
  return PAN_SUCCESS;
}

// Takes the buffer over whatever the result, so the caller must not use or free it afterwards.
UINT8 PAN_WriteBuf(UINT16 handle, const BD_ADDR dst, const BD_ADDR src, UINT16 protocol, BT_HDR* p_buf, BOOLEAN ext) {
  // One buffer cannot be given to several connections, so PAN_Write sends the bytes to each and
  // the buffer is freed here once. PAN_Write also makes the role and connection checks that this
  // path skips.
  if (IsMulticast(dst)) {
    // The payload starts offset bytes behind the header: with an offset of 20, the 21st byte after
    // BT_HDR is the first one sent.
    const UINT8 result = PAN_Write(handle, dst, src, protocol, reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset,
                                   p_buf->len, ext);
    GKI_freebuf(p_buf);
    return result;
  }
  if (pan_cb.role == PAN_ROLE_INACTIVE || pan_cb.num_conns == 0) {
    PAN_TRACE_ERROR("PAN is not active Data write failed");
    GKI_freebuf(p_buf);
    return PAN_FAILURE;
  }
  const tPAN_CONN* p_pcb = nullptr;
  if (pan_cb.active_role == PAN_ROLE_CLIENT) {
    // The same choice as in PAN_Write, except that each way out has to free the buffer.
    for (const tPAN_CONN& p : pan_cb.pcb) {
      if (p.con_state == PAN_STATE_CONNECTED && p.src_uuid == UUID_SERVCLASS_PANU) {
        p_pcb = &p;
        break;
      }
    }
    if (p_pcb == nullptr) {
      PAN_TRACE_ERROR("PAN Don't have any user connections");
      GKI_freebuf(p_buf);
      return PAN_FAILURE;
    }
  } else {
    p_pcb = pan_get_pcb_by_handle(handle);
    if (p_pcb == nullptr) {
      PAN_TRACE_ERROR("PAN Buf write for wrong handle");
      GKI_freebuf(p_buf);
      return PAN_FAILURE;
    }
    if (p_pcb->con_state != PAN_STATE_CONNECTED) {
      PAN_TRACE_ERROR("PAN Buf write when conn is not active");
      GKI_freebuf(p_buf);
      return PAN_FAILURE;
    }
  }
  // The buffer is handed to BNEP here, so none of the returns below frees it, failures included.
  const UINT8 result = BNEP_WriteBuf(p_pcb->handle, dst, p_buf, protocol, src, ext);
  if (result == BNEP_IGNORE_CMD) {
    PAN_TRACE_DEBUG("PAN ignored data buf write to PANU");
    return result;
  }
  if (result != BNEP_SUCCESS) {
    PAN_TRACE_ERROR("PAN failed to send data buf to the PANU");
    return result;
  }
  PAN_TRACE_DEBUG("PAN successfully sent data buf to the PANU");
  return PAN_SUCCESS;
}

UINT8 PAN_SetProtocolFilters(UINT16 handle, UINT16 num_filters, const UINT16* p_start_array,
                             const UINT16* p_end_array) {
  tPAN_CONN* p_pcb = pan_get_pcb_by_handle(handle);
  // PAN_FAILURE stands for an unknown handle; a refusal by BNEP comes back as BNEP's own code.
  if (p_pcb == nullptr) return PAN_FAILURE;
  const UINT8 result = BNEP_SetProtocolFilters(p_pcb->handle, num_filters, p_start_array, p_end_array);
  if (result != BNEP_SUCCESS) {
    PAN_TRACE_ERROR("PAN failed to set protocol filters for handle %d", handle);
    return result;
  }
  PAN_TRACE_API("PAN successfully sent protocol filters for handle %d", handle);
  return PAN_SUCCESS;
}

UINT8 PAN_SetMulticastFilters(UINT16 handle, UINT16 num_mcast_filters, const UINT8* p_start_array,
                              const UINT8* p_end_array) {
  // The connection state is not checked here; having a control block for the handle is enough to
  // reach BNEP.
  tPAN_CONN* p_pcb = pan_get_pcb_by_handle(handle);
  if (p_pcb == nullptr) return PAN_FAILURE;
  const UINT8 result = BNEP_SetMulticastFilters(p_pcb->handle, num_mcast_filters, p_start_array, p_end_array);
  if (result != BNEP_SUCCESS) {
    PAN_TRACE_ERROR("PAN failed to set multicast filters for handle %d", handle);
    return result;
  }
  PAN_TRACE_API("PAN successfully sent multicast filters for handle %d", handle);
  return PAN_SUCCESS;
}

UINT8 PAN_SetTraceLevel(UINT8 new_level) {
  // 0xFF is a query: it dumps the status and returns the current level unchanged, so it cannot be
  // set as a level.
  if (new_level == 0xFF) {
    pan_dump_status();
    return pan_cb.trace_level;
  }
  pan_cb.trace_level = new_level;
  return pan_cb.trace_level;
}
