// Arbitrary response PDUs to a running client search, in whichever state it has reached, parsed
// into a discovery database allocated to its exact size (ASan sees any write past it), then every
// query over what was stored. The first byte picks the procedure and attribute filters, the second
// the database's size; chunks are [control][length][PDU]: control bit 0 writes the PDU's true
// parameter length, bit 1 lets a timer second pass, bit 2 cancels the search.
#include <cstdlib>

#include "tests/fuzz/sdp_fuzz_peer.h"

namespace {

void Done(UINT16) {}

void Queries(tSDP_DISCOVERY_DB* p_db) {
  tSDP_PROTOCOL_ELEM elem;
  UINT16 version;
  tBT_UUID uuid;
  for (tSDP_DISC_REC* p_rec = p_db->first_rec(); p_rec != nullptr; p_rec = p_rec->next()) {
    SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &elem);
    SDP_FindAddProtoListsElemInRec(p_rec, UUID_PROTOCOL_L2CAP, &elem);
    SDP_FindProfileVersionInRec(p_rec, 0x1101, &version);
    SDP_FindServiceUUIDInRec(p_rec, &uuid);
    SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_NAME);
  }
  SDP_FindServiceInDb(p_db, 0, nullptr);
  SDP_FindServiceInDb(p_db, 0x1101, nullptr);
  uuid.len = 16;
  std::memset(uuid.uu.uuid128, 0x11, sizeof(uuid.uu.uuid128));
  SDP_FindServiceUUIDInDb(p_db, &uuid, nullptr);
  SDP_FindAttributeInDb(p_db, ATTR_ID_SERVICE_NAME, nullptr);
  tSDP_DI_GET_RECORD di;
  for (UINT8 i = 0; i <= SDP_GetNumDiRecords(p_db); ++i) SDP_GetDiRecord(i, &di, p_db);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const UINT32 baseline = sdp_fuzz::StartStack();

  const bool search_attr = (data[0] & 0x01) != 0;
  const UINT16 num_attr = static_cast<UINT16>((data[0] >> 1) & 0x0F) % (SDP_MAX_ATTR_FILTERS + 1);
  const UINT32 db_len = SDP_DISC_DB_HEADER_SIZE + data[1] * 8u;
  auto* p_db = static_cast<tSDP_DISCOVERY_DB*>(std::malloc(db_len));
  tBT_UUID uuids[2] = {};
  uuids[0].len = 2;
  uuids[0].uu.uuid16 = 0x1101;
  uuids[1].len = 4;
  uuids[1].uu.uuid32 = 0x00011200;
  UINT16 attrs[SDP_MAX_ATTR_FILTERS];
  for (UINT16 i = 0; i < SDP_MAX_ATTR_FILTERS; ++i) attrs[i] = static_cast<UINT16>(i * 3);
  SDP_InitDiscoveryDb(p_db, db_len, 2, uuids, num_attr, attrs);
  std::vector<UINT8> raw(64);
  p_db->p_raw_data = raw.data();
  p_db->raw_size = static_cast<UINT32>(raw.size());
  const BOOLEAN started = search_attr ? SDP_ServiceSearchAttributeRequest(sdp_fuzz::kPeer, p_db, Done)
                                      : SDP_ServiceSearchRequest(sdp_fuzz::kPeer, p_db, Done);
  const UINT16 lcid = started ? sdp_fuzz::PeerAccepts(512) : 0;

  size_t pos = 2;
  while (lcid != 0 && pos + 2 <= size) {
    const uint8_t control = data[pos];
    const size_t len = data[pos + 1];
    pos += 2;
    const size_t take = len < size - pos ? len : size - pos;
    std::vector<UINT8> pdu(data + pos, data + pos + take);
    pos += take;
    if ((control & 0x01) && pdu.size() >= 5) {
      pdu[3] = static_cast<UINT8>((pdu.size() - 5) >> 8);
      pdu[4] = static_cast<UINT8>(pdu.size() - 5);
    }
    if (pdu.size() >= 5) {
      UINT32 elem_len;
      sdpu_get_len_from_type(pdu.data() + 1, pdu[0], &elem_len);
    }
    sdp_fuzz::PeerL2cap(lcid, pdu.data(), pdu.size());
    if (control & 0x02) btu_process_timer_evt();
    if (control & 0x04) SDP_CancelServiceSearch(p_db);
  }
  sdp_fuzz::EndStack(baseline);
  Queries(p_db);
  std::free(p_db);
  return 0;
}
