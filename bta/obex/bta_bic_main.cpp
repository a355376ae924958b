// The imaging client's dispatch: the users' table, the checks of each API message, and the state
// table of the one connection they share.
#include <cstring>

#include "bta/obex/bta_bic_int.h"
#include "stack/goep/goep_api.h"

namespace {

// The control block as BTA_BicInit leaves it; also its value before any start.
tBTA_BIC_CB initial_cb() {
  // Value-initialisation clears the rest: no slot in use, no active user, no waiting file event,
  // and sec_state at BTA_BIC_SEC_NONE.
  tBTA_BIC_CB cb = {};
  cb.fd = BTA_FS_INVALID_FD;
  // Zero would not do here, because 0 is BTA_BIC_OP_ABORT, a real operation.
  cb.b_op = BTA_BIC_OP_NONE;
  // Slot 0 is a valid user, so "none" has to be negative; bta_bic_report tests for >= 0.
  cb.dereg_pending = -1;
  // The states start at 1, so a merely zeroed block would match no row of the table and ignore
  // each event.
  cb.state = BTA_BIC_IDLE_ST;
  return cb;
}

}  // namespace

tBTA_BIC_CB bta_bic_cb = initial_cb();

namespace {

using Row = tBTA_BIC_ROW;
constexpr UINT8 kKeep = sm::kKeepState;

constexpr UINT8 IDLE = BTA_BIC_IDLE_ST;
constexpr UINT8 CONNECTING = BTA_BIC_CONNECTING_ST;
constexpr UINT8 CONNECTED = BTA_BIC_CONNECTED_ST;
constexpr UINT8 CLOSING = BTA_BIC_CLOSING_ST;

// The rows hold just the low byte of an event: BTA_BIC_API_REQ_EVT, 0x0C05, is stored as 0x05, and
// bta_bic_run_row cuts the incoming event the same way.
constexpr UINT8 ev(UINT16 event) { return static_cast<UINT8>(event & 0xFF); }

// clang-format off
// A row's next state is stored before its action runs; actions feed further events themselves.
const Row kRows[] = {
    {IDLE,       ev(BTA_BIC_API_REQ_EVT),   bta_bic_start,         CONNECTING},
    {IDLE,       ev(BTA_BIC_API_CLOSE_EVT), bta_bic_clean_up,      IDLE},

    {CONNECTING, ev(BTA_BIC_API_REQ_EVT),   bta_bic_auth_rsp,      kKeep},
    {CONNECTING, ev(BTA_BIC_API_CLOSE_EVT), bta_bic_stop,          CLOSING},
    {CONNECTING, ev(BTA_BIC_BI_EVT),        bta_bic_cing_bi_evt,   kKeep},
    {CONNECTING, ev(BTA_BIC_CONNECTED_EVT), bta_bic_connected,     CONNECTED},
    {CONNECTING, ev(BTA_BIC_CLOSED_EVT),    bta_bic_clean_up,      IDLE},

    {CONNECTED,  ev(BTA_BIC_API_REQ_EVT),   bta_bic_snd_req,       kKeep},
    {CONNECTED,  ev(BTA_BIC_API_CLOSE_EVT), bta_bic_stop,          CLOSING},
    {CONNECTED,  ev(BTA_BIC_BI_EVT),        bta_bic_con_bi_evt,    kKeep},
    {CONNECTED,  ev(BTA_BIC_CLOSED_EVT),    bta_bic_link_lost,     IDLE},

    {CLOSING,    ev(BTA_BIC_BI_EVT),        bta_bic_closing_bi_evt, kKeep},
    {CLOSING,    ev(BTA_BIC_CLOSED_EVT),    bta_bic_clean_up,      IDLE},
};
// clang-format on

void report_to(const tBTA_BIC_USER* p_user, tBTA_BIC_EVT event, tBTA_BIC* p_data) {
  if (p_user != nullptr && p_user->p_cback != nullptr) p_user->p_cback(event, p_data);
}

// Takes the lowest free slot, whose index is the handle in later messages. With a full table the
// caller still gets its register event, carrying BTA_BIC_NO_SLOT, so the answer goes to the
// message's own call-back and not through a slot.
void api_register(const tBTA_BIC_API_REGISTER& r) {
  tBTA_BIC data = {};
  data.reg.slot = BTA_BIC_NO_SLOT;
  for (UINT8 i = 0; i < BTA_BIC_MAX_USERS; ++i) {
    tBTA_BIC_USER& u = bta_bic_cb.users[i];
    if (u.in_use) continue;
    u = {r.p_cback, r.app_id, TRUE};
    data.reg.slot = i;
    break;
  }
  APPL_TRACE_API("bta_bic_api_register: %d", data.reg.slot);
  if (r.p_cback != nullptr) r.p_cback(BTA_BIC_REGISTER_EVT, &data);
}

// The range test comes first, so a handle past the table never indexes it.
bool registered(UINT8 handle) { return handle < BTA_BIC_MAX_USERS && bta_bic_cb.users[handle].in_use; }

void api_deregister(const tBTA_BIC_API_HANDLE& d) {
  tBTA_BIC_CB& cb = bta_bic_cb;
  if (!registered(d.handle)) return;
  tBTA_BIC_USER* p_user = &cb.users[d.handle];
  // A user without the connection can go at once, and the connection of another user is not
  // touched.
  if (p_user != cb.p_active) {
    *p_user = {};
    return;
  }
  // The active user's slot is freed by the clean-up of its connection.
  cb.dereg_pending = static_cast<INT8>(d.handle);
  // dereg_pending is stored before this call because the clean-up can run inside it, as the IDLE
  // row for a close does. The close has no message here, so its actions get a null p_data.
  bta_bic_sm_execute(BTA_BIC_API_CLOSE_EVT, nullptr);
}

// Any refused request is reported as a put event with the busy status. It goes to the caller's own
// slot, since bta_bic_report would tell the active user instead.
void busy(const tBTA_BIC_USER* p_user) {
  tBTA_BIC data = {};
  data.put.status = BTA_BIC_ST_BUSY;
  report_to(p_user, BTA_BIC_PUT_EVT, &data);
}

// bta_bic_api_request: a connect makes the caller the active user when there is none; anything
// else runs only for the active user.
void api_request(tBTA_BIC_DATA* p_data) {
  tBTA_BIC_CB& cb = bta_bic_cb;
  const tBTA_BIC_API_REQ& r = p_data->req;
  if (!registered(r.handle)) {
    APPL_TRACE_WARNING("bta_bic_api_request: handle %d not registered", r.handle);
    return;
  }
  tBTA_BIC_USER* p_user = &cb.users[r.handle];
  if (r.b_op == BTA_BIC_OP_CONNECT) {
    // The active user's own second connect is refused here too.
    if (cb.p_active != nullptr || cb.state != BTA_BIC_IDLE_ST) return busy(p_user);
    // Set before the event runs, so that reports made by the start action already find this user.
    cb.p_active = p_user;
    cb.features = r.features;
  } else if (p_user != cb.p_active) {
    return busy(p_user);
  }
  bta_bic_sm_execute(BTA_BIC_API_REQ_EVT, p_data);
}

void api_close(tBTA_BIC_DATA* p_data) {
  tBTA_BIC_CB& cb = bta_bic_cb;
  const UINT8 handle = p_data->api.handle;
  if (!registered(handle)) return;
  // Closing is for the active user alone; another registered user just learns that it is not
  // active, and the connection stays up.
  if (&cb.users[handle] != cb.p_active) {
    tBTA_BIC data = {};
    data.status = BTA_BIC_ST_NOT_ACTIVE;
    return report_to(&cb.users[handle], BTA_BIC_CLOSE_EVT, &data);
  }
  bta_bic_sm_execute(BTA_BIC_API_CLOSE_EVT, p_data);
}

}  // namespace

// Forgets the registrations as well, without telling the users.
void BTA_BicInit(void) { bta_bic_cb = initial_cb(); }

void bta_bic_report(tBTA_BIC_EVT event, tBTA_BIC* p_data) {
  const tBTA_BIC_CB& cb = bta_bic_cb;
  const tBTA_BIC_USER* p_user = cb.p_active;
  // Once p_active is cleared, a user that is deregistering can still be reached by its slot: with
  // dereg_pending at 2 the report goes to users[2].
  if (p_user == nullptr && cb.dereg_pending >= 0) p_user = &cb.users[cb.dereg_pending];
  report_to(p_user, event, p_data);
}

void bta_bic_sm_execute(UINT16 event, tBTA_BIC_DATA* p_data) {
  tBTA_BIC_CB& cb = bta_bic_cb;
  APPL_TRACE_EVENT("BIC event 0x%04x, state %d", event, cb.state);
  // An event without a row for the current state is dropped, for example BTA_BIC_CONNECTED_EVT
  // while closing.
  bta_bic_run_row(kRows, &cb.state, event, p_data);
}

void bta_bic_feed(UINT16 event) { bta_bic_sm_execute(event, nullptr); }

BOOLEAN bta_bic_hdl_event(BT_HDR* p_msg) {
  auto* p_data = reinterpret_cast<tBTA_BIC_DATA*>(p_msg);
  // The high nibble of the low byte splits the two machines: 0x0C17 gives 0x10 and goes to the
  // secondary service, 0x0C07 gives 0 and stays here.
  if ((p_msg->event & 0x00F0) == (BTA_BIS_EVT_BASE & 0x00F0)) {
    bta_bis_int_event(p_msg);
    return TRUE;
  }
  switch (p_msg->event) {
    case BTA_BIC_API_REGISTER_EVT: api_register(p_data->reg); break;
    case BTA_BIC_API_DEREGISTER_EVT: api_deregister(p_data->api); break;
    case BTA_BIC_API_REQ_EVT: api_request(p_data); break;
    case BTA_BIC_API_CLOSE_EVT: api_close(p_data); break;
    case BTA_BIC_CI_WRITE_EVT:
    case BTA_BIC_CI_READ_EVT:
    case BTA_BIC_CI_OPEN_EVT: {
      tBTA_BIC_CB& cb = bta_bic_cb;
      tBTA_BIC data = {};
      if (p_msg->event == BTA_BIC_CI_OPEN_EVT) {
        if (p_data->open_evt.status == BTA_FS_CO_OK) cb.fd = p_data->open_evt.fd;
        const UINT16 evt = cb.bip_open_evt;
        // Cleared before GOEP is answered, so that an event stored by a further file request
        // during that call is not wiped afterwards.
        cb.bip_open_evt = 0;
        GOEP_OpenRsp(static_cast<UINT32>(p_data->open_evt.fd), p_data->open_evt.status, p_data->open_evt.file_size, evt);
      } else if (p_msg->event == BTA_BIC_CI_READ_EVT) {
        const UINT16 evt = cb.bip_read_evt;
        cb.bip_read_evt = 0;
        GOEP_ReadRsp(static_cast<UINT32>(p_data->read_evt.fd), p_data->read_evt.status, p_data->read_evt.num_read, evt);
        // bta_fs_ci_read sends a count of 0 for a failed read, so failed reads report no progress
        // in bytes.
        data.progress = {p_data->read_evt.fd, p_data->read_evt.num_read};
        bta_bic_report(BTA_BIC_PROGRESS_EVT, &data);
      } else {
        const UINT16 evt = cb.bip_write_evt;
        cb.bip_write_evt = 0;
        GOEP_WriteRsp(static_cast<UINT32>(p_data->write_evt.fd), p_data->write_evt.status, evt);
        // bta_fs_ci_write passes no byte count, so the size comes from the control block.
        data.progress = {p_data->write_evt.fd, cb.write_bytes};
        if (cb.fd != BTA_FS_INVALID_FD) bta_bic_report(BTA_BIC_PROGRESS_EVT, &data);
      }
      break;
    }
    default:
      bta_bic_sm_execute(p_msg->event, p_data);
      // The message's heap parts are released after the machine has run, whether or not a row took
      // the event.
      if (p_msg->event == BTA_BIC_BI_EVT) bta_bic_free_bi_msg(p_data);
      break;
  }
  return TRUE;
}
