// PAN on BNEP: which incoming connections are taken, their state, and the frames received with
// forwarding between connections.
#include <cstring>

#include "stack/pan/pan_int.h"

tPAN_CB pan_cb;

namespace {

constexpr UINT8 kBaseUuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// The 16-bit value of a UUID that has one: a 32-bit value up to 0xFFFF, or a Bluetooth base
// UUID whose first two octets are zero.
bool Reduce(const tBT_UUID* p_uuid, UINT16* p_value) {
  switch (p_uuid->len) {
    case 2:
      *p_value = p_uuid->uu.uuid16;
      return true;
    case 4:
      // 0x00001115 gives 0x1115, while 0x00011115 is refused instead of being cut down to the same
      // value.
      if (p_uuid->uu.uuid32 > 0xFFFF) return false;
      *p_value = static_cast<UINT16>(p_uuid->uu.uuid32);
      return true;
    case MAX_UUID_SIZE: {
      const UINT8* u = p_uuid->uu.uuid128;
      // Octets 2 and 3 hold the value, high octet first: 0x11, 0x16 gives 0x1116. The other octets
      // must match the base UUID, or an unrelated UUID could pass for a role.
      if (u[0] != 0 || u[1] != 0 || std::memcmp(u + 4, kBaseUuidTail, sizeof(kBaseUuidTail)) != 0) return false;
      *p_value = static_cast<UINT16>((u[2] << 8) | u[3]);
      return true;
    }
    // On this and the other false returns *p_value is left untouched.
    default:
      return false;
  }
}

// A range test is enough because the three role UUIDs are consecutive, 0x1115 to 0x1117.
bool IsPanRole(UINT16 uuid) { return uuid >= UUID_SERVCLASS_PANU && uuid <= UUID_SERVCLASS_GN; }

void Bridge(const BD_ADDR bd_addr, bool add) {
  if (pan_cb.pan_bridge_req_cb != nullptr) pan_cb.pan_bridge_req_cb(bd_addr, add ? TRUE : FALSE);
}

// Each path through pan_conn_ind_cb ends in exactly one call of this, so BNEP gets one answer per
// indication. A new early return there needs one too.
UINT8 Answer(UINT16 handle, UINT8 result) {
  BNEP_ConnectResp(handle, result);
  return result;
}

// Ends PAN's ownership of p_buf in every case. The buffer callback has priority and takes the
// buffer over; otherwise the data callback gets a pointer to the payload, which starts `offset`
// octets after the header.
void Deliver(UINT16 handle, const UINT8* src, const UINT8* dst, UINT16 protocol, BT_HDR* p_buf, BOOLEAN ext,
             BOOLEAN forward) {
  if (pan_cb.pan_data_buf_ind_cb != nullptr) {
    pan_cb.pan_data_buf_ind_cb(handle, src, dst, protocol, p_buf, ext, forward);
    return;
  }
  if (pan_cb.pan_data_ind_cb != nullptr)
    pan_cb.pan_data_ind_cb(handle, src, dst, protocol, reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset,
                           p_buf->len, ext, forward);
  // The data callback was only lent the payload, so it must copy what it wants to keep. With
  // neither callback set the frame is dropped here.
  GKI_freebuf(p_buf);
}

}  // namespace

// Checks the UUIDs first, then splits on whether the handle is already known: a known one is a
// role change, an unknown one needs a new slot. State is written only after the last refusal on
// each path, so a refused request leaves pan_cb as it was.
void pan_conn_ind_cb(UINT16 handle, const BD_ADDR p_bda, const tBT_UUID* remote_uuid, const tBT_UUID* local_uuid,
                     BOOLEAN is_role_change) {
  UINT16 remote = 0, local = 0;
  if (!Reduce(remote_uuid, &remote)) {
    PAN_TRACE_ERROR("PAN Connection failed because of wrong remote UUID ");
    Answer(handle, BNEP_CONN_FAILED_SRC_UUID);
    return;
  }
  if (!Reduce(local_uuid, &local)) {
    PAN_TRACE_ERROR("PAN Connection failed because of wrong local UUID ");
    Answer(handle, BNEP_CONN_FAILED_DST_UUID);
    return;
  }
  PAN_TRACE_EVENT("pan_conn_ind_cb - for handle %d, current role %d, dst uuid 0x%x, src uuid 0x%x, role change %s",
                  handle, pan_cb.role, local, remote, is_role_change ? "YES" : "NO");
  // Placed after Reduce, so a UUID without a 16-bit value is reported as a bad source UUID, and
  // only a longer form that does reduce gets the size error.
  if (remote_uuid->len != 2) {
    PAN_TRACE_ERROR("PAN Connection failed because of wrong UUID size %d", remote_uuid->len);
    Answer(handle, BNEP_CONN_FAILED_UUID_SIZE);
    return;
  }
  if (!IsPanRole(remote)) {
    PAN_TRACE_ERROR("Src UUID 0x%x is not valid", remote);
    Answer(handle, BNEP_CONN_FAILED_SRC_UUID);
    return;
  }
  if (!IsPanRole(local)) {
    PAN_TRACE_ERROR("Dst UUID 0x%x is not valid", local);
    Answer(handle, BNEP_CONN_FAILED_DST_UUID);
    return;
  }
  const UINT8 local_role = pan_role_of_uuid(local);
  // `role` is a mask and local_role a single bit: with role 0x06, a request for NAP (0x04) passes
  // and one for PANU (0x01) is refused.
  if (!(pan_cb.role & local_role)) {
    PAN_TRACE_ERROR("PAN Connection failed because of unsupported destination UUID 0x%x", local);
    Answer(handle, BNEP_CONN_FAILED_DST_UUID);
    return;
  }
  // No slot is allocated and num_conns stays the same for a role change. Becoming PANU is refused
  // while another connection exists.
  if (tPAN_CONN* p_pcb = pan_get_pcb_by_handle(handle)) {
    // A role change on a connection we have.
    if (pan_cb.num_conns > 1 && local == UUID_SERVCLASS_PANU) {
      PAN_TRACE_ERROR("Dst UUID should be either GN or NAP only because there are other connections");
      Answer(handle, BNEP_CONN_FAILED_DST_UUID);
      return;
    }
    // Save the roles before they are overwritten below, for a return to them on failure. A
    // connection still starting has no established roles to go back to.
    if (p_pcb->con_state == PAN_STATE_CONNECTED) {
      p_pcb->prv_src_uuid = p_pcb->src_uuid;
      p_pcb->prv_dst_uuid = p_pcb->dst_uuid;
      PAN_TRACE_EVENT("PAN Role changing New Src 0x%x Dst 0x%x", local, remote);
      // Leaving NAP takes the peer off the bridge at once; becoming NAP adds it only when
      // pan_connect_state_cb reports success.
      if (p_pcb->src_uuid == UUID_SERVCLASS_NAP && local != UUID_SERVCLASS_NAP) Bridge(p_pcb->rem_bda, false);
    }
    pan_cb.active_role = local_role;
    p_pcb->src_uuid = local;
    p_pcb->dst_uuid = remote;
    Answer(handle, BNEP_SUCCESS);
    return;
  }
  // PANU allows a single connection, so a new one is refused both when it would make us PANU and
  // when we already are.
  if (pan_cb.num_conns > 0 && (local == UUID_SERVCLASS_PANU || pan_cb.active_role == PAN_ROLE_CLIENT)) {
    PAN_TRACE_ERROR("PAN already have a connection and can't be user");
    Answer(handle, BNEP_CONN_FAILED_DST_UUID);
    return;
  }
  tPAN_CONN* p_pcb = pan_allocate_pcb(p_bda, handle);
  // Null means that all slots are in use, or that this address already has a record under another
  // handle.
  if (p_pcb == nullptr) {
    PAN_TRACE_ERROR("PAN no control block for new connection");
    Answer(handle, BNEP_CONN_FAILED);
    return;
  }
  // The slot still reads as idle until this is set; without it the lookups would miss the
  // connection and the next allocation could take the same slot.
  p_pcb->con_state = PAN_STATE_CONN_START;
  p_pcb->src_uuid = local;
  p_pcb->dst_uuid = remote;
  pan_cb.active_role = local_role;
  pan_cb.num_conns++;
  PAN_TRACE_EVENT("New connection indication for handle %d", handle);
  PAN_TRACE_EVENT("PAN connection destination UUID is 0x%x", local);
  Answer(handle, BNEP_SUCCESS);
}

// Moves a connection to its outcome. Success makes it connected; failure either returns it to its
// previous roles, after a failed role change, or frees its slot.
void pan_connect_state_cb(UINT16 handle, const BD_ADDR, UINT8 result, BOOLEAN is_role_change) {
  PAN_TRACE_EVENT("pan_connect_state_cb - for handle %d, result %d", handle, result);
  tPAN_CONN* p_pcb = pan_get_pcb_by_handle(handle);
  if (p_pcb == nullptr) {
    PAN_TRACE_ERROR("PAN State change indication for wrong handle %d", handle);
    return;
  }
  if (result != BNEP_SUCCESS) {
    // Must come before the record is cleared, because rem_bda points into it. On failure both role
    // bits are given as 0.
    if (pan_cb.pan_conn_state_cb != nullptr)
      pan_cb.pan_conn_state_cb(handle, p_pcb->rem_bda, result, is_role_change, 0, 0);
    // Tests the current src_uuid, before any restore, so the removal matches the role in force
    // now.
    if (p_pcb->con_state == PAN_STATE_CONNECTED && p_pcb->src_uuid == UUID_SERVCLASS_NAP)
      Bridge(p_pcb->rem_bda, false);
    // Example: a connected NAP link (0x1116) is asked to become PANU (0x1115). The indication
    // saved 0x1116 and removed the bridge entry; on failure src_uuid returns to 0x1116 and the
    // address is bridged again.
    if (is_role_change && (p_pcb->con_flags & PAN_FLAGS_CONN_COMPLETED || p_pcb->con_state == PAN_STATE_CONNECTED)) {
      // The connection stays up in its previous roles.
      p_pcb->src_uuid = p_pcb->prv_src_uuid;
      p_pcb->dst_uuid = p_pcb->prv_dst_uuid;
      pan_cb.active_role = pan_cb.prv_active_role;
      p_pcb->con_state = PAN_STATE_CONNECTED;
      p_pcb->con_flags &= static_cast<UINT8>(~PAN_FLAGS_CONN_COMPLETED);
      PAN_TRACE_EVENT("restoring the connection state to active");
      if (p_pcb->src_uuid == UUID_SERVCLASS_NAP) Bridge(p_pcb->rem_bda, true);
      return;
    }
    // The test keeps the UINT8 counter from wrapping from 0 to 255.
    if (pan_cb.num_conns > 0) pan_cb.num_conns--;
    *p_pcb = {};
    // While other connections remain, active_role keeps its value.
    if (pan_cb.num_conns == 0) pan_cb.active_role = PAN_ROLE_INACTIVE;
    return;
  }
  pan_cb.active_role = pan_role_of_uuid(p_pcb->src_uuid);
  p_pcb->con_state = PAN_STATE_CONNECTED;
  p_pcb->con_flags &= static_cast<UINT8>(~PAN_FLAGS_CONN_COMPLETED);
  if (pan_cb.pan_conn_state_cb != nullptr)
    pan_cb.pan_conn_state_cb(handle, p_pcb->rem_bda, BNEP_SUCCESS, is_role_change,
                             pan_role_of_uuid(p_pcb->src_uuid), pan_role_of_uuid(p_pcb->dst_uuid));
  if (p_pcb->src_uuid == UUID_SERVCLASS_NAP) {
    PAN_TRACE_EVENT("PAN requesting for bridge");
    Bridge(p_pcb->rem_bda, true);
  }
}

// Owns p_buf on entry, and each path frees it or passes it on once. As NAP or GN, group frames are
// copied to the other connections and also delivered here, while a frame for another connected
// peer goes only to that peer.
void pan_data_buf_ind_cb(UINT16 handle, const UINT8* src, const UINT8* dst, UINT16 protocol, BT_HDR* p_buf,
                         BOOLEAN ext) {
  tPAN_CONN* p_pcb = pan_get_pcb_by_handle(handle);
  if (p_pcb == nullptr) {
    PAN_TRACE_ERROR("PAN Data buffer indication for wrong handle %d", handle);
    GKI_freebuf(p_buf);
    return;
  }
  if (p_pcb->con_state != PAN_STATE_CONNECTED) {
    PAN_TRACE_ERROR("PAN Data indication in wrong state %d for handle %d", p_pcb->con_state, handle);
    GKI_freebuf(p_buf);
    return;
  }
  PAN_TRACE_EVENT("pan_data_buf_ind_cb - for handle %d, protocol 0x%x, length %d, ext %d", handle, protocol,
                  p_buf->len, ext);
  // TRUE for NAP alone; GN also relays between its connections below, but its frames reach the
  // user with FALSE.
  const BOOLEAN forward = p_pcb->src_uuid == UUID_SERVCLASS_NAP ? TRUE : FALSE;
  if (p_pcb->src_uuid == UUID_SERVCLASS_NAP || p_pcb->src_uuid == UUID_SERVCLASS_GN) {
    const UINT8* p_data = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
    // The lowest bit of the first octet marks a group address, so multicast frames take this path
    // as well as ff:ff:ff:ff:ff:ff.
    if (dst[0] & 0x01) {
      PAN_TRACE_DEBUG("PAN received broadcast packet on handle %d, src uuid 0x%x", handle, p_pcb->src_uuid);
      for (tPAN_CONN& other : pan_cb.pcb) {
        // Skips the sender, so a frame does not return to it, and connections where we hold a
        // different role.
        if (&other == p_pcb || other.con_state != PAN_STATE_CONNECTED || other.src_uuid != p_pcb->src_uuid) continue;
        // Works from a pointer and length, which leaves p_buf available for the next peer and for
        // Deliver.
        BNEP_Write(other.handle, dst, p_data, p_buf->len, protocol, src, ext);
      }
    } else if (tPAN_CONN* p_dst = pan_get_pcb_by_addr(dst)) {
      // A frame addressed to its own sender, or to a peer not yet connected, falls through to
      // Deliver.
      if (p_dst != p_pcb && p_dst->con_state == PAN_STATE_CONNECTED) {
        PAN_TRACE_EVENT("pan_data_buf_ind_cb - destination PANU found and sending the data");
        // The buffer goes with this call, so it must not be used or freed afterwards, not even on
        // failure. BNEP_IGNORE_CMD is not logged as an error.
        const UINT8 result = BNEP_WriteBuf(p_dst->handle, dst, p_buf, protocol, src, ext);
        if (result != BNEP_SUCCESS && result != BNEP_IGNORE_CMD)
          PAN_TRACE_ERROR("Failed to write data for PAN connection handle %d", p_dst->handle);
        return;
      }
    }
  }
  Deliver(handle, src, dst, protocol, p_buf, ext, forward);
}

void pan_tx_data_flow_cb(UINT16 handle, UINT8 event) {
  if (pan_cb.pan_tx_data_flow_cb != nullptr) pan_cb.pan_tx_data_flow_cb(handle, event);
}

// Passes the indication on without looking the handle up, so the user can get one that has no
// record in pan_cb.
void pan_proto_filt_ind_cb(UINT16 handle, BOOLEAN indication, UINT8 result, UINT16 num_filters,
                           const UINT8* p_filters) {
  PAN_TRACE_EVENT("pan_proto_filt_ind_cb - called for handle %d with ind %d, result %d, num %d", handle, indication,
                  result, num_filters);
  if (pan_cb.pan_pfilt_ind_cb != nullptr) pan_cb.pan_pfilt_ind_cb(handle, indication, result, num_filters, p_filters);
}

void pan_mcast_filt_ind_cb(UINT16 handle, BOOLEAN indication, UINT8 result, UINT16 num_filters,
                           const UINT8* p_filters) {
  PAN_TRACE_EVENT("pan_mcast_filt_ind_cb - called for handle %d with ind %d, result %d, num %d", handle, indication,
                  result, num_filters);
  if (pan_cb.pan_mfilt_ind_cb != nullptr) pan_cb.pan_mfilt_ind_cb(handle, indication, result, num_filters, p_filters);
}
