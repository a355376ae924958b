// Arbitrary request PDUs into a connected SDP channel over a full database (46 records, one of
// them a Device ID record, attributes that must be split and one too long to split). A chunk's
// control byte may fix its parameter length, append the continuation of the last answer (so that
// whole continuation sequences run), let a timer second pass and re-configure the channel's MTU
// first (so that a response in progress, or the next one, meets an MTU other than the first).
#include <string>

#include "tests/fuzz/sdp_fuzz_peer.h"

namespace {

using sdp_fuzz::TheSent;

void Populate() {
  SDP_DeleteRecord(0);
  tSDP_DI_RECORD di{};
  di.vendor = 0x0D2E;
  di.primary_record = TRUE;
  UINT32 handle;
  SDP_SetLocalDiRecord(&di, &handle);
  for (int i = 1; i < SDP_MAX_RECORDS; ++i) {
    const UINT32 h = SDP_CreateRecord();
    const UINT16 cls = static_cast<UINT16>(0x1100 + (i % 4));
    SDP_AddServiceClassIdList(h, 1, &cls);
    tSDP_PROTOCOL_ELEM e[2] = {{UUID_PROTOCOL_L2CAP, 0, {}}, {UUID_PROTOCOL_RFCOMM, 1, {static_cast<UINT16>(i)}}};
    SDP_AddProtocolList(h, 2, e);
    const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    SDP_AddUuidSequence(h, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
    const std::string name(static_cast<size_t>(i % 3 == 0 ? 200 : i % 5 == 0 ? 300 : 10), 'n');
    SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, static_cast<UINT32>(name.size()),
                     reinterpret_cast<const UINT8*>(name.data()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const UINT32 baseline = sdp_fuzz::StartStack();
  Populate();
  const UINT16 lcid = sdp_fuzz::PeerOpens(static_cast<UINT16>(48 + data[0] * 2));

  // Chunks: control bit 0 writes the PDU's true parameter length, bit 1 appends the continuation
  // state of our last answer (or 0 when it had none), bit 2 lets a timer second pass, bit 3 has
  // the peer re-configure the channel before the PDU, to MTU 48 + 32 x the control's high nibble.
  size_t pos = 1;
  while (lcid != 0 && pos + 2 <= size) {
    const uint8_t control = data[pos];
    const size_t len = data[pos + 1];
    pos += 2;
    if (control & 0x08) sdp_fuzz::PeerReconfigures(lcid, static_cast<UINT16>(48 + (control >> 4) * 32));
    const size_t take = len < size - pos ? len : size - pos;
    std::vector<UINT8> pdu(data + pos, data + pos + take);
    pos += take;
    if (control & 0x02) {
      const auto& last = TheSent().last_sdp;
      if (last.size() >= 3 && last[last.size() - 3] == 0x02)
        pdu.insert(pdu.end(), last.end() - 3, last.end());
      else
        pdu.push_back(0x00);
    }
    if ((control & 0x01) && pdu.size() >= 5) {
      pdu[3] = static_cast<UINT8>((pdu.size() - 5) >> 8);
      pdu[4] = static_cast<UINT8>(pdu.size() - 5);
    }
    sdp_fuzz::PeerL2cap(lcid, pdu.data(), pdu.size());
    if (control & 0x04) btu_process_timer_evt();
  }
  SDP_DeleteRecord(0);
  sdp_fuzz::EndStack(baseline);
  return 0;
}
