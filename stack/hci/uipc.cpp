/*
 * Routes messages through a table that pairs a receive callback with a send hook for each channel.
 * Channel 1 messages are flattened into one static block, then go to the peer or are rebuilt as a
 * GKI buffer for the callback. Channel 2 runs a socket server task that wraps received bytes as
 * vendor commands, while its send hook writes raw bytes to the connected client. The server task
 * and the closing task share the sockets and the closing flag under gps_mu. UIPC_Init has to run
 * before the first open, since it wipes the table.
 */
#include "stack/hci/uipc.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "base/trace.h"
#include "os/socket.h"
#include "os/sync.h"

tUIPC_SETTINGS uipc_settings = {"127.0.0.1", UIPC_GPS_DEFAULT_PORT};
BOOLEAN (*uipc_check_acl_pool)(const UINT8* p_msg, UINT16 len) = nullptr;

namespace {

constexpr UINT32 UIPC_TRACE_ERROR = 0x100;
constexpr UINT32 UIPC_TRACE_DEBUG = 0x104;
constexpr UINT16 UIPC_EVT_ACL = 0x1100;
constexpr UINT16 UIPC_EVT_LITE_ACL = 0x9001;
constexpr UINT8 UIPC_ACL_POOL = 3;
constexpr UINT8 UIPC_GPS_POOL = 2;
constexpr UINT16 UIPC_GPS_CMD_HDR = 4;  // opcode, parameter length, piece length

// A channel counts as open while either pointer is set; closing clears both.
struct tUIPC_CHANNEL {
  tUIPC_RCV_CBACK* p_cback;
  tUIPC_SEND_HOOK* p_send;
};
tUIPC_CHANNEL uipc_channels[UIPC_CH_NUM];

// Shared by every channel-1 sender; they all run in the BTU task.
struct {
  // Header and data lie back to back, so the block's address can be passed on as one flat message.
  BT_HDR hdr;
  UINT8 data[UIPC_MAX_MSG_DATA];
} uipc_msg_block;

// Channel 2's sockets: the server task owns them, UIPC_Close ends them from another task.
os::Mutex gps_mu;
std::shared_ptr<os::TcpListener> gps_listener;
std::shared_ptr<os::TcpStream> gps_client;
// Tested under the same lock that publishes a socket: either the closing task finds the socket and
// ends it, or the server finds the flag and leaves.
bool gps_closing = false;

tUIPC_SEND_HOOK* loopback_peer = nullptr;

BOOLEAN uipc_loopback_receive(const UINT8* p_msg, UINT16 total_len);

BOOLEAN uipc_loopback_send(const UINT8* p_msg, UINT16 total_len) {
  if (loopback_peer != nullptr) return loopback_peer(p_msg, total_len);
  return uipc_loopback_receive(p_msg, total_len);
}

BOOLEAN uipc_loopback_receive(const UINT8* p_msg, UINT16 total_len) {
  tUIPC_RCV_CBACK* p_cback = uipc_channels[UIPC_CH_ID_LOOPBACK].p_cback;
  if (p_cback == nullptr || total_len < BT_HDR_SIZE) return FALSE;
  BT_HDR hdr;
  // Copied out because p_msg is a plain byte pointer with no promised alignment for BT_HDR.
  std::memcpy(&hdr, p_msg, BT_HDR_SIZE);
  const UINT8* p_data = p_msg + BT_HDR_SIZE;
  const UINT16 data_len = static_cast<UINT16>(total_len - BT_HDR_SIZE);
  BT_HDR* p_buf = nullptr;
  // Light-stack messages use the ACL pool only if the hook agrees. The hook gets the length behind
  // the offset: 100 data bytes with offset 4 give 96, and an offset past the data gives 0.
  if (hdr.event == UIPC_EVT_ACL ||
      (hdr.event == UIPC_EVT_LITE_ACL && uipc_check_acl_pool != nullptr &&
       uipc_check_acl_pool(p_data + hdr.offset, hdr.offset <= data_len ? data_len - hdr.offset : 0))) {
    p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(UIPC_ACL_POOL));
  } else {
    p_buf = static_cast<BT_HDR*>(GKI_getbuf(total_len));
  }
  // A pool buffer too small for the message would be written past its end.
  if (p_buf != nullptr && GKI_get_buf_size(p_buf) < total_len) {
    GKI_freebuf(p_buf);
    p_buf = nullptr;
  }
  if (p_buf == nullptr) {
    TraceMsg(UIPC_TRACE_ERROR, "uipc_vexil_receive - No buffer");
    return FALSE;
  }
  *p_buf = hdr;
  std::memcpy(p_buf + 1, p_data, data_len);
  // Ownership passes here and the callback's result is ignored. The loopback no longer reads p_msg
  // after this, so the callback may itself send on channel 1 and overwrite the shared block.
  p_cback(p_buf);
  return TRUE;
}

// Runs in task 9 (the stack lock held).
void uipc_send_gps_cmd_buf(const UINT8* p, UINT16 len) {
  TraceMsg(UIPC_TRACE_DEBUG, "uipc_send_gps_cmd_buf: %d", len);
  // The 16 bytes leave room for the 8-byte BT_HDR, the 4 offset bytes and the 4-byte command
  // header.
  UINT16 max_piece = static_cast<UINT16>(GKI_get_pool_bufsize(UIPC_GPS_POOL) - 16);
  if (max_piece > UIPC_GPS_MAX_PIECE) max_piece = UIPC_GPS_MAX_PIECE;
  while (len > 0) {
    const UINT16 piece = len < max_piece ? len : max_piece;
    auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(UIPC_GPS_POOL));
    if (p_buf == nullptr) {
      TraceMsg(UIPC_TRACE_ERROR, "ERROR could not allocate a buffer for gps traffic :( ");
      return;
    }
    p_buf->event = UIPC_GPS_CMD_EVT;
    p_buf->offset = UIPC_GPS_CMD_OFFSET;
    // The length leaves out the offset bytes. A 10-byte piece gives len 14: 89 FC 0B 0A, then the
    // data.
    p_buf->len = static_cast<UINT16>(piece + UIPC_GPS_CMD_HDR);
    p_buf->layer_specific = 0;
    UINT8* d = reinterpret_cast<UINT8*>(p_buf + 1);
    std::memset(d, 0, UIPC_GPS_CMD_OFFSET);
    d += UIPC_GPS_CMD_OFFSET;
    *d++ = static_cast<UINT8>(HCI_VSC_GPS_DATA & 0xFF);
    *d++ = static_cast<UINT8>(HCI_VSC_GPS_DATA >> 8);
    *d++ = static_cast<UINT8>(piece + 1);
    *d++ = static_cast<UINT8>(piece);
    std::memcpy(d, p, piece);
    p += piece;
    len = static_cast<UINT16>(len - piece);
    // Looked up again for each piece, so pieces left after a close are freed instead of delivered.
    tUIPC_RCV_CBACK* p_cback = uipc_channels[UIPC_CH_ID_GPS].p_cback;
    if (p_cback == nullptr) {
      TraceMsg(UIPC_TRACE_ERROR, "ERROR No UIPC call back -> buffer dropped");
      GKI_freebuf(p_buf);
    } else {
      p_cback(p_buf);
    }
  }
}

BOOLEAN uipc_gps_send(const UINT8* p_data, UINT16 len) {
  std::shared_ptr<os::TcpStream> client;
  {
    // The copy keeps the stream alive if the server task resets gps_client meanwhile, and lets
    // SendAll block without holding gps_mu, which closing needs.
    std::lock_guard<os::Mutex> lock(gps_mu);
    client = gps_client;
  }
  if (client == nullptr || !client->SendAll(p_data, len)) {
    TraceMsg(UIPC_TRACE_ERROR, "ERROR could not send gps data %ld ", static_cast<long>(len));
    return FALSE;
  }
  return TRUE;
}

bool gps_channel_open() {
  std::lock_guard<os::Mutex> lock(gps_mu);
  return !gps_closing;
}

// Task 9: one client at a time until the channel closes or a socket fails. Blocking socket calls
// run without the stack lock; the buffers reach the callback with it held, as task code.
void uipc_process_socket_msg() {
  std::unique_ptr<UINT8[]> block(new UINT8[UIPC_GPS_RCV_BLOCK]);
  while (gps_channel_open()) {
    TraceMsg(UIPC_TRACE_DEBUG, "uipc_process_socket_msg...");
    std::shared_ptr<os::TcpListener> listener = os::TcpListen(uipc_settings.gps_port);
    if (listener == nullptr) {
      TraceMsg(UIPC_TRACE_ERROR, "Error bind() failed in uipc_process_socket_msg");
      return;
    }
    {
      std::lock_guard<os::Mutex> lock(gps_mu);
      // A close since the loop test found no listener to end, so without this second test Accept
      // could wait on.
      if (gps_closing) return;
      gps_listener = listener;
    }
    TraceMsg(UIPC_TRACE_DEBUG, "uipc socket %s, port %i", uipc_settings.gps_addr,
             static_cast<int>(listener->Port()));
    TraceMsg(UIPC_TRACE_DEBUG, "Waiting for client to connect in uipc_process_socket_msg");
    std::shared_ptr<os::TcpStream> client;
    {
      GkiStackUnlocked unlocked;
      client = listener->Accept();
    }
    {
      std::lock_guard<os::Mutex> lock(gps_mu);
      gps_listener.reset();
      if (client == nullptr && gps_closing) {
        TraceMsg(UIPC_TRACE_DEBUG, "uipc_process_socket_msg accept was closed -> exit");
        return;
      }
      // The closing task had no gps_client to shut down yet, so going on would leave this
      // connection being served on a closed channel.
      if (client != nullptr && gps_closing) return;
      gps_client = client;
    }
    if (client == nullptr) {
      TraceMsg(UIPC_TRACE_ERROR, "uipc_process_socket_msg accept failed: %d", 0);
      return;
    }
    TraceMsg(UIPC_TRACE_DEBUG, "uipc_process_socket_msg Client connected.");
    // Nobody else can connect while this client is served; the next pass opens a new listener.
    listener->Close();
    for (;;) {
      size_t n;
      {
        GkiStackUnlocked unlocked;
        n = client->ReceiveSome(block.get(), UIPC_GPS_RCV_BLOCK);
      }
      // Also reached when uipc_close_one shuts the stream down; the outer loop test then sees
      // gps_closing.
      if (n == 0) {
        TraceMsg(UIPC_TRACE_DEBUG, "uipc_process_socket_msg Connection closed by peer %d", 0);
        break;
      }
      uipc_send_gps_cmd_buf(block.get(), static_cast<UINT16>(n));
    }
    // Held to the end of the loop body, so it is released before gps_channel_open locks gps_mu
    // again.
    std::lock_guard<os::Mutex> lock(gps_mu);
    gps_client.reset();
  }
}

UINT32 uipc_socket_task(UINT32) {
  uipc_process_socket_msg();
  TraceMsg(UIPC_TRACE_DEBUG, "uipc_socket_read_task ended");
  return 0;
}

void uipc_close_one(UINT8 ch_id) {
  tUIPC_CHANNEL& ch = uipc_channels[ch_id];
  // Without this, closing all channels would also try to destroy a server task that was never
  // started.
  if (ch.p_cback == nullptr && ch.p_send == nullptr) return;
  ch.p_cback = nullptr;
  ch.p_send = nullptr;
  if (ch_id != UIPC_CH_ID_GPS) return;
  {
    // The sockets are ended before the task is destroyed, to release a server blocked in Accept or
    // ReceiveSome. The lock is dropped in between because the server takes it on its way out.
    std::lock_guard<os::Mutex> lock(gps_mu);
    gps_closing = true;
    if (gps_listener != nullptr) gps_listener->Close();
    if (gps_client != nullptr) gps_client->Shutdown();
  }
  GKI_destroy_task(UIPC_SOCKET_TASK);
}

}  // namespace

void UIPC_SetLoopbackPeer(tUIPC_SEND_HOOK* p_peer) { loopback_peer = p_peer; }

BOOLEAN UIPC_LoopbackReceive(const UINT8* p_msg, UINT16 len) { return uipc_loopback_receive(p_msg, len); }

// Clears only the table; channel 2's sockets and task are left running, so close that channel
// first.
void UIPC_Init(void) { std::memset(uipc_channels, 0, sizeof uipc_channels); }

BOOLEAN UIPC_Open(UINT8 ch_id, tUIPC_RCV_CBACK* p_cback) {
  if (ch_id == UIPC_CH_ID_ALL || ch_id >= UIPC_CH_NUM) return FALSE;
  tUIPC_CHANNEL& ch = uipc_channels[ch_id];
  if (ch.p_cback != nullptr || ch.p_send != nullptr) return FALSE;
  if (ch_id == UIPC_CH_ID_LOOPBACK) {
    ch.p_send = uipc_loopback_send;
  } else if (ch_id == UIPC_CH_ID_GPS) {
    {
      std::lock_guard<os::Mutex> lock(gps_mu);
      gps_closing = false;
    }
    // A task 9 left from an earlier close ends by itself; its id is free once it has.
    GKI_wait_task_end(UIPC_SOCKET_TASK, 0);
    // On failure both table entries are still null, so the channel stays closed and can be opened
    // again.
    if (GKI_create_task(uipc_socket_task, UIPC_SOCKET_TASK, "uipc_socket_task", nullptr, 8192) != 0)
      return FALSE;
    ch.p_send = uipc_gps_send;
  }
  ch.p_cback = p_cback;
  return TRUE;
}

void UIPC_Close(UINT8 ch_id) {
  if (ch_id >= UIPC_CH_NUM) return;
  if (ch_id == UIPC_CH_ID_ALL) {
    for (UINT8 id = 1; id < UIPC_CH_NUM; ++id) uipc_close_one(id);
    return;
  }
  uipc_close_one(ch_id);
}

BOOLEAN UIPC_Send(UINT8 ch_id, UINT16 event, const UINT8* p_data, UINT16 len) {
  if (ch_id >= UIPC_CH_NUM) return FALSE;
  tUIPC_SEND_HOOK* p_send = uipc_channels[ch_id].p_send;
  if (p_send == nullptr) return TRUE;
  // Channel 2 carries raw bytes; the event is not sent.
  if (ch_id == UIPC_CH_ID_GPS) return p_send(p_data, len);
  if (ch_id != UIPC_CH_ID_LOOPBACK) return FALSE;
  // The block is static: a longer message would run past it.
  if (len > UIPC_MAX_MSG_DATA) return FALSE;
  // Offset 0 puts the data right behind the header: 5 data bytes make a 13-byte message.
  uipc_msg_block.hdr = BT_HDR{event, len, 0, 0};
  if (len > 0) std::memcpy(uipc_msg_block.data, p_data, len);
  return p_send(reinterpret_cast<const UINT8*>(&uipc_msg_block),
                static_cast<UINT16>(len + BT_HDR_SIZE));
}

BOOLEAN UIPC_SendBuf(UINT8 ch_id, BT_HDR* p_buf) {
  BOOLEAN result = TRUE;
  tUIPC_SEND_HOOK* p_send = ch_id < UIPC_CH_NUM ? uipc_channels[ch_id].p_send : nullptr;
  if (p_send != nullptr) {
    // Summed in 32 bits so that it cannot wrap: 65000 + 1000 stays 66000 and is refused, where 16
    // bits would give 464.
    const UINT32 total = static_cast<UINT32>(p_buf->offset) + p_buf->len;
    if (ch_id != UIPC_CH_ID_LOOPBACK || total > UIPC_MAX_MSG_DATA) {
      result = FALSE;
    } else {
      uipc_msg_block.hdr = *p_buf;
      std::memcpy(uipc_msg_block.data, p_buf + 1, total);
      // The block already holds the message, so the buffer can return to its pool before the
      // loopback asks for a new one.
      GKI_freebuf(p_buf);
      return p_send(reinterpret_cast<const UINT8*>(&uipc_msg_block),
                    static_cast<UINT16>(total + BT_HDR_SIZE));
    }
  }
  // Reached when nothing was sent. An id out of range counts as having no hook and gives TRUE
  // here, whereas UIPC_Send returns FALSE for it.
  GKI_freebuf(p_buf);
  return result;
}
