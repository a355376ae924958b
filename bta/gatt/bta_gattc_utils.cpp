// The BTA GATT client's tables: registrations, connection blocks, server records, background
// interest, tracked peripheral links and notification registrations; UUID and id comparison.
#include <cstring>

#include "bta/gatt/bta_gattc_int.h"

namespace {

// The Bluetooth Base UUID, least significant byte first; a 16-bit UUID sits in bytes 12 and 13.
const UINT8 kBaseUuid[BTA_UUID_LEN_128] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                       0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Widens a UUID to its 128-bit form so that UUIDs of different lengths can be compared. A short
// UUID is laid over the Base UUID from byte 12 up, least significant byte first: the 16-bit 0x180F
// puts 0x0F in byte 12 and 0x18 in byte 13, while a 32-bit one fills bytes 12 to 15.
void To128(const tBT_UUID* p, UINT8* out) {
  if (p->len == BTA_UUID_LEN_128) {
    std::memcpy(out, p->uu.uuid128, BTA_UUID_LEN_128);
    return;
  }
  std::memcpy(out, kBaseUuid, BTA_UUID_LEN_128);
  if (p->len == BTA_UUID_LEN_16) {
    out[12] = static_cast<UINT8>(p->uu.uuid16);
    out[13] = static_cast<UINT8>(p->uu.uuid16 >> 8);
  } else {
    const UINT32 v = p->uu.uuid32;
    out[12] = static_cast<UINT8>(v);
    out[13] = static_cast<UINT8>(v >> 8);
    out[14] = static_cast<UINT8>(v >> 16);
    out[15] = static_cast<UINT8>(v >> 24);
  }
}

// Stands for any peer: bta_gattc_mark_bg_conn files an interest given without an address under it,
// and bta_gattc_check_bg_conn lets such an entry match whatever device connects.
const BD_ADDR kDummyBda = {0, 0, 0, 0, 0, 0};

}  // namespace

// Clears the tables only on the way out of the disabled state. A repeated call leaves the control
// block alone, since the memset would wipe live registrations and lose the pointers to queued
// commands.
void bta_gattc_enable(void) {
  APPL_TRACE_DEBUG("bta_gattc_enable");
  if (bta_gattc_cb.state == BTA_GATTC_STATE_DISABLED) {
    std::memset(&bta_gattc_cb, 0, sizeof(bta_gattc_cb));
    bta_gattc_cb.state = BTA_GATTC_STATE_ENABLED;
  } else {
    APPL_TRACE_DEBUG("GATTC is arelady enabled");
  }
}

// With is_precise FALSE, a null or zero-length UUID on either side is a wildcard and gives TRUE;
// with it TRUE, a null pointer never matches. Two 16-bit UUIDs are compared directly and other
// pairings go through the 128-bit form, so the 16-bit 0x2902 equals its full Base UUID spelling.
BOOLEAN bta_gattc_uuid_compare(const tBT_UUID* p_src, const tBT_UUID* p_tar, BOOLEAN is_precise) {
  if (!is_precise && (p_src == nullptr || p_src->len == 0 || p_tar == nullptr || p_tar->len == 0)) return TRUE;
  if (p_src == nullptr || p_tar == nullptr) return FALSE;
  if (p_src->len == BTA_UUID_LEN_16 && p_tar->len == BTA_UUID_LEN_16) return p_src->uu.uuid16 == p_tar->uu.uuid16;
  UINT8 a[BTA_UUID_LEN_128], b[BTA_UUID_LEN_128];
  To128(p_src, a);
  To128(p_tar, b);
  return std::memcmp(a, b, BTA_UUID_LEN_128) == 0;
}

// The instance id tells apart entries that share a UUID, so both must agree. The UUID match is
// precise, so an empty UUID is no wildcard here or in the service and characteristic compares
// built on this.
BOOLEAN bta_gattc_id_equal(const tBTA_GATT_ID* p_a, const tBTA_GATT_ID* p_b) {
  return p_a->inst_id == p_b->inst_id && bta_gattc_uuid_compare(&p_a->uuid, &p_b->uuid, TRUE);
}

// A primary and a secondary service with the same UUID and instance count as different.
BOOLEAN bta_gattc_srvcid_compare(const tBTA_GATT_SRVC_ID* p_a, const tBTA_GATT_SRVC_ID* p_b) {
  return p_a->is_primary == p_b->is_primary && bta_gattc_id_equal(&p_a->id, &p_b->id);
}

// A characteristic is identified within its service, so the same characteristic id under two
// services does not match.
BOOLEAN bta_gattc_charid_compare(const tBTA_GATTC_CHAR_ID* p_a, const tBTA_GATTC_CHAR_ID* p_b) {
  return bta_gattc_srvcid_compare(&p_a->srvc_id, &p_b->srvc_id) && bta_gattc_id_equal(&p_a->char_id, &p_b->char_id);
}

// Copies only the union member that the length selects. The memset leaves the other bytes zero,
// and a source whose length is none of the three ends up with that length and a zero value.
void bta_gattc_cpygattid(tBTA_GATT_ID* p_des, const tBTA_GATT_ID* p_src) {
  std::memset(p_des, 0, sizeof(*p_des));
  p_des->inst_id = p_src->inst_id;
  p_des->uuid.len = p_src->uuid.len;
  if (p_src->uuid.len == BTA_UUID_LEN_16) {
    p_des->uuid.uu.uuid16 = p_src->uuid.uu.uuid16;
  } else if (p_src->uuid.len == BTA_UUID_LEN_128) {
    std::memcpy(p_des->uuid.uu.uuid128, p_src->uuid.uu.uuid128, BTA_UUID_LEN_128);
  } else if (p_src->uuid.len == BTA_UUID_LEN_32) {
    p_des->uuid.uu.uuid32 = p_src->uuid.uu.uuid32;
  }
}

// The cached attribute holds its UUID as raw bytes, least significant first: 0x00, 0x2A becomes
// the 16-bit 0x2A00. Any other length takes the branch that reads a full 16 bytes, so
// p_attr->p_uuid must then point at that many.
void bta_gattc_pack_attr_uuid(const tBTA_GATTC_CACHE_ATTR* p_attr, tBT_UUID* p_uuid) {
  std::memset(p_uuid, 0, sizeof(*p_uuid));
  p_uuid->len = p_attr->uuid_len;
  if (p_attr->uuid_len == BTA_UUID_LEN_16) {
    p_uuid->uu.uuid16 = static_cast<UINT16>(p_attr->p_uuid[0] | (p_attr->p_uuid[1] << 8));
  } else {
    std::memcpy(p_uuid->uu.uuid128, p_attr->p_uuid, BTA_UUID_LEN_128);
  }
}

// ----- Registrations --------------------------------------------------------------------------------

tBTA_GATTC_RCB* bta_gattc_cl_get_regcb(UINT8 client_if) {
  // The in_use test matters because a cleared entry has client_if 0 and would otherwise answer a
  // lookup for 0.
  for (tBTA_GATTC_RCB& r : bta_gattc_cb.cl_rcb)
    if (r.in_use && r.client_if == client_if) return &r;
  return nullptr;
}

UINT8 bta_gattc_num_reg_app(void) {
  UINT8 n = 0;
  for (const tBTA_GATTC_RCB& r : bta_gattc_cb.cl_rcb)
    if (r.in_use) ++n;
  return n;
}

// ----- Connection blocks ----------------------------------------------------------------------------

tBTA_GATTC_CLCB* bta_gattc_find_clcb_by_cif(UINT8 client_if, const BD_ADDR remote_bda, UINT8 transport) {
  // A block is keyed by application, peer and transport together, so one application can hold
  // separate blocks for the same peer over BR/EDR and LE. p_rcb is tested before client_if is read
  // through it.
  for (tBTA_GATTC_CLCB& c : bta_gattc_cb.clcb)
    if (c.in_use && c.p_rcb != nullptr && c.p_rcb->client_if == client_if && c.transport == transport &&
        bdaddr_cmp(c.bda, remote_bda) == 0)
      return &c;
  return nullptr;
}

tBTA_GATTC_CLCB* bta_gattc_find_clcb_by_conn_id(UINT16 conn_id) {
  for (tBTA_GATTC_CLCB& c : bta_gattc_cb.clcb)
    if (c.in_use && c.bta_conn_id == conn_id) return &c;
  return nullptr;
}

// Claims the first free block and ties it to its registration and server record, creating the
// server record when the peer has none. Null comes back when the table is full, the client is not
// registered or no server record can be had. Existing blocks are not looked for here;
// bta_gattc_find_alloc_clcb does that first.
tBTA_GATTC_CLCB* bta_gattc_clcb_alloc(UINT8 client_if, const BD_ADDR remote_bda, UINT8 transport) {
  for (int i = 0; i < BTA_GATTC_CLCB_MAX; ++i) {
    tBTA_GATTC_CLCB* p_clcb = &bta_gattc_cb.clcb[i];
    if (p_clcb->in_use) continue;
    APPL_TRACE_DEBUG("bta_gattc_clcb_alloc: found clcb[%d] available", i);
    p_clcb->in_use = TRUE;
    p_clcb->status = BTA_GATT_OK;
    p_clcb->transport = transport;
    bdaddr_copy(p_clcb->bda, remote_bda);
    p_clcb->p_rcb = bta_gattc_cl_get_regcb(client_if);
    p_clcb->p_srcb = bta_gattc_find_srcb(remote_bda);
    if (p_clcb->p_srcb == nullptr) p_clcb->p_srcb = bta_gattc_srcb_alloc(remote_bda);
    // The counts go up only when both pointers are set, which keeps them in step with
    // bta_gattc_clcb_dealloc: it takes one off each, and the server's count reaching 0 marks the
    // peer disconnected.
    if (p_clcb->p_rcb != nullptr && p_clcb->p_srcb != nullptr) {
      ++p_clcb->p_srcb->num_clcb;
      ++p_clcb->p_rcb->num_clcb;
      return p_clcb;
    }
    // Undoes the partial fill, so the block is free again; no count has been raised yet.
    std::memset(p_clcb, 0, sizeof(*p_clcb));
    return nullptr;
  }
  return nullptr;
}

tBTA_GATTC_CLCB* bta_gattc_find_alloc_clcb(UINT8 client_if, const BD_ADDR remote_bda, UINT8 transport) {
  tBTA_GATTC_CLCB* p_clcb = bta_gattc_find_clcb_by_cif(client_if, remote_bda, transport);
  if (p_clcb == nullptr) p_clcb = bta_gattc_clcb_alloc(client_if, remote_bda, transport);
  return p_clcb;
}

// Releases a block together with its queued command. When a server's last block goes, taking
// num_clcb from 1 to 0, the record is marked disconnected and idle but stays in use, so its cache
// remains until bta_gattc_srcb_alloc recycles it.
void bta_gattc_clcb_dealloc(tBTA_GATTC_CLCB* p_clcb) {
  if (p_clcb == nullptr) {
    APPL_TRACE_ERROR("bta_gattc_clcb_dealloc p_clcb=NULL");
    return;
  }
  tBTA_GATTC_SERV* p_srcb = p_clcb->p_srcb;
  if (p_srcb != nullptr && p_srcb->num_clcb > 0) --p_srcb->num_clcb;
  if (p_clcb->p_rcb != nullptr && p_clcb->p_rcb->num_clcb > 0) --p_clcb->p_rcb->num_clcb;
  if (p_srcb != nullptr && p_srcb->num_clcb == 0) {
    APPL_TRACE_DEBUG("Update srcb connection status");
    p_srcb->connected = FALSE;
    p_srcb->state = BTA_GATTC_SERV_IDLE;
    p_srcb->mtu = 0;
  }
  // The queued command belongs to the block and must be freed before the memset drops the pointer
  // to it.
  if (p_clcb->p_q_cmd != nullptr) GKI_freebuf(p_clcb->p_q_cmd);
  std::memset(p_clcb, 0, sizeof(*p_clcb));
}

// ----- Server records -------------------------------------------------------------------------------

tBTA_GATTC_SERV* bta_gattc_find_srcb(const BD_ADDR bda) {
  for (tBTA_GATTC_SERV& s : bta_gattc_cb.known_server)
    if (s.in_use && bdaddr_cmp(s.server_bda, bda) == 0) return &s;
  return nullptr;
}

// Unlike bta_gattc_find_srcb, this ignores in_use and goes by the address alone.
tBTA_GATTC_SERV* bta_gattc_find_srvr_cache(const BD_ADDR bda) {
  for (tBTA_GATTC_SERV& s : bta_gattc_cb.known_server)
    if (bdaddr_cmp(s.server_bda, bda) == 0) return &s;
  return nullptr;
}

// Takes the first free record, or else gives up a disconnected one. A connected record is never
// reused, so the result is null when all records are in use and connected.
tBTA_GATTC_SERV* bta_gattc_srcb_alloc(const BD_ADDR bda) {
  tBTA_GATTC_SERV* p_tcb = nullptr;
  tBTA_GATTC_SERV* p_recycle = nullptr;
  for (tBTA_GATTC_SERV& s : bta_gattc_cb.known_server) {
    if (!s.in_use) {
      p_tcb = &s;
      break;
    }
    // The scan goes on in the hope of a free record, and p_recycle ends as the last disconnected
    // one seen. With records 0 and 2 disconnected and none free, record 2 is reused.
    if (!s.connected) p_recycle = &s;
  }
  if (p_tcb == nullptr && p_recycle != nullptr) {
    // The reused record's cache is lost with it.
    bta_gattc_free_cache(p_recycle);
    p_tcb = p_recycle;
  }
  if (p_tcb == nullptr) return nullptr;
  // A reused record's cache has to be released before this point, because the memset overwrites
  // its bookkeeping. The queue is initialised afterwards for the same reason.
  std::memset(p_tcb, 0, sizeof(*p_tcb));
  GKI_init_queue(&p_tcb->cache_buffer);
  p_tcb->in_use = TRUE;
  bdaddr_copy(p_tcb->server_bda, bda);
  return p_tcb;
}

// ----- Blocks of the link messages ------------------------------------------------------------------

tBTA_GATTC_CLCB* bta_gattc_find_int_conn_clcb(tBTA_GATTC_DATA* p_msg) {
  const tBTA_GATTC_INT_CONN& m = p_msg->int_conn;
  // A link in the peripheral role is tracked even if this client turns out to have no interest in
  // it.
  if (m.role == BTA_GATTC_ROLE_PERIPHERAL) bta_gattc_conn_alloc(m.remote_bda);
  tBTA_GATTC_CLCB* p_clcb = bta_gattc_find_clcb_by_cif(m.client_if, m.remote_bda, m.transport);
  // With no block yet, one is made only for a client that marked this peer, or any peer, for the
  // link's role. Otherwise the result stays null.
  if (p_clcb == nullptr && bta_gattc_check_bg_conn(m.client_if, m.remote_bda, m.role))
    p_clcb = bta_gattc_clcb_alloc(m.client_if, m.remote_bda, m.transport);
  return p_clcb;
}

tBTA_GATTC_CLCB* bta_gattc_find_int_disconn_clcb(tBTA_GATTC_DATA* p_msg) {
  const tBTA_GATTC_INT_CONN& m = p_msg->int_conn;
  // Done whatever the role was; for a peer that is not tracked it changes nothing.
  bta_gattc_conn_dealloc(m.remote_bda);
  // layer_specific carries the connection id. The search by client, peer and transport then
  // catches a block that does not hold this id.
  tBTA_GATTC_CLCB* p_clcb = bta_gattc_find_clcb_by_conn_id(m.hdr.layer_specific);
  if (p_clcb == nullptr) p_clcb = bta_gattc_find_clcb_by_cif(m.client_if, m.remote_bda, m.transport);
  if (p_clcb == nullptr) APPL_TRACE_DEBUG(" disconnection ID: [%d] not used by BTA", m.hdr.layer_specific);
  return p_clcb;
}

// Holds at most one command per block. The block keeps p_data itself, not a copy, so after TRUE
// the message must stay allocated; bta_gattc_clcb_dealloc frees it if it is still queued. On FALSE
// the new command goes to bta_gattc_busy_cmpl and the one already held is untouched.
BOOLEAN bta_gattc_enqueue(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data) {
  if (p_clcb->p_q_cmd != nullptr) {
    APPL_TRACE_ERROR("already has a pending command!!");
    bta_gattc_busy_cmpl(p_clcb, p_data);
    return FALSE;
  }
  p_clcb->p_q_cmd = p_data;
  p_clcb->flags |= BTA_GATTC_CLCB_KEEP_MSG;
  return TRUE;
}

// ----- Background interest --------------------------------------------------------------------------

BOOLEAN bta_gattc_mark_bg_conn(UINT8 client_if, const BD_ADDR remote_bda_in, BOOLEAN add, BOOLEAN is_listen) {
  const UINT8* remote_bda = remote_bda_in != nullptr ? remote_bda_in : kDummyBda;
  // Client n owns bit n - 1, so client 3 gives 0x4. An id outside 1 to 32 gives an empty mask,
  // which avoids shifting beyond the word.
  const UINT32 bit = client_if >= 1 && client_if <= 32 ? (1u << (client_if - 1)) : 0;
  for (tBTA_GATTC_BG_TCK& t : bta_gattc_cb.bg_track) {
    if (!t.in_use || bdaddr_cmp(t.remote_bda, remote_bda) != 0) continue;
    UINT32* p_mask = is_listen ? &t.cif_adv_mask : &t.cif_mask;
    // Removal with client_if 0 clears the chosen mask for all clients, while a nonzero id drops
    // only its own bit.
    if (add) {
      *p_mask |= bit;
    } else if (client_if != 0) {
      *p_mask &= ~bit;
    } else {
      *p_mask = 0;
    }
    // An entry lives as long as either mask has a bit. If cif_mask is 0x4, cif_adv_mask is 0 and
    // client 3 is removed, the slot becomes free for another address.
    if (t.cif_mask == 0 && t.cif_adv_mask == 0) std::memset(&t, 0, sizeof(t));
    return TRUE;
  }
  if (!add) {
    APPL_TRACE_ERROR("Do not find the bg connection mask for the remote device");
    return FALSE;
  }
  // The whole table was searched for the address first, so an address gets one entry and its two
  // masks stay together.
  for (tBTA_GATTC_BG_TCK& t : bta_gattc_cb.bg_track) {
    if (t.in_use) continue;
    t.in_use = TRUE;
    bdaddr_copy(t.remote_bda, remote_bda);
    (is_listen ? t.cif_adv_mask : t.cif_mask) = bit;
    return TRUE;
  }
  APPL_TRACE_ERROR("no available space to mark the bg connection status");
  return FALSE;
}

BOOLEAN bta_gattc_check_bg_conn(UINT8 client_if, const BD_ADDR remote_bda, UINT8 role) {
  // Guards the shift below, which would be by -1 for client 0.
  if (client_if < 1 || client_if > 32) return FALSE;
  const UINT32 bit = 1u << (client_if - 1);
  for (const tBTA_GATTC_BG_TCK& t : bta_gattc_cb.bg_track) {
    if (!t.in_use) continue;
    if (bdaddr_cmp(t.remote_bda, remote_bda) != 0 && bdaddr_cmp(t.remote_bda, kDummyBda) != 0) continue;
    // The role picks the mask: connecting interest for central links, listening interest for
    // peripheral ones. A miss does not end the loop, because an entry for this peer and one for
    // any peer may both exist.
    if ((t.cif_mask & bit) && role == BTA_GATTC_ROLE_CENTRAL) return TRUE;
    if ((t.cif_adv_mask & bit) && role == BTA_GATTC_ROLE_PERIPHERAL) return TRUE;
  }
  return FALSE;
}

void bta_gattc_send_open_cback(tBTA_GATTC_RCB* p_clreg, tBTA_GATT_STATUS status, const BD_ADDR remote_bda,
                               UINT16 conn_id, UINT8 transport, UINT16 mtu) {
  if (p_clreg == nullptr || p_clreg->p_cback == nullptr) return;
  tBTA_GATTC cb_data;
  std::memset(&cb_data, 0, sizeof(cb_data));
  cb_data.open.status = status;
  cb_data.open.client_if = p_clreg->client_if;
  cb_data.open.conn_id = conn_id;
  cb_data.open.mtu = mtu;
  cb_data.open.transport = transport;
  bdaddr_copy(cb_data.open.remote_bda, remote_bda);
  (*p_clreg->p_cback)(BTA_GATTC_OPEN_EVT, &cb_data);
}

// ----- Tracked peripheral links ---------------------------------------------------------------------

tBTA_GATTC_CONN* bta_gattc_conn_find(const BD_ADDR remote_bda) {
  for (tBTA_GATTC_CONN& c : bta_gattc_cb.conn_track)
    if (c.in_use && bdaddr_cmp(c.remote_bda, remote_bda) == 0) return &c;
  return nullptr;
}

// Succeeds at once for a peer already tracked, so a link reported for several clients takes one
// entry and a single bta_gattc_conn_dealloc clears it. FALSE means the table is full.
BOOLEAN bta_gattc_conn_alloc(const BD_ADDR remote_bda) {
  if (bta_gattc_conn_find(remote_bda) != nullptr) return TRUE;
  for (tBTA_GATTC_CONN& c : bta_gattc_cb.conn_track) {
    if (c.in_use) continue;
    c.in_use = TRUE;
    bdaddr_copy(c.remote_bda, remote_bda);
    return TRUE;
  }
  return FALSE;
}

BOOLEAN bta_gattc_conn_dealloc(const BD_ADDR remote_bda) {
  tBTA_GATTC_CONN* p = bta_gattc_conn_find(remote_bda);
  if (p == nullptr) return FALSE;
  std::memset(p, 0, sizeof(*p));
  return TRUE;
}

// ----- Notification registrations -------------------------------------------------------------------

void bta_gattc_clear_notif_registration(UINT16 conn_id) {
  tGATT_IF gatt_if;
  BD_ADDR remote_bda;
  UINT8 transport;
  // This has to run while GATT still knows the connection: without the lookup neither the client
  // nor the peer can be found, and nothing is cleared.
  if (!GATT_GetConnectionInfor(conn_id, &gatt_if, remote_bda, &transport)) {
    APPL_TRACE_ERROR("can not clear indication/notif registration for unknown app");
    return;
  }
  APPL_TRACE_DEBUG("bta_gattc_clear_notif_registration: gatt_if=%d", gatt_if);
  tBTA_GATTC_RCB* p_clrcb = bta_gattc_cl_get_regcb(gatt_if);
  if (p_clrcb == nullptr) return;
  // Goes through the whole table, as a client may hold one registration per characteristic. Only
  // the address is compared, not the transport.
  for (tBTA_GATTC_NOTIF_REG& r : p_clrcb->notif_reg)
    if (r.in_use && bdaddr_cmp(r.remote_bda, remote_bda) == 0) std::memset(&r, 0, sizeof(r));
}

BOOLEAN bta_gattc_check_notif_registry(tBTA_GATTC_RCB* p_clreg, tBTA_GATTC_SERV* p_srcb,
                                       const tBTA_GATTC_NOTIFY* p_notify) {
  for (const tBTA_GATTC_NOTIF_REG& r : p_clreg->notif_reg) {
    if (r.in_use && bdaddr_cmp(r.remote_bda, p_srcb->server_bda) == 0 &&
        bta_gattc_charid_compare(&r.char_id, &p_notify->char_id)) {
      APPL_TRACE_DEBUG("Notification registered!");
      return TRUE;
    }
  }
  return FALSE;
}

tBTA_GATT_STATUS BTA_GATTC_RegisterForNotifications(UINT8 client_if, const BD_ADDR bda,
                                                    const tBTA_GATTC_CHAR_ID* p_char_id) {
  if (p_char_id == nullptr) {
    APPL_TRACE_ERROR("deregistration failed, unknow char id");
    return BTA_GATT_ILLEGAL_PARAMETER;
  }
  // Held until the function returns, so the duplicate scan and the fill below form one step.
  GkiStackLock lock;
  tBTA_GATTC_RCB* p_clreg = bta_gattc_cl_get_regcb(client_if);
  if (p_clreg == nullptr) {
    APPL_TRACE_ERROR("Client_if: %d Not Registered", client_if);
    return BTA_GATT_ILLEGAL_PARAMETER;
  }
  // The entire table is checked before a free slot is sought, because removals leave holes: with
  // slot 0 free and the match in slot 2, stopping at slot 0 would register the characteristic
  // twice.
  for (const tBTA_GATTC_NOTIF_REG& r : p_clreg->notif_reg) {
    if (r.in_use && bdaddr_cmp(r.remote_bda, bda) == 0 && bta_gattc_charid_compare(&r.char_id, p_char_id)) {
      APPL_TRACE_WARNING("notification already registered");
      return BTA_GATT_OK;
    }
  }
  for (tBTA_GATTC_NOTIF_REG& r : p_clreg->notif_reg) {
    if (r.in_use) continue;
    std::memset(&r, 0, sizeof(r));
    r.in_use = TRUE;
    bdaddr_copy(r.remote_bda, bda);
    r.char_id.srvc_id.is_primary = p_char_id->srvc_id.is_primary;
    // The ids are copied by value into the entry, so p_char_id need not outlive the call.
    bta_gattc_cpygattid(&r.char_id.srvc_id.id, &p_char_id->srvc_id.id);
    bta_gattc_cpygattid(&r.char_id.char_id, &p_char_id->char_id);
    return BTA_GATT_OK;
  }
  APPL_TRACE_ERROR("Max Notification Reached, registration failed.");
  return BTA_GATT_NO_RESOURCES;
}

tBTA_GATT_STATUS BTA_GATTC_DeregisterForNotifications(UINT8 client_if, const BD_ADDR bda,
                                                      const tBTA_GATTC_CHAR_ID* p_char_id) {
  if (p_char_id == nullptr) {
    APPL_TRACE_ERROR("deregistration failed, unknow char id");
    return BTA_GATT_ILLEGAL_PARAMETER;
  }
  GkiStackLock lock;
  tBTA_GATTC_RCB* p_clreg = bta_gattc_cl_get_regcb(client_if);
  if (p_clreg == nullptr) {
    APPL_TRACE_ERROR("Client_if: %d Not Registered", client_if);
    return BTA_GATT_ILLEGAL_PARAMETER;
  }
  // Registration refuses duplicates by the same comparison, so clearing one slot is enough.
  for (tBTA_GATTC_NOTIF_REG& r : p_clreg->notif_reg) {
    if (r.in_use && bdaddr_cmp(r.remote_bda, bda) == 0 && bta_gattc_charid_compare(&r.char_id, p_char_id)) {
      APPL_TRACE_DEBUG("Deregistered.");
      std::memset(&r, 0, sizeof(r));
      return BTA_GATT_OK;
    }
  }
  APPL_TRACE_ERROR("registration not found");
  return BTA_GATT_FAIL;
}
