#include "stack/hci/hci_port.h"

#include <cstdio>

#include "base/trace.h"
#include "os/sync.h"
#include "os/thread.h"
#include "stack/hci/hci_seams.h"

std::atomic<UINT8> hcit_trace_level{BT_TRACE_LEVEL_DEBUG};

namespace {

UINT8* BufData(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1); }

// Room for payload behind the BT_HDR of a GKI buffer.
UINT16 BufCapacity(BT_HDR* p_buf) {
  const UINT16 size = GKI_get_buf_size(p_buf);
  return size > BT_HDR_SIZE ? static_cast<UINT16>(size - BT_HDR_SIZE) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// HCIPort

HCIPort::HCIPort() = default;

HCIPort::~HCIPort() {
  // A derived port closes itself in its own destructor; this only catches threads left behind.
  JoinThreads();
}

bool HCIPort::Open() { return OpenDevice() && StartThreads(); }

bool HCIPort::StartThreads() {
  if (!IsOpen()) return false;
  for (int slot = 0; slot < kNumIoThreads; ++slot) {
    if (!thread_procs_[slot] || threads_[slot].joinable()) continue;
    // Readers and the SCO deliverer run highest; the ACL and event deliverers just above normal.
    const os::ThreadPriority priority =
        slot == 1 || slot == 3 ? os::ThreadPriority::kAboveNormal : os::ThreadPriority::kHighest;
    threads_[slot] = std::thread([proc = thread_procs_[slot], priority] {
      os::SetCurrentThreadPriority(priority);
      proc();
    });
  }
  return true;
}

void HCIPort::SetThreadProc(int slot, std::function<void()> proc) {
  if (slot >= 0 && slot < kNumIoThreads) thread_procs_[slot] = std::move(proc);
}

void HCIPort::JoinThreads() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

bool HCIPort::Close() {
  StopIo();
  JoinThreads();
  CloseDevice();
  return true;
}

void HCIPort::SendToStack(BT_HDR* p_buf) { GKI_send_msg(dest_task_, HCIT_BTU_MBOX, p_buf); }

void HCIPort::GetTxStart(BT_HDR* p_buf, UINT8** pp_start, UINT16* p_count, UINT32 code) {
  *pp_start = BufData(p_buf) + p_buf->offset;
}

bool HCIPort::WriteCode(UINT16 kind, UINT32* p_code) const {
  switch (kind) {
    case BT_EVT_TO_LM_HCI_CMD: *p_code = write_codes_.cmd; return true;
    case BT_EVT_TO_LM_HCI_ACL: *p_code = write_codes_.acl; return true;
    case BT_EVT_TO_LM_HCI_SCO: *p_code = write_codes_.sco; return true;
    case BT_EVT_TO_BTU_HCI_EVT: *p_code = write_codes_.evt; return true;
    case HCIT_EVT_LM_DIAG:
      *p_code = write_codes_.lm_diag;
      return write_codes_.has_lm_diag;
    default: return false;
  }
}

// Runs in the HCI services task. ACL larger than the controller's packet size leaves in fragments:
// the first with the header L2CAP built, the others with packet boundary 01 and their own length.
// A non-zero layer-specific word counts the fragments the controller has room for; when it runs
// out, the rest goes back to the BTU task as 0x1900 and L2CAP sends it later.
void HCIPort::Send(BT_HDR* p_buf) {
  if (!IsOpen()) {
    GKI_freebuf(p_buf);
    return;
  }
  const UINT16 kind = p_buf->event & HCIT_EVT_KIND_MASK;
  UINT32 code = 0;
  if (!WriteCode(kind, &code)) {
    if (hcit_trace_level >= BT_TRACE_LEVEL_ERROR) {
      TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "HCIPort: no write for event 0x%04x", p_buf->event);
    }
    GKI_freebuf(p_buf);
    return;
  }

  UINT16 hdr_len = HCI_ACL_HDR_LEN;
  UINT32 limit = 0xFFFFFFFFu;  // no fragmentation
  bool fragment = false;
  // No transfer size known, or one above what a header can say: fragments of the largest size.
  const UINT16 link_sco_size = sco_frag_size_.load();
  const UINT16 sco_size =
      (link_sco_size == 0 || link_sco_size > HCIT_MAX_SCO_FRAG_SIZE) ? HCIT_MAX_SCO_FRAG_SIZE : link_sco_size;
  if (kind == BT_EVT_TO_LM_HCI_ACL && acl_frag_enabled_) {
    limit = ((p_buf->event & HCIT_EVT_CTRL_ID_MASK) == HCIT_CTRL_ID_LE) ? hcit_ble_acl_pkt_size()
                                                                        : hcit_acl_pkt_size();
    fragment = true;
  } else if (kind == BT_EVT_TO_LM_HCI_SCO) {
    if (link_sco_size != 0 && p_buf->len >= HCI_SCO_HDR_LEN && (p_buf->len - HCI_SCO_HDR_LEN) % sco_size != 0 &&
        hcit_trace_level >= BT_TRACE_LEVEL_WARNING) {
      TraceMsgSys(TRACE_TYPE_HCIT_DEBUG, "tx size not multiple of frag size : %d",
                  p_buf->len - HCI_SCO_HDR_LEN);
    }
    hdr_len = HCI_SCO_HDR_LEN;
    limit = static_cast<UINT32>(sco_size) + HCI_SCO_HDR_LEN;
    fragment = true;
  }
  // A limit that leaves no payload per fragment would never make progress.
  if (fragment && limit <= hdr_len) {
    if (hcit_trace_level >= BT_TRACE_LEVEL_ERROR) {
      TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "HCIPort: packet limit %u too small, packet dropped",
                  static_cast<unsigned>(limit));
    }
    GKI_freebuf(p_buf);
    return;
  }
  const UINT16 payload = static_cast<UINT16>(limit - hdr_len);

  std::lock_guard<os::Mutex> lock(send_mutex_);
  UINT8* p = BufData(p_buf) + p_buf->offset;
  UINT16 cont_handle = 0;
  if (fragment && p_buf->len > limit) {
    const UINT16 handle = static_cast<UINT16>(p[0] | (p[1] << 8));
    if (kind == BT_EVT_TO_LM_HCI_ACL) {
      cont_handle = HCIT_ACL_CONT_HANDLE(handle);
    } else {
      cont_handle = handle;
      p[2] = static_cast<UINT8>(sco_size);
    }
  }

  UINT8* p_start = nullptr;
  UINT16 count = 0;
  while (fragment && p_buf->len > limit) {
    count = static_cast<UINT16>(limit);
    GetTxStart(p_buf, &p_start, &count, code);
    WriteDevice(code, p_start, count);

    p_buf->offset = static_cast<UINT16>(p_buf->offset + payload);
    p_buf->len = static_cast<UINT16>(p_buf->len - payload);
    // The next header overwrites the tail of the fragment just written.
    p = BufData(p_buf) + p_buf->offset;
    const UINT16 frag_len = p_buf->len > limit ? payload : static_cast<UINT16>(p_buf->len - hdr_len);
    p[0] = static_cast<UINT8>(cont_handle);
    p[1] = static_cast<UINT8>(cont_handle >> 8);
    if (hdr_len == HCI_SCO_HDR_LEN) {
      p[2] = static_cast<UINT8>(frag_len);
    } else {
      p[2] = static_cast<UINT8>(frag_len);
      p[3] = static_cast<UINT8>(frag_len >> 8);
    }
    if (p_buf->layer_specific != 0 && --p_buf->layer_specific == 0) {
      p_buf->event = HCIT_EVT_L2C_SEG_XMIT;
      SendToStack(p_buf);
      return;
    }
  }
  count = p_buf->len;
  GetTxStart(p_buf, &p_start, &count, code);
  WriteDevice(code, p_start, count);
  GKI_freebuf(p_buf);
}

// ---------------------------------------------------------------------------------------------
// HCI_RxSM

namespace {

struct tHCIT_RX_TYPE {
  UINT8 type;
  UINT8 pool;        // GKI pool of the receive buffer
  UINT16 buf_size;   // or, when not 0, a buffer of this size from any public pool
  UINT16 event;
  UINT8 next_state;
  UINT16 fixed_len;  // payload length of packets without a length field
  int err_code;
  const char* no_buf_text;
};

const tHCIT_RX_TYPE kRxTypes[] = {
    {HCIT_TYPE_COMMAND, 2, 0, BT_EVT_TO_LM_HCI_CMD, HCI_RxSM::RX_HDR_FIRST, 0, 1,
     "no rx buf - HCIT_TYPE_COMMAND"},
    {HCIT_TYPE_ACL_DATA, 3, 0, BT_EVT_TO_BTU_HCI_ACL, HCI_RxSM::RX_HANDLE_LOW, 0, 2,
     "no rx buf - HCIT_TYPE_ACL_DATA"},
    {HCIT_TYPE_SCO_DATA, 3, 0, BT_EVT_TO_BTU_HCI_SCO, HCI_RxSM::RX_HANDLE_LOW, 0, 3,
     "no rx buf - HCIT_TYPE_SCO_DATA"},
    {HCIT_TYPE_EVENT, 2, 0, BT_EVT_TO_BTU_HCI_EVT, HCI_RxSM::RX_HDR_FIRST, 0, 4,
     "no rx buf - HCIT_TYPE_EVENT"},
    // Diagnostic packets have a fixed 63-byte body and no header.
    {HCIT_TYPE_LM_DIAG, 0, 71, BT_EVT_TO_BTU_HCI_EVT, HCI_RxSM::RX_PAYLOAD, 63, 4,
     "no rx buf - HCIT_TYPE_LM_DIAG"},
};

// Room kept in front of SCO packets that are played on the wave devices.
constexpr UINT16 HCIT_WAVE_HDR_ROOM = 32;
constexpr size_t HCIT_RX_ERROR_MAX_CHARS = 1000;

}  // namespace

const HCI_RxSM::RxAction HCI_RxSM::kRxActions[RX_NUM_STATES] = {
    /* RX_TYPE */ [](HCI_RxSM* sm, UINT8 b) { sm->RxType(b); },
    /* RX_HDR_FIRST */ [](HCI_RxSM* sm, UINT8 b) { sm->RxHdrFirst(b); },
    /* RX_OPCODE_HIGH */ [](HCI_RxSM* sm, UINT8 b) { sm->RxOpcodeHigh(b); },
    /* RX_HANDLE_LOW */ [](HCI_RxSM* sm, UINT8 b) { sm->RxHandleLow(b); },
    /* RX_HANDLE_HIGH */ [](HCI_RxSM* sm, UINT8 b) { sm->RxHandleHigh(b); },
    /* RX_LEN */ [](HCI_RxSM* sm, UINT8 b) { sm->RxLen(b); },
    /* RX_LEN_HIGH */ [](HCI_RxSM* sm, UINT8 b) { sm->RxLenHigh(b); },
    /* RX_PAYLOAD */ [](HCI_RxSM* sm, UINT8 b) { sm->RxPayload(b); },
    /* RX_SKIP */ [](HCI_RxSM* sm, UINT8 b) { sm->RxSkip(b); },
};

HCI_RxSM::HCI_RxSM() { dest_task_ = HCIT_BTU_TASK; }

HCI_RxSM::~HCI_RxSM() {
  if (p_cur_ != nullptr) GKI_freebuf(p_cur_);
}

void HCI_RxSM::HCIRxStateMachine(UINT8 b) {
  if (rx_state_ < RX_NUM_STATES) kRxActions[rx_state_](this, b);
}

void HCI_RxSM::RxType(UINT8 b) {
  const tHCIT_RX_TYPE* t = nullptr;
  for (const tHCIT_RX_TYPE& entry : kRxTypes) {
    if (entry.type == b) t = &entry;
  }
  if (t == nullptr) return;  // not a packet start: skipped

  pkt_type_ = b;
  remaining_ = t->fixed_len;
  rx_state_ = t->next_state;
  p_cur_ = static_cast<BT_HDR*>(t->buf_size != 0 ? GKI_getbuf(t->buf_size) : GKI_getpoolbuf(t->pool));
  if (p_cur_ == nullptr) {
    RxError(t->err_code, "%s", t->no_buf_text);
    if (b == HCIT_TYPE_LM_DIAG) rx_state_ = RX_SKIP;
    return;
  }
  p_cur_->event = t->event;
  p_cur_->len = 0;
  p_cur_->offset = (b == HCIT_TYPE_SCO_DATA && sco_route_ == HCIT_SCO_ROUTE_WAVE) ? HCIT_WAVE_HDR_ROOM : 0;
  p_cur_->layer_specific = 0;
}

void HCI_RxSM::RxHdrFirst(UINT8 b) {
  Store(b);
  rx_state_ = (pkt_type_ == HCIT_TYPE_COMMAND) ? RX_OPCODE_HIGH : RX_LEN;
}

void HCI_RxSM::RxOpcodeHigh(UINT8 b) {
  Store(b);
  rx_state_ = RX_LEN;
}

void HCI_RxSM::RxHandleLow(UINT8 b) {
  Store(b);
  rx_state_ = RX_HANDLE_HIGH;
}

void HCI_RxSM::RxHandleHigh(UINT8 b) {
  Store(b);
  rx_state_ = RX_LEN;
}

void HCI_RxSM::RxLen(UINT8 b) {
  remaining_ = b;
  Store(b);
  CheckLength();
  if (pkt_type_ == HCIT_TYPE_ACL_DATA) {
    rx_state_ = RX_LEN_HIGH;
  } else {
    EndOfHeader();
  }
}

void HCI_RxSM::RxLenHigh(UINT8 b) {
  remaining_ = static_cast<UINT16>(remaining_ + b * 256);
  Store(b);
  CheckLength();
  EndOfHeader();
}

void HCI_RxSM::RxPayload(UINT8 b) {
  if (p_cur_ == nullptr) {
    RxSkip(b);
    return;
  }
  Store(b);
  --remaining_;
  if (remaining_ != 0) {
    if (p_cur_ == nullptr) rx_state_ = RX_SKIP;
    return;
  }
  if (p_cur_ == nullptr) {
    rx_state_ = RX_TYPE;
  } else {
    SendDataToApp();
  }
}

void HCI_RxSM::RxSkip(UINT8 b) {
  if (remaining_ > 0) --remaining_;
  rx_state_ = remaining_ == 0 ? RX_TYPE : RX_SKIP;
}

void HCI_RxSM::Store(UINT8 b) {
  if (p_cur_ == nullptr) return;
  if (p_cur_->offset + p_cur_->len >= BufCapacity(p_cur_)) {
    RxError(6, "received bad length: %d  type: %d", remaining_, pkt_type_);
    return;
  }
  BufData(p_cur_)[p_cur_->offset + p_cur_->len] = b;
  ++p_cur_->len;
}

void HCI_RxSM::CheckLength() {
  if (p_cur_ != nullptr && p_cur_->offset + p_cur_->len + remaining_ > BufCapacity(p_cur_)) {
    RxError(6, "received bad length: %d  type: %d", remaining_, pkt_type_);
  }
}

void HCI_RxSM::EndOfHeader() {
  if (remaining_ == 0) {
    if (p_cur_ != nullptr) {
      SendDataToApp();
    } else {
      rx_state_ = RX_TYPE;
    }
  } else {
    rx_state_ = p_cur_ != nullptr ? RX_PAYLOAD : RX_SKIP;
  }
}

void HCI_RxSM::RxError(int code, const char* format, ...) {
  char text[HCIT_RX_ERROR_MAX_CHARS + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  last_error_ = text;
  if (hcit_trace_level >= BT_TRACE_LEVEL_ERROR) {
    TraceMsgSys(TRACE_TYPE_HCIT_ERROR, "HCI rx error %d: %s", code, text);
  }
  if (p_cur_ != nullptr) {
    GKI_freebuf(p_cur_);
    p_cur_ = nullptr;
  }
  error_seen_ = 1;
}

void HCI_RxSM::SendDataToApp() {
  rx_state_ = RX_TYPE;
  BT_HDR* p_buf = p_cur_;
  p_cur_ = nullptr;
  switch (pkt_type_) {
    case HCIT_TYPE_COMMAND:
      hcit_disp_hci_cmd(p_buf);
      p_buf->event = BT_EVT_TO_LM_HCI_CMD;
      SendToStack(p_buf);
      break;
    case HCIT_TYPE_ACL_DATA:
      // L2CAP looks at the whole packet, its header giving the length it holds: it may keep it
      // for reassembly, or drop it.
      p_buf = hcit_link_chk_whole_pkt(p_buf);
      if (p_buf == nullptr) break;
      hcit_disp_hci_acl(p_buf, TRUE);
      p_buf->event = BT_EVT_TO_BTU_HCI_ACL;
      SendToStack(p_buf);
      break;
    case HCIT_TYPE_EVENT:
      hcit_disp_hci_evt(p_buf);
      p_buf->event = BT_EVT_TO_BTU_HCI_EVT;
      SendToStack(p_buf);
      break;
    case HCIT_TYPE_SCO_DATA:
      if (sco_route_ == HCIT_SCO_ROUTE_STACK) {
        p_buf->event = BT_EVT_TO_BTU_HCI_SCO;
        SendToStack(p_buf);
      } else {
        // Playback on the wave devices is not part of this build; such packets are released too.
        GKI_freebuf(p_buf);
      }
      break;
    case HCIT_TYPE_LM_DIAG:
      GKI_freebuf(p_buf);
      break;
    default:
      p_cur_ = p_buf;
      RxError(5, "bad type: %d in SendDataToApp()", pkt_type_);
      return;
  }
  error_seen_ = 0;
}
