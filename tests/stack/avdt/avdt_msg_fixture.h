// A stand-in for the AVDTP core around the message and media layers: one channel block and a few
// stream blocks, transport entries with a chosen peer MTU, and the channel machine's queue handling
// reduced to what sends messages (responses first, then one outstanding command). What the layers
// write to L2CAP and raise at the machines is recorded for the tests to read.
#pragma once


#include <vector>

#include "gki/gki.h"
#include "stack/avdt/avdt_int.h"
#include "tests/support/bytes.h"

namespace avdtfake {

using testsupport::Bytes;

struct Event {
  bool to_ccb;
  UINT8 event;
  UINT8 hdl;  // stream handle (stream events)
  tAVDT_MSG msg;
  BOOLEAN llcong;
};

struct Written {
  UINT32 type;  // AVDT_CHAN_*
  Bytes bytes;
};

struct Ctrl {
  UINT8 hdl;
  UINT8 event;
  UINT8 err;
};

struct Media {
  UINT8 hdl;
  Bytes payload;
  UINT32 time_stamp;
  UINT16 seq;
  UINT8 pt;
  UINT8 marker;
};

struct Report {
  UINT8 type;
  tAVDT_REPORT_DATA data;
};

struct State {
  std::vector<Event> events;
  std::vector<Written> written;
  std::vector<Ctrl> ctrl;
  std::vector<Media> media;
  std::vector<Report> reports;
  std::vector<BT_HDR*> data_pkts;  // given to the media data callback
  UINT8 write_result = 1;          // L2CAP_DW_SUCCESS
  UINT16 l2c_queued = 0;           // what L2CA_FlushChannel(lcid, 0) answers
  UINT16 flushed = 0;              // channels flushed
  UINT16 timer_type = 0;           // last started CCB timer type, 0 when stopped
  UINT32 timer_secs = 0;
  tAVDT_TC_TBL tc[AVDT_NUM_CHAN_TYPES];
};
State& S();

// Resets GKI, the layer's block and the recorders: the one CCB allocated with its signalling
// channel open at `sig_mtu`, streams 1..num_scbs allocated (and bound when `bound`) with media and
// reporting channels open at `media_mtu`.
void Reset(UINT16 sig_mtu = 672, int num_scbs = 2, bool bound = true, UINT16 media_mtu = 672);
// Everything written since the last call, then forgotten.
std::vector<Written> TakeWritten();
// A received L2CAP payload as the adaptation layer hands it up.
BT_HDR* Pkt(const Bytes& bytes, UINT16 offset = 13, UINT16 ls = 0);
// GKI buffers in use (every pool).
UINT32 BuffersInUse();

inline tAVDT_CCB* Ccb() { return &avdt_cb.ccb[0]; }
inline tAVDT_SCB* Scb(UINT8 hdl) { return &avdt_cb.scb[hdl - 1]; }

// Control, media-data, media and report callbacks of the fixture's streams.
void CtrlCback(UINT8 handle, const BD_ADDR, UINT8 event, tAVDT_CTRL* p_data);
void DataCback(UINT8 handle, BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt);
void MediaCback(UINT8 handle, UINT8* p_payload, UINT32 len, UINT32 time_stamp, UINT16 seq, UINT8 pt, UINT8 marker);
void ReportCback(UINT8 handle, UINT8 type, tAVDT_REPORT_DATA* p_data);

}  // namespace avdtfake
