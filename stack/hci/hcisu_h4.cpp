// The serial set runs in the HCI services task only: its receive state is the task's own.
#include "stack/hci/hcisu_h4.h"

#include <cstring>

#include "base/trace.h"
#include "stack/hci/hci_port.h"
#include "stack/hci/hci_seams.h"

namespace {

// Receive buffers as the set takes them.
struct tH4_RX_TYPE {
  UINT8 type;
  UINT8 pool;        // GKI pool, or
  UINT16 buf_size;   // when not 0, a buffer of this size
  UINT8 hdr_len;
  UINT16 event;
  UINT16 fixed_len;  // payload of a packet without a length field
};
// Each hdr_len must fit kMaxHdr, because received header bytes are stored without a further bounds
// check. An entry with hdr_len 0 goes straight to its body of fixed_len bytes.
constexpr tH4_RX_TYPE kH4Types[] = {
    {HCIT_TYPE_ACL_DATA, 3, 0, HCI_ACL_HDR_LEN, BT_EVT_TO_BTU_HCI_ACL, 0},
    {HCIT_TYPE_SCO_DATA, 6, 0, HCI_SCO_HDR_LEN, BT_EVT_TO_BTU_HCI_SCO, 0},
    {HCIT_TYPE_EVENT, 2, 0, 2, BT_EVT_TO_BTU_HCI_EVT, 0},
    // Diagnostics: a fixed 63-byte body, read and freed.
    {HCIT_TYPE_LM_DIAG, 0, 71, 0, BT_EVT_TO_BTU_HCI_EVT, 63},
};
constexpr UINT8 kMaxHdr = 4;

// A packet goes from type to header to payload and back to type. Skip takes the place of payload
// when there is no buffer, so the body is still consumed and the next type byte is found.
enum tH4_RX_STATE : UINT8 { H4_RX_TYPE, H4_RX_HDR, H4_RX_PAYLOAD, H4_RX_SKIP };

// The receive fields outlive a single event: a packet that arrives in pieces is continued from
// them at the next wake-up.
struct tHCISU_H4_CB {
  UINT8 dest_task = HCIT_BTU_TASK;
  UINT8 notify_task = HCISU_TASK;
  UINT16 rx_event = HCISU_RX_EVT;
  bool open = false;
  tUSERIAL_PORT port = USERIAL_HCI_PORT;
  UINT16 flags = 0;

  tH4_RX_STATE state = H4_RX_TYPE;
  // Set by StartPacket and still valid in Deliver, since PacketDone does not clear it.
  const tH4_RX_TYPE* p_type = nullptr;
  UINT8 hdr[kMaxHdr] = {};
  UINT8 hdr_got = 0;
  UINT16 remaining = 0;
  // Null during the header when allocation failed, and null throughout skip; never null in the
  // payload state.
  BT_HDR* p_buf = nullptr;
};
tHCISU_H4_CB h4_cb;
tHCISU_H4_READ_FN g_read = USERIAL_Read;

UINT16 Read(UINT8* p_data, UINT16 count) { return g_read(h4_cb.port, p_data, count); }

bool Traces(UINT8 level) { return hcit_trace_level.load() >= level; }
// Packet bytes start right behind the BT_HDR; offset and len count from there.
UINT8* BufData(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1); }

void H4Init(UINT8 dest_task, UINT8 notify_task, UINT16 rx_event) {
  h4_cb.dest_task = dest_task;
  h4_cb.notify_task = notify_task;
  h4_cb.rx_event = rx_event;
  h4_cb.open = false;
}

// Runs on the USERIAL port's reader thread: only wakes the HCI task.
void H4UserialCback(tUSERIAL_PORT /*port*/, UINT8 event, tUSERIAL_EVT_DATA* /*p_data*/) {
  if (event == USERIAL_RX_READY_EVT) GKI_send_event(h4_cb.notify_task, h4_cb.rx_event);
}

void H4Open(void* p_cfg) {
  const auto* cfg = static_cast<const tHCISU_H4_CFG*>(p_cfg);
  // Without a configuration the set stays closed: H4HandleEvent reads nothing and H4Send frees
  // what it gets.
  if (cfg == nullptr) return;
  h4_cb.port = cfg->port;
  h4_cb.flags = cfg->flags;
  h4_cb.open = true;
  h4_cb.state = H4_RX_TYPE;
  const tUSERIAL_OPEN_CFG open_cfg = {cfg->fmt, cfg->baud,
                                      static_cast<UINT16>((cfg->flags & HCISU_H4_FLAG_FLOW_CONTROL)
                                                              ? USERIAL_FC_HW
                                                              : USERIAL_FC_NONE),
                                      0};
  USERIAL_Open(cfg->port, &open_cfg, H4UserialCback);
}

// Takes ownership of a complete packet and passes it to the destination task, except for
// diagnostics, which are freed. Traces come before GKI_send_msg, because from then on the buffer
// belongs to the receiver.
void Deliver(BT_HDR* p_buf) {
  switch (h4_cb.p_type->type) {
    case HCIT_TYPE_ACL_DATA:
      // L2CAP sees the whole packet: it may keep it for reassembly, or drop it.
      p_buf = hcit_link_chk_whole_pkt(p_buf);
      if (p_buf == nullptr) return;
      hcit_disp_hci_acl(p_buf, TRUE);
      break;
    case HCIT_TYPE_EVENT: hcit_disp_hci_evt(p_buf); break;
    case HCIT_TYPE_SCO_DATA: hcit_disp_hci_sco(p_buf, TRUE); break;
    default:
      GKI_freebuf(p_buf);
      return;
  }
  GKI_send_msg(h4_cb.dest_task, HCIT_BTU_MBOX, p_buf);
}

// The header is in: its last byte (and for ACL the one before it) gives the payload length.
void HeaderDone() {
  const tH4_RX_TYPE* t = h4_cb.p_type;
  // ACL carries a 16-bit length, low byte first: bytes 0x1B 0x00 give 27 and 0x00 0x01 give 256.
  // The other headers end in a one-byte length.
  h4_cb.remaining = t->hdr_len == HCI_ACL_HDR_LEN
                        ? static_cast<UINT16>(h4_cb.hdr[2] | (h4_cb.hdr[3] << 8))
                        : h4_cb.hdr[t->hdr_len - 1];
  if (h4_cb.p_buf != nullptr) {
    // The buffer must hold BT_HDR, packet header and payload together. A packet that is too long
    // loses its buffer but not its length, so exactly its bytes are skipped and framing stays in
    // step.
    if (GKI_get_buf_size(h4_cb.p_buf) < static_cast<UINT32>(h4_cb.remaining) + t->hdr_len + BT_HDR_SIZE) {
      GKI_freebuf(h4_cb.p_buf);
      h4_cb.p_buf = nullptr;
      if (Traces(BT_TRACE_LEVEL_ERROR)) {
        TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "HCIS: Invalid length for incoming HCI message.");
      }
    } else {
      // The header becomes the start of the packet, and len then marks where the payload is
      // appended.
      std::memcpy(BufData(h4_cb.p_buf), h4_cb.hdr, t->hdr_len);
      h4_cb.p_buf->len = t->hdr_len;
    }
  }
  h4_cb.state = h4_cb.p_buf != nullptr ? H4_RX_PAYLOAD : H4_RX_SKIP;
}

void PacketDone() {
  BT_HDR* p_buf = h4_cb.p_buf;
  // Cleared before delivery, because Deliver gives the buffer away and hcisu_h4_reset would
  // otherwise free it again.
  h4_cb.p_buf = nullptr;
  h4_cb.state = H4_RX_TYPE;
  if (p_buf != nullptr) Deliver(p_buf);
}

void StartPacket(UINT8 type) {
  const tH4_RX_TYPE* t = nullptr;
  for (const tH4_RX_TYPE& e : kH4Types) {
    if (e.type == type) t = &e;
  }
  // Only this byte is dropped. The state stays H4_RX_TYPE, so the next byte is tried as a type.
  if (t == nullptr) {
    if (Traces(BT_TRACE_LEVEL_ERROR)) {
      TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "[hcis] Unknown HCI message type drop this byte 0x%x", type);
    }
    return;
  }
  h4_cb.p_type = t;
  h4_cb.hdr_got = 0;
  h4_cb.p_buf = static_cast<BT_HDR*>(t->buf_size != 0 ? GKI_getbuf(t->buf_size) : GKI_getpoolbuf(t->pool));
  // Not the end of the packet: its header is still read, because only the header tells how many
  // bytes to skip.
  if (h4_cb.p_buf == nullptr) {
    if (Traces(BT_TRACE_LEVEL_ERROR)) {
      TraceMsgSys(TRACE_TYPE_HCIT_ERROR, type == HCIT_TYPE_LM_DIAG
                                             ? "HCIS: Unable to allocate buffer for incoming DIAG message."
                                             : "HCIS: Unable to allocate buffer for incoming HCI message.");
    }
  } else {
    h4_cb.p_buf->event = t->event;
    h4_cb.p_buf->offset = 0;
    h4_cb.p_buf->len = 0;
    h4_cb.p_buf->layer_specific = 0;
  }
  if (t->hdr_len == 0) {
    h4_cb.remaining = t->fixed_len;
    h4_cb.state = h4_cb.p_buf != nullptr ? H4_RX_PAYLOAD : H4_RX_SKIP;
  } else {
    h4_cb.state = H4_RX_HDR;
  }
}

// Reads what the port holds and frames it; the number of bytes consumed.
UINT32 H4Receive() {
  UINT32 consumed = 0;
  // Leaves only when a read returns nothing; the position within the packet stays in h4_cb.
  for (;;) {
    // Must come before reading. A packet with an empty body would otherwise ask for 0 bytes, get 0
    // and return without being delivered.
    if ((h4_cb.state == H4_RX_PAYLOAD || h4_cb.state == H4_RX_SKIP) && h4_cb.remaining == 0) {
      PacketDone();
      continue;
    }
    switch (h4_cb.state) {
      case H4_RX_TYPE:
      case H4_RX_HDR: {
        UINT8 b = 0;
        if (Read(&b, 1) != 1) return consumed;
        ++consumed;
        if (h4_cb.state == H4_RX_TYPE) {
          StartPacket(b);
        } else {
          h4_cb.hdr[h4_cb.hdr_got++] = b;
          if (h4_cb.hdr_got == h4_cb.p_type->hdr_len) HeaderDone();
        }
        break;
      }
      case H4_RX_PAYLOAD: {
        BT_HDR* p_buf = h4_cb.p_buf;
        // A read may return less than asked. With a 4-byte header and 27 bytes to come, a read of
        // 10 leaves len at 14 and remaining at 17.
        const UINT16 n = Read(BufData(p_buf) + p_buf->offset + p_buf->len, h4_cb.remaining);
        if (n == 0) return consumed;
        consumed += n;
        p_buf->len = static_cast<UINT16>(p_buf->len + n);
        h4_cb.remaining = static_cast<UINT16>(h4_cb.remaining - n);
        break;
      }
      case H4_RX_SKIP: {
        UINT8 scratch[64];
        // Skips in pieces of up to 64 bytes: a body of 150 takes 64, 64 and 22 when the port has
        // them ready.
        const UINT16 want = h4_cb.remaining < sizeof scratch ? h4_cb.remaining : sizeof scratch;
        const UINT16 n = Read(scratch, want);
        if (n == 0) return consumed;
        consumed += n;
        h4_cb.remaining = static_cast<UINT16>(h4_cb.remaining - n);
        break;
      }
    }
  }
}

UINT32 H4HandleEvent(UINT16 /*events*/) {
  if (!h4_cb.open) return 0;
  // Discard mode empties the port without framing and returns the number of bytes dropped.
  if (h4_cb.flags & HCISU_H4_FLAG_DISCARD) {
    UINT32 dropped = 0;
    UINT8 b = 0;
    while (Read(&b, 1) == 1) ++dropped;
    return dropped;
  }
  return H4Receive();
}

UINT8 H4TypeOf(UINT16 kind) {
  switch (kind) {
    case BT_EVT_TO_LM_HCI_CMD: return HCIT_TYPE_COMMAND;
    case BT_EVT_TO_LM_HCI_ACL: return HCIT_TYPE_ACL_DATA;
    case BT_EVT_TO_LM_HCI_SCO: return HCIT_TYPE_SCO_DATA;
    case HCIT_EVT_LM_DIAG: return HCIT_TYPE_LM_DIAG;
    default: return 0;
  }
}

// One packet or fragment with its type byte in front, in one write when there is room before it.
void WriteH4(UINT8 type, BT_HDR* p_buf, UINT16 count) {
  UINT8* p = BufData(p_buf) + p_buf->offset;
  if (p_buf->offset >= 1) {
    // Overwrites the byte in front of the packet. For a following fragment that is payload already
    // written, so nothing still needed is lost.
    p[-1] = type;
    USERIAL_Write(h4_cb.port, p - 1, static_cast<UINT16>(count + 1));
  } else {
    USERIAL_Write(h4_cb.port, &type, 1);
    USERIAL_Write(h4_cb.port, p, count);
  }
}

// Takes ownership of the buffer. It is freed after the last write or on refusal, or goes back to
// the destination task when the fragment quota runs out first. ACL packets above the controller's
// limit are split in place, without a second buffer.
void H4Send(BT_HDR* p_buf) {
  const UINT16 kind = p_buf->event & HCIT_EVT_KIND_MASK;
  const UINT8 type = H4TypeOf(kind);
  if (!h4_cb.open || (h4_cb.flags & HCISU_H4_FLAG_DISCARD) || type == 0) {
    GKI_freebuf(p_buf);
    return;
  }
  if (type == HCIT_TYPE_ACL_DATA) {
    // Limits include the ACL header, and LE has its own.
    const UINT16 limit = (p_buf->event & HCIT_EVT_CTRL_ID_MASK) == HCIT_CTRL_ID_LE ? hcit_ble_acl_pkt_size()
                                                                                   : hcit_acl_pkt_size();
    // A limit without room for payload would make the step below 0, and the loop would never end.
    if (limit <= HCI_ACL_HDR_LEN) {
      if (Traces(BT_TRACE_LEVEL_ERROR)) {
        TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "HCIS: packet limit %u too small, packet dropped", limit);
      }
      GKI_freebuf(p_buf);
      return;
    }
    const UINT16 payload = static_cast<UINT16>(limit - HCI_ACL_HDR_LEN);
    if (p_buf->len > limit) {
      UINT8* p = BufData(p_buf) + p_buf->offset;
      const UINT8 handle_low = p[0];
      // Following fragments: packet boundary "continuing".
      const UINT8 handle_high = static_cast<UINT8>((p[1] & 0xCF) | 0x10);
      // With a limit of 27 the step is 23. A packet of 64 bytes, 4 header and 60 data, writes 27
      // and leaves len 41, writes 27 and leaves len 18, and the final write sends those 18: 23 +
      // 23 + 14 data bytes.
      while (p_buf->len > limit) {
        WriteH4(type, p_buf, limit);
        // Advances by the payload only, so the next header lands on the last four bytes just
        // written, directly in front of the unsent data.
        p_buf->offset = static_cast<UINT16>(p_buf->offset + payload);
        p_buf->len = static_cast<UINT16>(p_buf->len - payload);
        p = BufData(p_buf) + p_buf->offset;
        const UINT16 frag_len = static_cast<UINT16>(p_buf->len > limit ? payload : p_buf->len - HCI_ACL_HDR_LEN);
        p[0] = handle_low;
        p[1] = handle_high;
        p[2] = static_cast<UINT8>(frag_len);
        p[3] = static_cast<UINT8>(frag_len >> 8);
        // A non-zero layer_specific is the number of fragments that may still go out; 0 means no
        // quota. When it runs out, the rest returns to the destination task with offset, len and
        // header already set for the next fragment.
        if (p_buf->layer_specific != 0 && --p_buf->layer_specific == 0) {
          p_buf->event = HCIT_EVT_L2C_SEG_XMIT;
          GKI_send_msg(h4_cb.dest_task, HCIT_BTU_MBOX, p_buf);
          return;
        }
      }
    }
  }
  WriteH4(type, p_buf, p_buf->len);
  GKI_freebuf(p_buf);
}

}  // namespace

const tHCISU_IF hcisu_h4_if = {H4Init, H4Open, nullptr, H4Send, H4HandleEvent};

void hcisu_h4_reset(void) {
  // A half-received packet still owns its buffer, so it is freed before the block is overwritten.
  // The reader function is kept.
  if (h4_cb.p_buf != nullptr) GKI_freebuf(h4_cb.p_buf);
  h4_cb = tHCISU_H4_CB{};
}

void hcisu_h4_set_reader(tHCISU_H4_READ_FN read_fn) { g_read = read_fn != nullptr ? read_fn : USERIAL_Read; }
