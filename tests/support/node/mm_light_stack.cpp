/*
 * Splits what the host sends on channel 1 into two paths. Receive checks the lengths, then passes
 * HCI traffic to ToController, which queues a copy for the HCI task, and gives everything else to
 * g_light_stack, whose answer, if any, is looped back within the same call.
 */
#include "tests/support/node/mm_light_stack.h"

#include <cstring>
#include <vector>

#include "gki/gki.h"
#include "stack/hci/hci_transport.h"
#include "stack/hci/uipc.h"

namespace node {
namespace {

// The low byte is ignored when events are sorted by kind.
constexpr UINT16 kEventKindMask = 0xFF00;

sim::LightStack g_light_stack;

bool IsHostToController(UINT16 event) {
  const UINT16 kind = event & kEventKindMask;
  return kind == BT_EVT_TO_LM_HCI_CMD || kind == BT_EVT_TO_LM_HCI_ACL || kind == BT_EVT_TO_LM_HCI_SCO;
}

// The packet goes to the controller as the host's own would: through the HCI task, which alone
// writes to the transport.
BOOLEAN ToController(const BT_HDR& hdr, const UINT8* p_data, UINT16 data_len) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + data_len)));
  if (p_buf == nullptr) return FALSE;
  *p_buf = hdr;
  // Bytes ahead of the packet are copied too, so the copied header's offset still fits.
  std::memcpy(p_buf + 1, p_data, data_len);
  GKI_send_msg(HCISU_TASK, HCISU_MBOX, p_buf);
  return TRUE;
}

// Channel 1's send hook: one message {header, offset + length data bytes}.
BOOLEAN Receive(const UINT8* p_msg, UINT16 total_len) {
  if (total_len < BT_HDR_SIZE) return FALSE;
  BT_HDR hdr;
  std::memcpy(&hdr, p_msg, BT_HDR_SIZE);
  const UINT8* p_data = p_msg + BT_HDR_SIZE;
  const UINT16 data_len = static_cast<UINT16>(total_len - BT_HDR_SIZE);
  // Summed in 32 bits: offset 0xFFFF with length 2 gives 65537 and is refused, not wrapped to 1.
  if (static_cast<UINT32>(hdr.offset) + hdr.len > data_len) return FALSE;
  if (IsHostToController(hdr.event)) return ToController(hdr, p_data, data_len);
  const auto answer = g_light_stack.Answer(hdr.event, p_data + hdr.offset, hdr.len);
  // Having no answer still counts as delivered.
  if (!answer) return TRUE;
  std::vector<UINT8> msg(BT_HDR_SIZE + answer->body.size());
  const BT_HDR rsp{answer->event, static_cast<UINT16>(answer->body.size()), 0, 0};
  std::memcpy(msg.data(), &rsp, BT_HDR_SIZE);
  if (!answer->body.empty()) std::memcpy(msg.data() + BT_HDR_SIZE, answer->body.data(), answer->body.size());
  return UIPC_LoopbackReceive(msg.data(), static_cast<UINT16>(msg.size()));
}

}  // namespace

void InstallMmLightStack() { UIPC_SetLoopbackPeer(Receive); }

void RemoveMmLightStack() { UIPC_SetLoopbackPeer(nullptr); }

sim::LightStack& MmLightStack() { return g_light_stack; }

}  // namespace node
