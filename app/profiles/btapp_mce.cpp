// The message access client application.
#include "app/profiles/btapp_mce.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/profiles/btapp_mce_co.h"
#include "app/profiles/btapp_media_seam.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btu/btu.h"

tBTAPP_MCE_CB btapp_mce_cb;
UINT8 btapp_mce_open_sec_mask = 0x36;

namespace {

// A short name for the one control block that the callback, the requests and the look-ups below
// share.
tBTAPP_MCE_CB& cb = btapp_mce_cb;

// The chunks a listing reader was given: its pending records point into them, so they stay until
// the reader starts over or lets go. Per instance, folder listings then message listings.
std::vector<std::vector<UINT8>> g_chunks[2][BTAPP_MCE_NUM_INST];

// Puts the bytes of data at the data offset of a zeroed message, so a receiver reads 0 for those
// not given. Data longer than the message is cut. Nothing is sent while messages are switched off.
void send_mmi(UINT16 event, const std::vector<UINT8>& data = {}) {
  if (!cb.mmi_on) return;
  auto* p_msg = static_cast<UINT8*>(GKI_getbuf(BTUI_MMI_MSG_SIZE));
  if (p_msg == nullptr) {
    APPL_TRACE_ERROR("btapp_mce: no buffer for event 0x%04x", event);
    return;
  }
  std::memset(p_msg, 0, BTUI_MMI_MSG_SIZE);
  reinterpret_cast<BT_HDR*>(p_msg)->event = event;
  const size_t n = data.size() < BTUI_MMI_MSG_SIZE - BTUI_MMI_MCE_DATA_OFFSET ? data.size()
                                                                              : BTUI_MMI_MSG_SIZE - BTUI_MMI_MCE_DATA_OFFSET;
  if (n > 0) std::memcpy(p_msg + BTUI_MMI_MCE_DATA_OFFSET, data.data(), n);
  // The application task owns the buffer from here on.
  GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p_msg);
}

// Guards the per-instance arrays. Look-ups answer BTAPP_MCE_NO_INST when they find nothing, and
// their callers use this test to recognise it.
bool valid_idx(UINT8 idx) { return idx < BTAPP_MCE_NUM_INST; }

// The session of a connected instance id, with the traces every request gives.
bool session_of(UINT8 inst_id, UINT16* p_sess) {
  if (!cb.enabled) {
    APPL_TRACE_ERROR("MCE not enabled");
    return false;
  }
  // *p_sess is written only on success; callers must not use it after a false result.
  if (!btapp_mce_get_mas_session_id(inst_id, p_sess)) {
    APPL_TRACE_ERROR("Session ID not found inst_id=%d", inst_id);
    return false;
  }
  return true;
}

// Sets the operation of the instance holding the session.
void set_oper(UINT16 sess, UINT8 oper) {
  const UINT8 idx = btapp_mce_get_inst_idx_with_sees_id(sess);
  // An instance holds one operation at a time. A second request replaces the first one's mark, and
  // oper_result then no longer accepts the first one's result.
  if (valid_idx(idx)) cb.inst[idx].ma_oper = oper;
}

// ----- Readers --------------------------------------------------------------------------------------

std::vector<std::vector<UINT8>>& chunks_of(const tBTAPP_MCE_FOLDER_READER& r) {
  // The instance number comes from the reader's position in cb.folder, so r must be an element of
  // that array. A copied reader would give a wrong index.
  return g_chunks[0][&r - cb.folder];
}
std::vector<std::vector<UINT8>>& chunks_of(const tBTAPP_MCE_ML_READER& r) { return g_chunks[1][&r - cb.ml]; }

// Gives back the blocks and the packet copies together. The listing's records point into this
// memory, so they must not be read after this call.
template <typename tREADER>
void reader_free_blocks(tREADER& r) {
  for (UINT8 i = 0; i < r.num_blocks; ++i) btapp_utl_freebuf(reinterpret_cast<void**>(&r.p_block[i]));
  r.num_blocks = 0;
  chunks_of(r).clear();
}

// Lets the reader go of its records buffer.
template <typename tREADER, typename tPARSE>
void reader_cleanup(tREADER& r, tPARSE parse) {
  // Parsing with null data makes the parser release what it holds. The active flag limits this to
  // a parser that was initialised, and clearing it makes the next packet start a new listing.
  if (r.active) parse(&r.st, nullptr, 0, nullptr, nullptr, &r.entry_count);
  r.active = FALSE;
}

// Feeds one packet of a listing to its parser. The first packet, or the first after reinit, starts
// afresh; later ones continue from the state in r.st. The packet is parsed repeatedly with a new
// block each time the parser runs out of room. The result is TRUE only for a final packet that was
// parsed without an error.
template <typename tREADER, typename tINIT, typename tPARSE, UINT16 kEntries>
BOOLEAN reader_parse(tREADER& r, tINIT init, tPARSE parse, const char* p_who, const UINT8* p_data, UINT16 len,
                     BOOLEAN final) {
  if (r.reinit || !r.active) {
    // The parser lets go before its blocks are freed, and the entries are wiped after that, so no
    // record keeps a pointer into freed memory.
    reader_cleanup(r, parse);
    reader_free_blocks(r);
    std::memset(r.entries, 0, sizeof r.entries);
    r.entry_count = 0;
    init(&r.st, r.entries, kEntries);
    r.active = TRUE;
    r.reinit = FALSE;
  }
  // The reader writes into its chunk and keeps pointing into it; the packet is the module's.
  chunks_of(r).emplace_back(p_data != nullptr ? p_data : reinterpret_cast<const UINT8*>(""),
                            p_data != nullptr ? p_data + len : reinterpret_cast<const UINT8*>(""));
  // Adding later chunks may move the inner vectors, but each keeps its heap storage, so records
  // from earlier packets still point to valid text.
  std::vector<UINT8>& chunk = chunks_of(r).back();
  UINT8 result = XML_OBJ_ST_EMPTY;
  for (;;) {
    UINT8* p_block = nullptr;
    // Every packet takes at least one block and each retry takes another, so BTAPP_MCE_MAX_BLOCKS
    // limits packets and retries of one listing together.
    if (r.num_blocks < BTAPP_MCE_MAX_BLOCKS) p_block = static_cast<UINT8*>(GKI_getbuf(BTAPP_MCE_BLOCK_SIZE));
    if (p_block == nullptr) {
      APPL_TRACE_WARNING("%s: Out of Resources,discard partial data. ", p_who);
      reader_cleanup(r, parse);
      // Set to a value that counts as an error below, so a listing that ran out of blocks is not
      // reported as complete even on its final packet.
      result = XML_OBJ_ST_EMPTY;
      break;
    }
    r.p_block[r.num_blocks++] = p_block;
    // The space is an in-out value, so it is set again for each new block.
    UINT16 space = BTAPP_MCE_BLOCK_SIZE;
    result = parse(&r.st, chunk.data(), static_cast<UINT16>(chunk.size()), p_block, &space, &r.entry_count);
    // On NO_ROOM the same chunk is passed once more, and the parser goes on from its saved state.
    // Every other result ends the loop.
    if (result != XML_OBJ_ST_NO_ROOM) break;
  }
  // Other results, such as that of a listing still waiting for more data, are no errors; on a
  // packet that is not final they still give FALSE.
  const bool error = result == XML_OBJ_ST_EMPTY || result == XML_OBJ_ST_NO_BUF || result == XML_OBJ_ST_BAD;
  APPL_TRACE_DEBUG("%s (final:%d, status:%d, len:%d, entries:%d)", p_who, final, result, len, r.entry_count);
  return final && !error ? TRUE : FALSE;
}

// Drops the report being collected. It may be called with nothing collected, and the zero packet
// count makes the next notification begin a new report.
void rpt_discard() {
  btapp_utl_freebuf(reinterpret_cast<void**>(&cb.mn.p_rpt));
  cb.mn.rpt_len = 0;
  cb.mn.pkt_count = 0;
  cb.mn.final = FALSE;
  cb.mn.mas_inst_id = 0;
  cb.mn.sess = 0;
}

void rpt_reader_cleanup() {
  // The parser releases its state before the block it was given is freed. Whoever needs the event
  // entries must read them before calling this.
  if (cb.rpt.active) XML_EvtRptParse(&cb.rpt.st, nullptr, 0, nullptr, nullptr, &cb.rpt.entry_count);
  cb.rpt.active = FALSE;
  btapp_utl_freebuf(reinterpret_cast<void**>(&cb.rpt.p_block));
}

// Registrations do not outlast the notification server or its connection, so both of their ends
// mark every instance as off.
void clear_reg_status() {
  for (tBTAPP_MCE_INST& in : cb.inst) in.reg_status = BTA_MCE_NOTIF_OFF;
}

// Listing fields come as a pointer and a length without a NUL of their own; a missing field gives
// an empty string.
std::string text_of(const UINT8* p, UINT16 len) {
  return p != nullptr ? std::string(reinterpret_cast<const char*>(p), len) : std::string();
}

// ----- Callback pieces -------------------------------------------------------------------------------

void sdp_cback(const tBTA_MCE_DISCOVER& d) {
  APPL_TRACE_EVENT("btapp_mce_sdp_cback status:%d", d.status);
  // The script mark is taken and cleared at once, so it applies to this discovery only and a later
  // one from the user interface reports as usual.
  const bool script = cb.script.search;
  cb.script.search = FALSE;
  cb.disc.sdp_running = FALSE;
  // An abort wins over any result, even a successful one: the records are not stored and no script
  // open follows.
  if (cb.disc.abort_pending) {
    cb.disc.abort_pending = FALSE;
    cb.script.open_pending = FALSE;
    // The status travels as two bytes, low byte first. The normal result below therefore adds a 0
    // as its high byte.
    if (!script) send_mmi(BTUI_MMI_MCE_SDP_CBACK, {static_cast<UINT8>(BTAPP_MCE_SDP_ABORTED & 0xFF),
                                                   static_cast<UINT8>(BTAPP_MCE_SDP_ABORTED >> 8)});
    return;
  }
  // A failed discovery leaves the instances of the previous one in place.
  if (d.status == BTA_MCE_OK) {
    cb.disc.found = FALSE;
    std::memset(cb.disc.inst, 0, sizeof cb.disc.inst);
    // Records beyond the table's size are ignored. With 0 records found stays FALSE although the
    // discovery succeeded.
    const UINT8 n = d.num_mas < BTAPP_MCE_NUM_INST ? d.num_mas : BTAPP_MCE_NUM_INST;
    for (UINT8 i = 0; i < n; ++i) {
      cb.disc.inst[i] = d.rec[i];
      cb.disc.found = TRUE;
    }
    cb.disc.num_inst = n;
    std::memcpy(cb.disc.bd_addr, d.bd_addr, BD_ADDR_LEN);
  }
  if (!script) {
    send_mmi(BTUI_MMI_MCE_SDP_CBACK, {d.status, 0});
    return;
  }
  // The script names an instance by id. Its index is known only now, after the new records are
  // stored.
  const UINT8 idx = d.status == BTA_MCE_OK ? btapp_mce_get_inst_idx_with_inst_id(cb.script.inst_id) : BTAPP_MCE_NO_INST;
  if (!valid_idx(idx)) {
    APPL_TRACE_ERROR("btapp_mce script open: instance %d not found", cb.script.inst_id);
    cb.script.open_pending = FALSE;
    return;
  }
  cb.script.inst_idx = idx;
  // The script goes on without a message; on_ma_open clears its pending mark when the connection
  // result arrives.
  btapp_mce_connect(idx);
}

// A new connection starts at the root, which is the empty path. The reinit marks make both readers
// drop what an earlier connection left.
void conn_setup(UINT8 idx) {
  tBTAPP_MCE_INST& in = cb.inst[idx];
  in.cur_path[0] = in.prev_path[0] = in.new_path[0] = '\0';
  in.next_folder[0] = '\0';
  in.first_folder_setup = FALSE;
  in.browsing_setup = FALSE;
  cb.folder[idx].reinit = TRUE;
  cb.ml[idx].reinit = TRUE;
}

void conn_close_cleanup(UINT8 idx) {
  tBTAPP_MCE_INST& in = cb.inst[idx];
  // The session id may stay, because the look-up by session tests connected first and so no longer
  // matches this instance.
  in.connected = FALSE;
  in.connecting = FALSE;
  in.ma_oper = BTAPP_MCE_OPER_NONE;
  in.reg_status = BTA_MCE_NOTIF_OFF;
  // For each reader the parser is released first and its memory second, as in reader_parse.
  reader_cleanup(cb.folder[idx], XML_FolderParse);
  reader_free_blocks(cb.folder[idx]);
  reader_cleanup(cb.ml[idx], XML_MlParse);
  reader_free_blocks(cb.ml[idx]);
}

void on_ma_open(const tBTA_MCE_MA_OPEN& o) {
  // Only one connection attempt is tracked at a time: btapp_mce_connect stores its index here and
  // the result is matched to it.
  const UINT8 idx = cb.disc.connecting_idx;
  if (!valid_idx(idx)) {
    APPL_TRACE_ERROR("Rcv BTA_MCE_MA_OPEN_EVT without a connecting instance");
    return;
  }
  tBTAPP_MCE_INST& in = cb.inst[idx];
  UINT8 status = o.status;
  // The index, the connecting mark and the instance id must agree. A result for another instance
  // changes nothing, and the attempt goes on waiting.
  if (in.connecting && cb.disc.inst[idx].mas_inst_id == o.mas_inst_id) {
    in.connecting = FALSE;
    if (o.status == BTA_MCE_OK) {
      // Clears the paths and marks the readers before the instance counts as connected.
      conn_setup(idx);
      in.connected = TRUE;
      in.sess_id = o.session_handle;
    }
  } else {
    APPL_TRACE_ERROR("Rcv BTA_MCE_MA_OPEN_EVT for inst_id=%d not being connected", o.mas_inst_id);
    return;
  }
  cb.disc.connecting_idx = BTAPP_MCE_NO_INST;
  // An open asked for by a script ends without a message to the application task, whether it
  // succeeded or not.
  if (cb.script.open_pending) {
    cb.script.open_pending = FALSE;
    return;
  }
  // The last byte is 1 for a connection result from the peer; btapp_mce_connect sends 0 there when
  // the instance was already connected.
  send_mmi(BTUI_MMI_MCE_OPEN, {status, idx, 1});
}

bool any_connected() {
  for (const tBTAPP_MCE_INST& in : cb.inst)
    if (in.connected) return true;
  return false;
}

void on_ma_close(const tBTA_MCE_MA_CLOSE& c) {
  // With nothing connected there is no session to look up, so the close is reported without an
  // instance.
  if (!any_connected()) {
    send_mmi(BTUI_MMI_MCE_CLOSE, {c.status, BTAPP_MCE_NO_INST});
    return;
  }
  const UINT8 idx = btapp_mce_get_inst_idx_with_sees_id(c.session_handle);
  if (!valid_idx(idx)) {
    APPL_TRACE_ERROR("Rcv BTA_MCE_MA_CLOSE_EVT but sess_id=%d not found", c.session_handle);
    return;
  }
  // The state is cleared before the message goes out, so the receiver finds the instance already
  // closed.
  conn_close_cleanup(idx);
  send_mmi(BTUI_MMI_MCE_CLOSE, {c.status, idx});
}

// The instance whose result this is, when its operation matches; BTAPP_MCE_NO_INST otherwise.
UINT8 oper_result(UINT16 sess, UINT8 oper, const char* p_evt) {
  const UINT8 idx = btapp_mce_get_inst_idx_with_sees_id(sess);
  // The session must be connected and the instance must wait for exactly this operation. A late or
  // unrequested result is traced and dropped.
  if (!valid_idx(idx) || cb.inst[idx].ma_oper != oper) {
    APPL_TRACE_ERROR("Rcv %s but sess_id=%d not found", p_evt, sess);
    return BTAPP_MCE_NO_INST;
  }
  return idx;
}

// Common end of the four requests that return only a status. The switch picks the expected
// operation and the message, and the default branch stands for the folder change.
void on_oper(tBTA_MCE_EVT event, const tBTA_MCE_OPER_RSP& r) {
  UINT8 oper = 0;
  UINT16 mmi = 0;
  const char* p_evt = "";
  switch (event) {
    case BTA_MCE_NOTIF_REG_EVT: oper = BTAPP_MCE_OPER_NOTIF_REG, mmi = BTUI_MMI_MCE_NOTIF_REG, p_evt = "BTA_MCE_NOTIF_REG_EVT"; break;
    case BTA_MCE_SET_MSG_STATUS_EVT: oper = BTAPP_MCE_OPER_SET_STATUS, mmi = BTUI_MMI_MCE_SET_MSG_STS, p_evt = "BTA_MCE_SET_MSG_STATUS_EVT"; break;
    case BTA_MCE_UPDATE_INBOX_EVT: oper = BTAPP_MCE_OPER_UPDATE_INBOX, mmi = BTUI_MMI_MCE_UPDATE_INBOX, p_evt = "BTA_MCE_UPDATE_INBOX_EVT"; break;
    default: oper = BTAPP_MCE_OPER_SET_FOLDER, mmi = BTUI_MMI_MCE_SET_FOLDER_STS, p_evt = "BTA_MCE_SET_FOLDER_EVT"; break;
  }
  const UINT8 idx = oper_result(r.session_handle, oper, p_evt);
  if (!valid_idx(idx)) return;
  // Cleared before the message goes out, so the receiver may start its next request at once.
  cb.inst[idx].ma_oper = BTAPP_MCE_OPER_NONE;
  // The requested state becomes the registered one only when the peer accepted it. The request
  // keeps it in one field shared by all instances.
  if (event == BTA_MCE_NOTIF_REG_EVT && r.status == BTA_MCE_OK) cb.inst[idx].reg_status = cb.req_notif_status;
  send_mmi(mmi, {r.status, idx});
}

void on_list(tBTA_MCE_EVT event, const tBTA_MCE_LIST_DATA& l) {
  const bool folder = event == BTA_MCE_FOLDER_LIST_EVT;
  const UINT8 idx = oper_result(l.session_handle, folder ? BTAPP_MCE_OPER_FOLDER_LIST : BTAPP_MCE_OPER_MSG_LIST,
                                folder ? "BTA_MCE_FOLDER_LIST_EVT" : "BTA_MCE_MSG_LIST_EVT");
  if (!valid_idx(idx)) return;
  BOOLEAN done = FALSE;
  // Data is parsed only with a good status; otherwise done stays FALSE.
  if (l.status == BTA_MCE_OK)
    done = folder ? btapp_mce_xml_folder_parse(idx, l.p_data, l.data_len, l.is_final)
                  : btapp_mce_xml_ml_parse(idx, l.p_data, l.data_len, l.is_final);
  // A listing can come in several packets. The operation stays set until the final one, or
  // oper_result would refuse the rest; an error ends it early.
  if (l.is_final || l.status != BTA_MCE_OK) cb.inst[idx].ma_oper = BTAPP_MCE_OPER_NONE;
  // The bytes are status, index, final and done. Final 1 with done 0 tells the receiver that the
  // listing ended but could not be read completely.
  send_mmi(folder ? BTUI_MMI_MCE_GET_FOLDER_LIST : BTUI_MMI_MCE_GET_MSG_LIST,
           {l.status, idx, static_cast<UINT8>(l.is_final ? 1 : 0), done});
}

void on_get_msg(const tBTA_MCE_GET_MSG& g) {
  const UINT8 idx = oper_result(g.session_handle, BTAPP_MCE_OPER_GET_MSG, "BTA_MCE_GET_MSG_EVT");
  if (!valid_idx(idx)) return;
  cb.inst[idx].ma_oper = BTAPP_MCE_OPER_NONE;
  send_mmi(BTUI_MMI_MCE_GET_MSG, {g.status, idx, g.frac_deliver});
}

void on_push(const tBTA_MCE_PUSH_MSG& p) {
  const UINT8 idx = oper_result(p.session_handle, BTAPP_MCE_OPER_PUSH, "BTA_MCE_PUSH_MSG_EVT");
  if (!valid_idx(idx)) return;
  cb.inst[idx].ma_oper = BTAPP_MCE_OPER_NONE;
  std::vector<UINT8> data = {p.status, idx};
  // The handle follows status and index as raw bytes, so it starts at the third data byte.
  data.insert(data.end(), p.msg_handle, p.msg_handle + BTA_MA_HANDLE_SIZE);
  send_mmi(BTUI_MMI_MCE_PUSH_MSG, data);
}

void on_ins_info(const tBTA_MCE_GET_MAS_INS_INFO& i) {
  // The extra 64 bytes hold the fixed words in front of the peer's text, and snprintf cuts
  // anything longer.
  char text[BTA_MCE_INST_INFO_LEN + 64];
  if (i.status == BTA_MCE_OK)
    std::snprintf(text, sizeof text, "Get MAS Instance Info %s", i.mas_instance_info);
  else if (i.status == BTA_MCE_NOT_SUPPORTED)
    std::snprintf(text, sizeof text, "Get MAS Instance Info Failed Feature not Supported by Peer");
  else
    std::snprintf(text, sizeof text, "Get MAS Instance Info Failed Status %d", i.status);
  APPL_TRACE_EVENT("%s", text);
  btui_platform_msg_append(text);
}

void on_mn_start(const tBTA_MCE_MN_START_STOP& s) {
  // Only a start that was asked for is handled; without the pending mark the event changes nothing
  // and sends no message.
  if (cb.mn.oper != BTAPP_MCE_MN_OPER_START) return;
  cb.mn.oper = 0;
  if (s.status == BTA_MCE_OK) {
    cb.mn.started = TRUE;
    cb.mn.handle = s.obx_handle;
  } else {
    // btapp_mce_mn_start stored the name before the result was known, so a failed start takes it
    // back.
    cb.mn.service_name[0] = '\0';
  }
  send_mmi(BTUI_MMI_MCE_MN_START, {s.status});
}

void on_mn_stop(const tBTA_MCE_MN_START_STOP& s) {
  cb.mn.oper = 0;
  // A failed stop leaves the server marked as started, so that btapp_mce_mn_stop can be called
  // again.
  if (s.status == BTA_MCE_OK) {
    cb.mn.service_name[0] = '\0';
    cb.mn.started = FALSE;
    cb.mn.connected = FALSE;
    rpt_discard();
    clear_reg_status();
  }
  send_mmi(BTUI_MMI_MCE_MN_STOP, {s.status});
}

void on_mn_open(const tBTA_MCE_MN_OPEN& o) {
  if (o.status != BTA_MCE_OK) {
    APPL_TRACE_ERROR("MN Open sess id mismatch rcv_sess_id=%d mn_sess_id=%d", o.obx_handle, cb.mn.handle);
    return;
  }
  cb.mn.connected = TRUE;
  // From here the handle is that of the open connection, in place of the one from the server's
  // start.
  cb.mn.handle = o.obx_handle;
  std::memcpy(cb.mn.bd_addr, o.bd_addr, BD_ADDR_LEN);
  // Events parsed on an earlier connection are dropped when the first report of this one is read.
  cb.rpt.reinit = TRUE;
}

void on_mn_close(const tBTA_MCE_MN_CLOSE& c) {
  if (c.status != BTA_MCE_OK) return;
  cb.mn.connected = FALSE;
  // A report cut by the close is not kept.
  rpt_discard();
  clear_reg_status();
}

// Collects the packets of one report in a buffer and parses it when the final packet is in. A bad
// status throws away what was collected.
void on_notif(const tBTA_MCE_NOTIF& n) {
  if (n.status != BTA_MCE_OK) {
    rpt_discard();
    return;
  }
  // The first packet of a report frees any remainder and takes a new buffer.
  if (cb.mn.pkt_count == 0 || cb.mn.p_rpt == nullptr) {
    rpt_discard();
    cb.mn.p_rpt = static_cast<UINT8*>(GKI_getbuf(BTAPP_MCE_RPT_LEN));
    if (cb.mn.p_rpt == nullptr) {
      APPL_TRACE_ERROR("Unable to get buffer for BTA_MCE_NOTIF_EVT");
      return;
    }
  }
  // At most 1,536 bytes of a report are kept; the rest is dropped.
  const UINT16 room = static_cast<UINT16>(BTAPP_MCE_RPT_LEN - cb.mn.rpt_len);
  // With 1,500 bytes kept and 100 more arriving, room is 36 and only 36 are copied. Once the
  // buffer is full, take is 0, but the final mark is still followed.
  const UINT16 take = n.p_data == nullptr ? 0 : (n.len < room ? n.len : room);
  if (take > 0) std::memcpy(cb.mn.p_rpt + cb.mn.rpt_len, n.p_data, take);
  cb.mn.rpt_len = static_cast<UINT16>(cb.mn.rpt_len + take);
  cb.mn.final = n.final;
  cb.mn.mas_inst_id = n.mas_instance_id;
  cb.mn.sess = n.obx_handle;
  ++cb.mn.pkt_count;
  if (!n.final) return;
  // Saved here because rpt_discard sets the stored id to 0 before the instance is looked up.
  const UINT8 inst_id = cb.mn.mas_inst_id;
  const BOOLEAN done = btapp_mce_xml_evt_rpt_parse(cb.mn.p_rpt, cb.mn.rpt_len);
  rpt_discard();
  if (done) {
    // The report names its instance by id; the look-up works on the last discovery's records and
    // does not ask for a connection.
    const UINT8 idx = btapp_mce_get_inst_idx_with_inst_id(inst_id);
    // Only the first event of a report is saved and announced.
    const tXML_EVT_RPT_ENTRY& e = cb.rpt.entries[0];
    if (!valid_idx(idx)) {
      APPL_TRACE_ERROR("Event report of an unknown instance id=%d", inst_id);
    } else if (cb.rpt.entry_count == 0) {
      APPL_TRACE_ERROR("The received report holds no event");
    } else {
      btui_platform_mce_save_evt_rpt(idx, &e);
      if (e.p_type != nullptr && e.type_len > 0) {
        // The layout is the index followed by a type field of fixed size. At most
        // BTUI_MMI_MCE_NOTIF_TYPE_LEN - 1 characters are copied into the zeroed field, so the text
        // always ends in a NUL.
        std::vector<UINT8> data(1 + BTUI_MMI_MCE_NOTIF_TYPE_LEN, 0);
        data[0] = idx;
        const UINT16 n_type = e.type_len < BTUI_MMI_MCE_NOTIF_TYPE_LEN - 1 ? e.type_len : BTUI_MMI_MCE_NOTIF_TYPE_LEN - 1;
        std::memcpy(data.data() + 1, e.p_type, n_type);
        send_mmi(BTUI_MMI_MCE_NOTIF, data);
      } else {
        APPL_TRACE_ERROR("The notif type in the received report is NULL");
      }
    }
  }
  cb.rpt.reinit = TRUE;
  // Comes last, since the event entry is used up to this point.
  rpt_reader_cleanup();
}

// Every buffer the readers and the report hold goes back.
void release_all() {
  for (UINT8 i = 0; i < BTAPP_MCE_NUM_INST; ++i) {
    reader_cleanup(cb.folder[i], XML_FolderParse);
    reader_free_blocks(cb.folder[i]);
    reader_cleanup(cb.ml[i], XML_MlParse);
    reader_free_blocks(cb.ml[i]);
  }
  rpt_discard();
  rpt_reader_cleanup();
}

void report_to_swrap(tBTA_MCE_EVT event, tBTA_MCE* p_data) {
  const UINT16 code = btapp_mce_swrap_code(event);
  // Code 0 means that the event has no counterpart there, so nothing is reported.
  if (code != 0) btui_app_swrap_map_report(code, p_data);
}

BOOLEAN is_last_component(const char* p_path, const char* p_name) {
  if (p_path == nullptr) return FALSE;
  // Compares only the part after the last backslash, case included: "\telecom\msg\inbox" matches
  // "inbox", and "\inbox\old" does not. A path without a backslash is compared whole.
  const char* p_last = std::strrchr(p_path, '\\');
  return std::strcmp(p_last != nullptr ? p_last + 1 : p_path, p_name) == 0 ? TRUE : FALSE;
}

}  // namespace

// ----- Control ----------------------------------------------------------------------------------------

void btapp_mce_init() {
  APPL_TRACE_DEBUG("btapp_mce_init");
  // The buffers went back at the last disable; after a restart of the stack any others belong to
  // pools that are gone.
  std::memset(&cb, 0, sizeof cb);
  // The packet copies live outside the control block, so the memset does not reach them.
  for (auto& kind : g_chunks)
    for (auto& chunks : kind) chunks.clear();
  // Must follow the memset, which would leave the messages switched off.
  cb.mmi_on = TRUE;
  // Index 0 is a real instance, so "none" has to be set explicitly after the memset.
  cb.disc.connecting_idx = BTAPP_MCE_NO_INST;
  // The client counts as enabled only when the enable event reports success; until then session_of
  // refuses requests.
  BTA_MceEnable(btui_mce_cback, BTAPP_MCE_APP_ID);
}

void btapp_mce_enable() {
  if (!cb.enabled) btapp_mce_init();
}

void btapp_mce_disable() {
  if (cb.enabled) BTA_MceDisable();
}

void btapp_mce_set_send_mmi_msg_status(BOOLEAN on) { cb.mmi_on = on; }

// The entry point for all client events. Each goes to its handler, which updates the control block
// and tells the application task, and is then passed on to the report interface.
void btui_mce_cback(tBTA_MCE_EVT event, tBTA_MCE* p_data) {
  APPL_TRACE_EVENT("btui_mce_cback event:%d", event);
  switch (event) {
    case BTA_MCE_ENABLE_EVT:
      if (p_data->status == BTA_MCE_OK) {
        cb.enabled = TRUE;
        send_mmi(BTUI_MMI_MCE_ENABLE);
      }
      break;
    case BTA_MCE_DISABLE_EVT:
      if (p_data->status == BTA_MCE_OK) {
        cb.enabled = FALSE;
        // Buffers are released only on a confirmed disable; a failed one leaves the client and its
        // listings as they were.
        release_all();
        send_mmi(BTUI_MMI_MCE_DISABLE);
      }
      break;
    case BTA_MCE_START_EVT: on_mn_start(p_data->mn_start_stop); break;
    case BTA_MCE_STOP_EVT: on_mn_stop(p_data->mn_start_stop); break;
    case BTA_MCE_DISCOVER_EVT: sdp_cback(p_data->discover); break;
    case BTA_MCE_MA_OPEN_EVT: on_ma_open(p_data->ma_open); break;
    case BTA_MCE_MA_CLOSE_EVT: on_ma_close(p_data->ma_close); break;
    case BTA_MCE_MN_OPEN_EVT: on_mn_open(p_data->mn_open); break;
    case BTA_MCE_MN_CLOSE_EVT: on_mn_close(p_data->mn_close); break;
    case BTA_MCE_NOTIF_EVT: on_notif(p_data->notif); break;
    case BTA_MCE_NOTIF_REG_EVT:
    case BTA_MCE_SET_MSG_STATUS_EVT:
    case BTA_MCE_UPDATE_INBOX_EVT:
    case BTA_MCE_SET_FOLDER_EVT: on_oper(event, p_data->oper); break;
    case BTA_MCE_FOLDER_LIST_EVT:
    case BTA_MCE_MSG_LIST_EVT: on_list(event, p_data->list_data); break;
    case BTA_MCE_GET_MSG_EVT: on_get_msg(p_data->get_msg); break;
    case BTA_MCE_GET_MAS_INS_INFO_EVT: on_ins_info(p_data->get_mas_ins_info); break;
    case BTA_MCE_PUSH_MSG_EVT: on_push(p_data->push_msg); break;
    case BTA_MCE_MSG_PROG_EVT:
      APPL_TRACE_DEBUG("BTA_MCE_MSG_PROG_EVT read:%u of %u", p_data->prog.read_size, p_data->prog.obj_size);
      break;
    case BTA_MCE_OBEX_PUT_RSP_EVT:
    case BTA_MCE_OBEX_GET_RSP_EVT:
      APPL_TRACE_DEBUG("MCE OBEX response 0x%02x inst_id=%d", p_data->obex_rsp.rsp_code, p_data->obex_rsp.mas_instance_id);
      break;
    default: break;
  }
  // Runs after the handlers, so the state they set is already in place when the report goes out.
  report_to_swrap(event, p_data);
}

// Maps runs of consecutive events to runs of codes by their distance from the first: in the open
// run, the event one above the base 4 gives 0x204 + 5 - 4 = 0x205. The instance information event
// is tested on its own because its code lies outside both runs.
UINT16 btapp_mce_swrap_code(tBTA_MCE_EVT event) {
  if (event == BTA_MCE_ENABLE_EVT) return 0x200;
  if (event == BTA_MCE_DISABLE_EVT) return 0x201;
  if (event == BTA_MCE_START_EVT || event == BTA_MCE_STOP_EVT) return static_cast<UINT16>(0x202 + event - 1);
  if (event >= BTA_MCE_MA_OPEN_EVT && event <= BTA_MCE_GET_MSG_EVT) return static_cast<UINT16>(0x204 + event - 4);
  if (event == BTA_MCE_GET_MAS_INS_INFO_EVT) return 0x214;
  if (event >= BTA_MCE_PUSH_MSG_EVT && event <= BTA_MCE_OBEX_GET_RSP_EVT) return static_cast<UINT16>(0x210 + event - 17);
  return 0;
}

// ----- Discovery and connection -----------------------------------------------------------------------

void btapp_mce_init_sdp(const BD_ADDR bd_addr) {
  std::memcpy(cb.disc.bd_addr, bd_addr, BD_ADDR_LEN);
  // Both marks are set before the request, so the callback finds them right however soon it comes,
  // and an old abort cannot hit the new discovery.
  cb.disc.sdp_running = TRUE;
  cb.disc.abort_pending = FALSE;
  BTA_MceDiscover(bd_addr);
}

void btapp_mse_sdp_searching_abort() {
  if (cb.disc.sdp_running) {
    // A running discovery is not stopped here. It is only marked, and sdp_cback reports the abort
    // when the result arrives.
    cb.disc.abort_pending = TRUE;
    send_mmi(BTUI_MMI_MCE_SDP_ABORT_PENDING);
    return;
  }
  // With no discovery running there is no callback to wait for, so the abort is reported at once.
  send_mmi(BTUI_MMI_MCE_SDP_CBACK,
           {static_cast<UINT8>(BTAPP_MCE_SDP_ABORTED & 0xFF), static_cast<UINT8>(BTAPP_MCE_SDP_ABORTED >> 8)});
}

// Runs discovery, instance look-up and connection in one go. The marks must be set before the
// discovery starts, because sdp_cback decides by them whether to connect or to report.
void btapp_mce_script_open(const BD_ADDR bd_addr, UINT8 inst_id) {
  cb.script.search = TRUE;
  cb.script.open_pending = TRUE;
  cb.script.inst_id = inst_id;
  cb.script.inst_idx = BTAPP_MCE_NO_INST;
  std::memcpy(cb.script.bd_addr, bd_addr, BD_ADDR_LEN);
  btapp_mce_init_sdp(bd_addr);
}

void btapp_mce_connect(UINT8 inst_idx) {
  if (!valid_idx(inst_idx)) return;
  const UINT8 inst_id = cb.disc.inst[inst_idx].mas_inst_id;
  APPL_TRACE_DEBUG("btapp_mce_connect inst idx=%d id=%d", inst_idx, inst_id);
  cb.disc.connecting_idx = inst_idx;
  tBTAPP_MCE_INST& in = cb.inst[inst_idx];
  // An instance that is already connected is not opened again; the message carries 0 as its last
  // byte to show that nothing new was set up.
  if (in.connected) {
    cb.script.open_pending = FALSE;
    send_mmi(BTUI_MMI_MCE_OPEN, {BTA_MCE_OK, inst_idx, 0});
    return;
  }
  // Set before the open request, because on_ma_open accepts a result only for an instance marked
  // as connecting.
  in.connecting = TRUE;
  // Connects to the device of the last discovery, whose records also gave the instance id.
  btapp_mce_open(cb.disc.bd_addr, inst_id);
}

void btapp_mce_open(const BD_ADDR bd_addr, UINT8 inst_id) { BTA_MceOpen(bd_addr, inst_id, btapp_mce_open_sec_mask); }

void btapp_mce_abort(const BD_ADDR bd_addr, UINT8 inst_id) { BTA_MceAbort(bd_addr, inst_id); }

// ----- Requests ---------------------------------------------------------------------------------------

BOOLEAN btapp_mce_close(UINT8 inst_id) {
  UINT16 sess = 0;
  if (!session_of(inst_id, &sess)) return FALSE;
  set_oper(sess, BTAPP_MCE_OPER_CLOSE);
  BTA_MceClose(sess);
  return TRUE;
}

BOOLEAN btapp_mce_update_inbox(UINT8 inst_id) {
  UINT16 sess = 0;
  if (!session_of(inst_id, &sess)) return FALSE;
  set_oper(sess, BTAPP_MCE_OPER_UPDATE_INBOX);
  BTA_MceUpdateInbox(sess);
  return TRUE;
}

BOOLEAN btapp_mce_get_folder_list(UINT8 inst_id, UINT16 max_count, UINT16 offset) {
  UINT16 sess = 0;
  if (!session_of(inst_id, &sess)) return FALSE;
  const UINT8 idx = btapp_mce_get_inst_idx_with_sees_id(sess);
  // The next packet starts a new listing. The operation is not marked here: on_list accepts the
  // result only if the caller set BTAPP_MCE_OPER_FOLDER_LIST, as btapp_mce_start_browsing_setup
  // does.
  if (valid_idx(idx)) cb.folder[idx].reinit = TRUE;
  BTA_MceGetFolderList(sess, max_count, offset);
  return TRUE;
}

BOOLEAN btapp_mce_get_msg_list(UINT8 inst_id, const char* p_folder, const tBTA_MCE_MSG_LIST_FILTER* p_filter) {
  UINT16 sess = 0;
  if (!session_of(inst_id, &sess)) return FALSE;
  set_oper(sess, BTAPP_MCE_OPER_MSG_LIST);
  const UINT8 idx = btapp_mce_get_inst_idx_with_sees_id(sess);
  // Without this the new listing's packets would be added to the entries of the previous one.
  if (valid_idx(idx)) cb.ml[idx].reinit = TRUE;
  BTA_MceGetMsgList(sess, p_folder != nullptr ? p_folder : "", p_filter);
  return TRUE;
}

BOOLEAN btapp_mce_get_cur_msg_list(UINT8 inst_idx) {
  if (!valid_idx(inst_idx)) return FALSE;
  // Asks with an empty folder name and no filter.
  return btapp_mce_get_msg_list(cb.disc.inst[inst_idx].mas_inst_id, "", nullptr);
}

BOOLEAN btapp_mce_set_folder(UINT8 inst_id, UINT8 flag, const char* p_name) {
  UINT16 sess = 0;
  if (!session_of(inst_id, &sess)) return FALSE;
  set_oper(sess, BTAPP_MCE_OPER_SET_FOLDER);
  BTA_MceSetFolder(sess, flag, p_name != nullptr ? p_name : "");
  return TRUE;
}

BOOLEAN btapp_mce_register_notif(UINT8 inst_id, UINT8 status) {
  UINT16 sess = 0;
  if (!session_of(inst_id, &sess)) return FALSE;
  set_oper(sess, BTAPP_MCE_OPER_NOTIF_REG);
  // Kept until the result, because the event does not say which state was asked for; on_oper
  // copies it on success.
  cb.req_notif_status = status;
  BTA_MceNotifReg(sess, status);
  return TRUE;
}

BOOLEAN btapp_mce_set_msg_status(UINT8 inst_id, const char* p_handle, UINT8 indicator, UINT8 value) {
  tBTA_MA_MSG_HANDLE handle;
  // The handle is converted before anything is marked, so a bad one returns FALSE with the
  // instance unchanged.
  if (!btapp_mce_convert_hex_str_to_64bit_handle(p_handle, handle)) return FALSE;
  UINT16 sess = 0;
  if (!session_of(inst_id, &sess)) return FALSE;
  set_oper(sess, BTAPP_MCE_OPER_SET_STATUS);
  BTA_MceSetMsgStatus(sess, handle, indicator, value);
  return TRUE;
}

BOOLEAN btapp_mce_get_msg(UINT8 inst_id, const char* p_handle, BOOLEAN attachment, tBTA_MA_CHARSET charset,
                          UINT8 frac_req) {
  tBTA_MCE_GET_MSG_PARAM param = {};
  // The handle goes straight into the parameter block; a bad text ends the request before a
  // session is looked up.
  if (!btapp_mce_convert_hex_str_to_64bit_handle(p_handle, param.handle)) return FALSE;
  UINT16 sess = 0;
  if (!session_of(inst_id, &sess)) return FALSE;
  param.attachment = attachment;
  param.charset = charset;
  param.fraction_request = frac_req;
  set_oper(sess, BTAPP_MCE_OPER_GET_MSG);
  BTA_MceGetMsg(sess, &param);
  return TRUE;
}

BOOLEAN btapp_mce_push_msg(UINT8 inst_id, const char* p_folder, const char* p_file, UINT8 transparent, UINT8 retry,
                           tBTA_MA_CHARSET charset) {
  UINT16 sess = 0;
  if (!session_of(inst_id, &sess)) return FALSE;
  // Missing names are passed as empty strings, so the stack gets no null pointer for them.
  const tBTA_MCE_PUSH_MSG_PARAM param = {p_folder != nullptr ? p_folder : "", p_file != nullptr ? p_file : "",
                                         transparent, retry, charset};
  set_oper(sess, BTAPP_MCE_OPER_PUSH);
  BTA_McePushMsg(sess, &param);
  return TRUE;
}

BOOLEAN btapp_mce_get_mas_ins_info() {
  if (!cb.enabled) {
    APPL_TRACE_ERROR("MCE not enabled");
    return FALSE;
  }
  for (UINT8 i = 0; i < BTAPP_MCE_NUM_INST; ++i) {
    // Takes the connected instance with the lowest index; at most one request is sent.
    if (!cb.inst[i].connected) continue;
    // Index i means the same instance in both tables: the connection in cb.inst and the discovered
    // record in cb.disc.inst.
    BTA_MceGetMASInstanceInfo(cb.inst[i].sess_id, cb.disc.inst[i].mas_inst_id);
    APPL_TRACE_EVENT("Sent MA get MAS instance info");
    return TRUE;
  }
  APPL_TRACE_EVENT("Open a MA connection first!");
  return FALSE;
}

BOOLEAN btapp_mce_get_mas_ins_info(UINT8 inst_id) {
  UINT16 sess = 0;
  if (!session_of(inst_id, &sess)) return FALSE;
  BTA_MceGetMASInstanceInfo(sess, inst_id);
  return TRUE;
}

BOOLEAN btapp_mce_mn_start(UINT8 sec_mask, const char* p_service_name) {
  if (cb.mn.started) {
    APPL_TRACE_EVENT("MN server has already been started");
    return FALSE;
  }
  // The name is kept for the life of the server and cut to the size of its field.
  std::snprintf(cb.mn.service_name, sizeof cb.mn.service_name, "%s", p_service_name != nullptr ? p_service_name : "");
  // Marked before the call, because on_mn_start ignores a result without this mark.
  cb.mn.oper = BTAPP_MCE_MN_OPER_START;
  BTA_MceMnStart(sec_mask, cb.mn.service_name, btui_cfg.mce_supported_features);
  return TRUE;
}

BOOLEAN btapp_mce_mn_stop() {
  if (!cb.mn.started) {
    APPL_TRACE_EVENT("MN server has not been started");
    return FALSE;
  }
  // The started mark stays until on_mn_stop reports success.
  cb.mn.oper = BTAPP_MCE_MN_OPER_STOP;
  BTA_MceMnStop();
  return TRUE;
}

// ----- Folder walk -----------------------------------------------------------------------------------

void btapp_mce_start_folder_walk(UINT8 inst_idx) {
  if (!valid_idx(inst_idx)) return;
  cb.folder[inst_idx].reinit = TRUE;
  cb.ml[inst_idx].reinit = TRUE;
  // In the inbox the peer is first asked to update it; elsewhere the folder listing is requested
  // directly.
  if (btapp_mce_is_inbox_folder(cb.inst[inst_idx].cur_path)) btapp_mce_start_inbox_update(inst_idx);
  else btapp_mce_start_browsing_setup(inst_idx);
}

void btapp_mce_start_browsing_setup(UINT8 inst_idx) {
  if (!valid_idx(inst_idx)) return;
  cb.inst[inst_idx].browsing_setup = TRUE;
  // Set here because btapp_mce_get_folder_list does not mark the operation itself.
  cb.inst[inst_idx].ma_oper = BTAPP_MCE_OPER_FOLDER_LIST;
  cb.folder[inst_idx].reinit = TRUE;
  // Asks for up to 100 folders from the first one on. If nothing was sent, both marks are taken
  // back, or the instance would wait for a result that never comes.
  if (!btapp_mce_get_folder_list(cb.disc.inst[inst_idx].mas_inst_id, 100, 0)) {
    cb.inst[inst_idx].ma_oper = BTAPP_MCE_OPER_NONE;
    cb.inst[inst_idx].browsing_setup = FALSE;
  }
}

void btapp_mce_start_inbox_update(UINT8 inst_idx) {
  if (!valid_idx(inst_idx)) return;
  btapp_mce_update_inbox(cb.disc.inst[inst_idx].mas_inst_id);
}

// Works out the target path locally, asks the peer for the change and keeps the path in new_path.
// The current path stays as it is until btapp_mce_set_to_new_folder. FALSE means that no request
// went out.
BOOLEAN btapp_mce_chdir(UINT8 flag, const char* p_name, UINT8 inst_idx) {
  if (!valid_idx(inst_idx)) return FALSE;
  tBTAPP_MCE_INST& in = cb.inst[inst_idx];
  const char* p = p_name != nullptr ? p_name : "";
  const size_t name_len = std::strlen(p);
  std::string path = in.cur_path;
  if (flag == BTA_MCE_DIR_NAV_ROOT_OR_DOWN_ONE_LVL) {
    // Down appends: "\telecom" with "msg" gives "\telecom\msg". An empty name means the root,
    // which is the empty path.
    if (name_len > 0) path += "\\" + std::string(p);
    else path.clear();
  } else if (flag == BTA_MCE_DIR_NAV_UP_ONE_LVL) {
    // There is no level above the root.
    if (path.empty()) return FALSE;
    const size_t cut = path.find_last_of('\\');
    // Cuts the last component with its backslash: "\telecom\msg" becomes "\telecom", and
    // "\telecom" becomes the empty root path.
    path.resize(cut == std::string::npos ? 0 : cut);
    APPL_TRACE_DEBUG("up one level path=[%s], name=[%s]", path.c_str(), p);
    if (name_len > 0) {
      // Up with a name moves to a sibling folder: "\telecom\msg" with "x" gives "\telecom\x".
      path += "\\" + std::string(p);
      APPL_TRACE_DEBUG("up one then down one path=[%s]", path.c_str());
    }
  } else {
    return FALSE;
  }
  // A path that would not fit is refused whole: nothing is sent.
  if (path.size() + 1 > static_cast<size_t>(BTAPP_MCE_PATH_LEN)) {
    APPL_TRACE_ERROR("btapp_mce_chdir: path too long (%u)", static_cast<unsigned>(path.size()));
    return FALSE;
  }
  // A move that ends where it began, such as root to root, sends nothing and returns FALSE.
  if (path == in.cur_path) return FALSE;
  if (!btapp_mce_set_folder(cb.disc.inst[inst_idx].mas_inst_id, flag, p)) return FALSE;
  // Written only after the request was sent, so a refused one leaves the earlier target in place.
  std::snprintf(in.new_path, sizeof in.new_path, "%s", path.c_str());
  return TRUE;
}

// Makes the target of btapp_mce_chdir the current folder. It should follow a successful folder
// change, because it does not check the result itself.
void btapp_mce_set_to_new_folder(UINT8 inst_idx) {
  if (!valid_idx(inst_idx)) return;
  tBTAPP_MCE_INST& in = cb.inst[inst_idx];
  // The old path must be saved before the next line overwrites it.
  std::memcpy(in.prev_path, in.cur_path, sizeof in.prev_path);
  std::memcpy(in.cur_path, in.new_path, sizeof in.cur_path);
}

void btapp_mce_back_to_root() { send_mmi(BTUI_MMI_MCE_BACK_TO_ROOT); }

const char* btapp_mce_get_next_folder(UINT8 inst_idx) { return valid_idx(inst_idx) ? cb.inst[inst_idx].next_folder : ""; }

void btapp_mce_set_next_folder(UINT8 inst_idx, const char* p_name) {
  if (!valid_idx(inst_idx)) return;
  // A longer name is cut to the field, and a null one clears it.
  std::snprintf(cb.inst[inst_idx].next_folder, sizeof cb.inst[inst_idx].next_folder, "%s",
                p_name != nullptr ? p_name : "");
}

BOOLEAN btapp_mce_is_first_folder_setup(UINT8 inst_idx) {
  return valid_idx(inst_idx) ? cb.inst[inst_idx].first_folder_setup : FALSE;
}
void btapp_mce_set_first_folder_setup(UINT8 inst_idx, BOOLEAN on) {
  if (valid_idx(inst_idx)) cb.inst[inst_idx].first_folder_setup = on;
}
BOOLEAN btapp_mce_is_browsing_setup(UINT8 inst_idx) { return valid_idx(inst_idx) ? cb.inst[inst_idx].browsing_setup : FALSE; }
void btapp_mce_set_browsing_setup(UINT8 inst_idx, BOOLEAN on) {
  if (valid_idx(inst_idx)) cb.inst[inst_idx].browsing_setup = on;
}

// ----- Look-ups ---------------------------------------------------------------------------------------

UINT8 btapp_mce_get_inst_idx_with_sees_id(UINT16 sess_id) {
  // Tests connected first, since unused and closed instances hold a zero or old session id that
  // could match.
  for (UINT8 i = 0; i < BTAPP_MCE_NUM_INST; ++i)
    if (cb.inst[i].connected && cb.inst[i].sess_id == sess_id) return i;
  return BTAPP_MCE_NO_INST;
}

// Gives 0 for a bad index. It does not test the connection, so after a close it still returns the
// old session id.
UINT16 btapp_mce_get_sess_id_with_inst_idx(UINT8 inst_idx) { return valid_idx(inst_idx) ? cb.inst[inst_idx].sess_id : 0; }

UINT8 btapp_mce_get_inst_id_with_inst_idx(UINT8 inst_idx) {
  return valid_idx(inst_idx) ? cb.disc.inst[inst_idx].mas_inst_id : BTAPP_MCE_NO_INST;
}

UINT8 btapp_mce_get_inst_idx_with_inst_id(UINT8 inst_id) {
  // Stops at the number of discovered records: the zeroed slots after them would otherwise match
  // an instance id of 0.
  for (UINT8 i = 0; i < cb.disc.num_inst && i < BTAPP_MCE_NUM_INST; ++i)
    if (cb.disc.inst[i].mas_inst_id == inst_id) return i;
  return BTAPP_MCE_NO_INST;
}

BOOLEAN btapp_mce_get_mas_session_id(UINT8 inst_id, UINT16* p_sess_id) {
  const UINT8 idx = btapp_mce_get_inst_idx_with_inst_id(inst_id);
  // A discovered instance without a connection has no session and gives FALSE.
  if (!valid_idx(idx) || !cb.inst[idx].connected) return FALSE;
  // A caller that only wants to know whether a session exists may pass null.
  if (p_sess_id != nullptr) *p_sess_id = cb.inst[idx].sess_id;
  return TRUE;
}

BOOLEAN btapp_mce_is_connected(UINT8 inst_idx) { return valid_idx(inst_idx) ? cb.inst[inst_idx].connected : FALSE; }

BOOLEAN btapp_mce_is_ma_oper_match(UINT8 inst_idx, UINT8 oper) {
  return valid_idx(inst_idx) && cb.inst[inst_idx].ma_oper == oper ? TRUE : FALSE;
}

BOOLEAN btapp_mce_is_mn_oper_match(UINT8 oper) { return cb.mn.oper == oper ? TRUE : FALSE; }

UINT8 btapp_mce_get_active_inst_idx() { return cb.active_idx; }
void btapp_mce_set_active_inst_idx(UINT8 inst_idx) {
  // A bad index is ignored and the previous choice stays.
  if (valid_idx(inst_idx)) cb.active_idx = inst_idx;
}

// ----- Utilities and listing queries ------------------------------------------------------------------

void btapp_utl_freebuf(void** pp_buf) {
  if (pp_buf == nullptr || *pp_buf == nullptr) return;
  GKI_freebuf(*pp_buf);
  *pp_buf = nullptr;
}

BOOLEAN btapp_mce_toggle_status(BOOLEAN flag) { return flag ? FALSE : TRUE; }

BOOLEAN btapp_mce_is_attachment_included(UINT8 inst_idx, UINT16 entry_idx) {
  // Entries at or past entry_count hold no record of the current listing.
  if (!valid_idx(inst_idx) || entry_idx >= cb.ml[inst_idx].entry_count) return FALSE;
  const tXML_ML_ENTRY& e = cb.ml[inst_idx].entries[entry_idx];
  return e.p_attachment_size != nullptr && e.attachment_size_len > 0 ? TRUE : FALSE;
}

BOOLEAN btapp_mce_is_fractioned_deliver(UINT8 inst_idx, UINT16 entry_idx) {
  if (!valid_idx(inst_idx) || entry_idx >= cb.ml[inst_idx].entry_count) return FALSE;
  const tXML_ML_ENTRY& e = cb.ml[inst_idx].entries[entry_idx];
  // Matches the whole word with its case; a missing field reads as empty and gives FALSE.
  return text_of(e.p_reception_status, e.reception_status_len) == "fractioned" ? TRUE : FALSE;
}

BOOLEAN btapp_mce_is_inbox_folder(const char* p_path) { return is_last_component(p_path, "inbox"); }
BOOLEAN btapp_mce_is_deleted_folder(const char* p_path) { return is_last_component(p_path, "deleted"); }

BOOLEAN btapp_mce_convert_hex_str_to_64bit_handle(const char* p_text, tBTA_MA_MSG_HANDLE handle) {
  // Null and texts of more than 16 digits are refused before the converter sees them.
  if (p_text == nullptr || std::strlen(p_text) > BTA_MA_HANDLE_TEXT_LEN) return FALSE;
  return bta_mse_convert_hex_str_to_64bit_handle(p_text, handle);
}

// ----- Readers ----------------------------------------------------------------------------------------

BOOLEAN btapp_mce_xml_folder_parse(UINT8 inst_idx, const UINT8* p_data, UINT16 len, BOOLEAN final) {
  if (!valid_idx(inst_idx)) return FALSE;
  // The template arguments are written out because the entry count comes last and cannot be
  // deduced from the call.
  return reader_parse<tBTAPP_MCE_FOLDER_READER, decltype(&XML_FolderInit), decltype(&XML_FolderParse),
                      BTAPP_MCE_FOLDER_ENTRIES>(cb.folder[inst_idx], XML_FolderInit, XML_FolderParse,
                                                "btapp_mce_xml_folder_parse", p_data, len, final);
}

BOOLEAN btapp_mce_xml_ml_parse(UINT8 inst_idx, const UINT8* p_data, UINT16 len, BOOLEAN final) {
  if (!valid_idx(inst_idx)) return FALSE;
  return reader_parse<tBTAPP_MCE_ML_READER, decltype(&XML_MlInit), decltype(&XML_MlParse), BTAPP_MCE_ML_ENTRIES>(
      cb.ml[inst_idx], XML_MlInit, XML_MlParse, "btapp_mce_xml_ml_parse", p_data, len, final);
}

// Parses a whole report in one call, unlike the listings, which come packet by packet. The entries
// stay readable for the caller until the reader is cleaned up or restarted.
BOOLEAN btapp_mce_xml_evt_rpt_parse(const UINT8* p_data, UINT16 len) {
  tBTAPP_MCE_RPT_READER& r = cb.rpt;
  if (r.reinit || !r.active) {
    // Releases an earlier parser state and its block before the entries are wiped and set up
    // again.
    rpt_reader_cleanup();
    std::memset(r.entries, 0, sizeof r.entries);
    r.entry_count = 0;
    XML_EvtRptInit(&r.st, r.entries, BTAPP_MCE_RPT_ENTRIES);
    r.active = TRUE;
    r.reinit = FALSE;
  }
  const UINT16 take = len < BTAPP_MCE_RPT_LEN ? len : BTAPP_MCE_RPT_LEN;
  std::vector<UINT8> text(p_data != nullptr ? p_data : reinterpret_cast<const UINT8*>(""),
                          p_data != nullptr ? p_data + take : reinterpret_cast<const UINT8*>(""));
  // A block still held from a previous call is used again, so the reader never owns more than one.
  if (r.p_block == nullptr) r.p_block = static_cast<UINT8*>(GKI_getbuf(BTAPP_MCE_RPT_LEN));
  if (r.p_block == nullptr) {
    APPL_TRACE_ERROR("btapp_mce_xml_evt_rpt_parse: Out of Resources");
    return FALSE;
  }
  UINT16 space = BTAPP_MCE_RPT_LEN;
  const UINT8 result = XML_EvtRptParse(&r.st, text.data(), static_cast<UINT16>(text.size()), r.p_block, &space,
                                       &r.entry_count);
  // One block only: a report needing a second keeps the events filled so far.
  if (result == XML_OBJ_ST_NO_ROOM) APPL_TRACE_WARNING("btapp_mce_xml_evt_rpt_parse: Out of Resources,discard partial data. ");
  APPL_TRACE_DEBUG("btapp_mce_xml_evt_rpt_parse (status:%d, len:%d, entries:%d)", result, take, r.entry_count);
  // A report cut at 1,536 bytes still gives the events completed before the cut.
  if (result == XML_OBJ_ST_BAD || result == XML_OBJ_ST_NO_BUF) return FALSE;
  // A finished report is TRUE even with 0 events, so on_notif tests entry_count itself. An
  // unfinished one needs at least one event.
  return result == XML_OBJ_ST_DONE || r.entry_count > 0 ? TRUE : FALSE;
}
