// GAP's device-manager half: inquiry and name requests through two request blocks, the
// find-address-by-name procedure, the class-of-device editor, and calls passed on to the device
// manager with their status turned into GAP codes.
#include <cstring>

#include "stack/btm/btm_api.h"
#include "stack/btu/btu_seams.h"
#include "stack/gap/gap_int.h"

// Starts inquiries, name requests and a search for a device by name, and hands their outcomes to
// the caller's callbacks. An inquiry or name request takes a block from gap_cb, passes the device
// manager the callback function bound to that block's index, and gives the block back on
// completion, on a refused start or on a cancel that succeeds at once. The name search keeps its
// own state in gap_cb and chains one inquiry to successive name requests. GAP_Init has to run
// before the first request, since it fills in the per-block callbacks. The remaining calls hold no
// request state and go straight to the device manager.
tGAP_CB gap_cb;

namespace {

// The LE half of a connectable mode (bit 8 of BTM_SetConnectability's mode).
constexpr UINT16 kLeConnectable = 0x0100;

// ----- Request blocks ----------------------------------------------------------------------------

tGAP_INFO* gap_allocate_cb() {
  // The first free block wins, and a null return means the blocks are taken, which callers report
  // as GAP_ERR_NO_CTRL_BLK. Clearing the block matters because freeing leaves its event and
  // results callback behind. The stored index picks the matching entry of gap_cb.btm_cback.
  for (UINT8 i = 0; i < GAP_MAX_BLOCKS; ++i) {
    tGAP_INFO* p = &gap_cb.blk[i];
    if (!p->in_use) {
      std::memset(p, 0, sizeof(*p));
      p->in_use = TRUE;
      p->index = i;
      return p;
    }
  }
  return nullptr;
}

// Only the completion callback and the in-use flag are reset, so readers of a block must test
// in_use before trusting its event or results callback.
void gap_free_cb(tGAP_INFO* p) {
  p->gap_cback = nullptr;
  p->in_use = FALSE;
}

// Periodic inquiries carry the same event as single ones, so both kinds are found here; with two
// in use, the lower index is returned.
tGAP_INFO* gap_find_inquiry_block() {
  for (tGAP_INFO& b : gap_cb.blk)
    if (b.in_use && b.event == GAP_EVT_INQUIRY_COMPLETE) return &b;
  return nullptr;
}

bool inquiry_mode_ok(UINT8 mode) { return mode == GAP_GENERAL_INQUIRY || mode == GAP_LIMITED_INQUIRY; }

// Results of every inquiry a block started go to every block that waits for inquiry results.
void gap_inq_results_cb(tBTM_INQ_RESULTS* p_results, const UINT8* /*p_eir*/) {
  const UINT8* a = p_results->remote_bd_addr;
  const UINT8* c = p_results->dev_class;
  GAP_TRACE_EVENT("GAP Inquiry Results Callback (bdaddr [%02x%02x%02x%02x%02x%02x])", a[0], a[1], a[2], a[3],
                  a[4], a[5]);
  GAP_TRACE_EVENT("                             (COD [%02x%02x%02x], clkoff 0x%04x)", c[0], c[1], c[2],
                  p_results->clock_offset);
  for (tGAP_INFO& b : gap_cb.blk) {
    // The in_use test comes first because a freed block still holds its old event and results
    // callback. Name requests fail the event test, and an inquiry started without a results
    // callback is skipped.
    if (b.in_use && b.event == GAP_EVT_INQUIRY_COMPLETE && b.gap_inq_rslt_cback != nullptr)
      b.gap_inq_rslt_cback(GAP_EVT_INQUIRY_RESULTS, p_results);
  }
}

// Turns a device manager completion into the GAP event of the block at this index. The inquiry and
// name branches rewrite the data into GAP terms, then the block is released and the caller's
// callback runs.
void gap_btm_cback(UINT8 index, void* p_data) {
  tGAP_INFO* p_blk = &gap_cb.blk[index];
  // A completion for a block that has already been given back, for instance by a cancel, is
  // dropped here.
  if (!p_blk->in_use) return;
  tGAP_INQ_CMPL inq_cmpl{};
  void* p_evt = p_data;
  if (p_blk->event == GAP_EVT_INQUIRY_COMPLETE) {
    const auto* p_btm = static_cast<const tBTM_INQUIRY_CMPL*>(p_data);
    // Unlike the start calls, this does not use the conversion table: every status other than
    // BTM_SUCCESS becomes GAP_ERR_PROCESSING.
    inq_cmpl.status = p_btm->status == BTM_SUCCESS ? GAP_SUCCESS : GAP_ERR_PROCESSING;
    inq_cmpl.num_results = p_btm->num_resp;
    // The event data now points at a local, so the caller's callback must copy what it wants to
    // keep before it returns.
    p_evt = &inq_cmpl;
    GAP_TRACE_EVENT("   GAP Inquiry Complete Event (Status 0x%04x, Result(s) %d)", inq_cmpl.status,
                    inq_cmpl.num_results);
  } else if (p_blk->event == GAP_EVT_REM_NAME_COMPLETE) {
    auto* p_name = static_cast<tBTM_REMOTE_DEV_NAME*>(p_data);
    // The status is converted in place, in the device manager's own structure, and the name and
    // address beside it reach the caller untouched.
    p_name->status = gap_convert_btm_status(static_cast<UINT8>(p_name->status));
    GAP_TRACE_EVENT("   GAP Remote Name Complete Event (status 0x%04x)", p_name->status);
  }
  // Callback and event are read out before the release, because gap_free_cb clears gap_cback and a
  // new request started from the callback may take over this very block.
  tGAP_CALLBACK* p_cb = p_blk->gap_cback;
  const UINT16 event = p_blk->event;
  // The block is free before the callback runs, so that the callback may start the next request.
  gap_free_cb(p_blk);
  if (p_cb != nullptr) p_cb(event, p_evt);
}

// The device manager's callback carries no block index, so each block needs its own function that
// supplies it. A further block would need another such function and an entry for it in GAP_Init.
void gap_btm_cback0(void* p_data) { gap_btm_cback(0, p_data); }
void gap_btm_cback1(void* p_data) { gap_btm_cback(1, p_data); }

// ----- Find address by name ----------------------------------------------------------------------

void gap_find_addr_end(UINT16 status) {
  tGAP_FINDADDR_CB& f = gap_cb.findaddr_cb;
  f.results.status = status;
  // The results are copied and the search state released before the callback runs, so the callback
  // may start a new search, which clears f.results, without disturbing the data it was given. The
  // copy lives only until the callback returns.
  tGAP_FINDADDR_RESULTS results = f.results;
  tGAP_CALLBACK* p_cb = f.p_cback;
  f.p_cback = nullptr;
  f.p_cur_inq = nullptr;
  f.in_use = FALSE;
  if (p_cb != nullptr) p_cb(GAP_EVT_FIND_ADDR_COMPLETE, &results);
}

void gap_find_addr_name_cb(void* p_data);

// Asks the current database entry for its name; past the last entry the name was not found.
void gap_find_addr_next_name() {
  tGAP_FINDADDR_CB& f = gap_cb.findaddr_cb;
  if (f.p_cur_inq == nullptr) {
    gap_find_addr_end(GAP_NO_DATA_AVAIL);
    return;
  }
  const UINT8 status =
      BTM_ReadRemoteDeviceName(f.p_cur_inq->results.remote_bd_addr, gap_find_addr_name_cb, BT_TRANSPORT_BR_EDR);
  // BTM_CMD_STARTED means gap_find_addr_name_cb will carry on the search. With any other status
  // the search ends here, so the caller still gets its completion event.
  if (status != BTM_CMD_STARTED) gap_find_addr_end(gap_convert_btm_status(status));
}

void gap_find_addr_name_cb(void* p_data) {
  tGAP_FINDADDR_CB& f = gap_cb.findaddr_cb;
  const auto* p_name = static_cast<const tBTM_REMOTE_DEV_NAME*>(p_data);
  // Once gap_find_addr_end has run, a late name completion finds in_use false and is ignored.
  if (!f.in_use) return;
  // One failed name request ends the whole search with the converted status; the entries after it
  // are not asked.
  if (p_name->status != BTM_SUCCESS) {
    GAP_TRACE_EVENT("   GAP: FindAddrByName Rem Name Cmpl Evt (Status 0x%04x)", p_name->status);
    gap_find_addr_end(gap_convert_btm_status(static_cast<UINT8>(p_name->status)));
    return;
  }
  GAP_TRACE_EVENT("   GAP: FindAddrByName Rem Name Cmpl Evt (Status 0x%04x, Name [%s])", p_name->status,
                  reinterpret_cast<const char*>(p_name->remote_bd_name));
  // Only the length of the requested name is compared, so this is a case-sensitive prefix match: a
  // request for "Head" accepts a device called "Headset". An empty request has length 0 and
  // accepts the first device whose name is read.
  const size_t len = std::strlen(f.results.devname);
  if (std::strncmp(f.results.devname, reinterpret_cast<const char*>(p_name->remote_bd_name), len) == 0) {
    bdaddr_copy(f.results.bd_addr, p_name->bd_addr);
    gap_find_addr_end(GAP_SUCCESS);
    return;
  }
  // No match, so the search moves on one entry. The next request reports to this same function,
  // which makes the walk a loop across callbacks until a match, a failure or a null entry.
  f.p_cur_inq = BTM_InqDbNext(f.p_cur_inq);
  gap_find_addr_next_name();
}

void gap_find_addr_inq_cb(void* p_data) {
  tGAP_FINDADDR_CB& f = gap_cb.findaddr_cb;
  const auto* p_cmpl = static_cast<const tBTM_INQUIRY_CMPL*>(p_data);
  GAP_TRACE_EVENT("   GAP: FindAddrByName Inq Cmpl Evt (Status 0x%04x, Result(s) %d)", p_cmpl->status,
                  p_cmpl->num_resp);
  if (!f.in_use) return;
  if (p_cmpl->status != BTM_SUCCESS) {
    gap_find_addr_end(gap_convert_btm_status(p_cmpl->status));
    return;
  }
  // The walk over the inquiry database starts only after the inquiry has succeeded. If there is no
  // first entry, gap_find_addr_next_name ends the search with GAP_NO_DATA_AVAIL.
  f.p_cur_inq = BTM_InqDbFirst();
  gap_find_addr_next_name();
}

// ----- Inquiry results handed out ----------------------------------------------------------------

UINT16 copy_result(const tBTM_INQ_INFO* p_info, tBTM_INQ_RESULTS* p_results, const char* found_fmt,
                   const char* none_text) {
  // With no entry the caller's structure is zeroed, so it can't be left holding an earlier result.
  // A null p_results is accepted in both cases, and the return value then just tells whether an
  // entry exists.
  if (p_info == nullptr) {
    if (p_results != nullptr) std::memset(p_results, 0, sizeof(*p_results));
    GAP_TRACE_EVENT("%s", none_text);
    return GAP_NO_DATA_AVAIL;
  }
  if (p_results != nullptr) *p_results = p_info->results;
  const UINT8* a = p_info->results.remote_bd_addr;
  // found_fmt has to hold exactly six integer conversions, one for each address byte.
  GAP_TRACE_EVENT(found_fmt, a[0], a[1], a[2], a[3], a[4], a[5]);
  return GAP_SUCCESS;
}

}  // namespace

// ----- Status and start --------------------------------------------------------------------------

UINT16 gap_convert_btm_status(UINT8 btm_status) {
  switch (btm_status) {
    case BTM_SUCCESS: return GAP_SUCCESS;
    // The start functions compare against GAP_CMD_INITIATED to decide whether a request is pending
    // and its block must be kept, so this mapping has to stay distinct from the success case.
    case BTM_CMD_STARTED: return GAP_CMD_INITIATED;
    case BTM_BUSY: return GAP_DEVICE_BUSY;
    case BTM_MODE_UNSUPPORTED:
    case BTM_ILLEGAL_VALUE: return GAP_ERR_ILL_PARM;
    case BTM_WRONG_MODE: return GAP_DEVICE_NOT_UP;
    case BTM_UNKNOWN_ADDR: return GAP_BAD_BD_ADDR;
    case BTM_DEVICE_TIMEOUT: return GAP_ERR_TIMEOUT;
    // A status without a case of its own ends up as GAP_ERR_PROCESSING, so the exact cause is lost
    // to the caller.
    default: return GAP_ERR_PROCESSING;
  }
}

namespace {
void no_le_gap_service(void) {}
}  // namespace
// The hook starts out pointing at an empty function, which lets GAP_Init call it without a null
// test. Whoever replaces it must not store null.
void (*gap_attr_db_init_hook)(void) = no_le_gap_service;

void GAP_Init(void) {
  // Clearing comes first because it wipes the callbacks and trace level set below. Running this
  // again also forgets requests in progress, without calling their callbacks.
  std::memset(&gap_cb, 0, sizeof(gap_cb));
  gap_cb.btm_cback[0] = gap_btm_cback0;
  gap_cb.btm_cback[1] = gap_btm_cback1;
  gap_cb.trace_level = GAP_INITIAL_TRACE_LEVEL;
  gap_conn_init();
  gap_attr_db_init_hook();
}

UINT8 GAP_SetTraceLevel(UINT8 new_level) {
  // 0xFF leaves the level alone, so passing it is the way to read the current level.
  if (new_level != 0xFF) gap_cb.trace_level = new_level;
  return gap_cb.trace_level;
}

// Besides registering GAP_Init, this puts the empty hook back, so a different hook has to be
// installed after this call and before GAP_Init runs.
void gap_install_seams(void) {
  btu_seams.GAP_Init = GAP_Init;
  gap_attr_db_init_hook = no_le_gap_service;
}

// ----- Inquiry -----------------------------------------------------------------------------------

UINT16 GAP_StartInquiry(const tGAP_INQ_PARMS* p_inq_parms, tGAP_CALLBACK* p_results_cb,
                        tGAP_CALLBACK* p_cmpl_cb) {
  if (p_inq_parms == nullptr) return GAP_ERR_ILL_PARM;
  if (!inquiry_mode_ok(p_inq_parms->mode)) return GAP_ERR_ILL_MODE;
  if (p_inq_parms->duration < GAP_INQ_MIN_DURATION || p_inq_parms->duration > GAP_INQ_MAX_DURATION)
    return GAP_ERR_ILL_INQ_TIME;
  // The block is filled in before the inquiry starts, since both callbacks find their way through
  // it: results by its event, completion by its index. The parameter checks come earlier, so their
  // error returns have no block to release.
  tGAP_INFO* p_blk = gap_allocate_cb();
  if (p_blk == nullptr) return GAP_ERR_NO_CTRL_BLK;
  p_blk->event = GAP_EVT_INQUIRY_COMPLETE;
  p_blk->gap_cback = p_cmpl_cb;
  p_blk->gap_inq_rslt_cback = p_results_cb;
  const UINT16 status =
      gap_convert_btm_status(BTM_StartInquiry(p_inq_parms, gap_inq_results_cb, gap_cb.btm_cback[p_blk->index]));
  // A refused start brings no completion, so the block must be released here or it would stay
  // taken.
  if (status != GAP_CMD_INITIATED) gap_free_cb(p_blk);
  return status;
}

UINT16 GAP_StartPeriodicInquiry(const tGAP_INQ_PARMS* p_inq_parms, UINT16 min_time, UINT16 max_time,
                                tGAP_CALLBACK* p_results_cb) {
  if (p_inq_parms == nullptr) return GAP_ERR_ILL_PARM;
  if (!inquiry_mode_ok(p_inq_parms->mode)) return GAP_ERR_ILL_MODE;
  const UINT8 duration = p_inq_parms->duration;
  // The times must satisfy duration < min_time < max_time besides their own limits. For example,
  // duration 10 with min_time 10 is refused, because the inquiry would fill the whole period.
  if (duration < GAP_INQ_MIN_DURATION || duration > GAP_INQ_MAX_DURATION || duration >= min_time ||
      min_time < GAP_PER_INQ_MIN_MIN_PERIOD || min_time > GAP_PER_INQ_MAX_MIN_PERIOD || min_time >= max_time ||
      max_time < GAP_PER_INQ_MIN_MAX_PERIOD)
    return GAP_ERR_ILL_INQ_TIME;
  tGAP_INFO* p_blk = gap_allocate_cb();
  if (p_blk == nullptr) return GAP_ERR_NO_CTRL_BLK;
  p_blk->event = GAP_EVT_INQUIRY_COMPLETE;
  p_blk->gap_inq_rslt_cback = p_results_cb;
  const UINT16 status =
      gap_convert_btm_status(BTM_SetPeriodicInquiryMode(p_inq_parms, max_time, min_time, gap_inq_results_cb));
  // A periodic inquiry never completes: its block stays until the cancel.
  if (status != GAP_CMD_INITIATED) gap_free_cb(p_blk);
  return status;
}

UINT16 GAP_CancelInquiry(void) {
  const UINT16 status = gap_convert_btm_status(BTM_CancelInquiry());
  if (status != GAP_SUCCESS) return status;  // started: the completion frees the block
  // Success means the inquiry is already over, so the block is released here and the caller's
  // completion callback is not called.
  tGAP_INFO* p_blk = gap_find_inquiry_block();
  if (p_blk == nullptr) return GAP_ERR_NO_CTRL_BLK;
  gap_free_cb(p_blk);
  return GAP_SUCCESS;
}

UINT16 GAP_CancelPeriodicInquiry(void) {
  const UINT16 status = gap_convert_btm_status(BTM_CancelPeriodicInquiry());
  if (status != GAP_SUCCESS) return status;
  // The block of a periodic inquiry is released here after a successful cancel; if the cancel
  // fails, the block is kept and the converted status returned.
  tGAP_INFO* p_blk = gap_find_inquiry_block();
  if (p_blk == nullptr) return GAP_ERR_NO_CTRL_BLK;
  gap_free_cb(p_blk);
  return GAP_SUCCESS;
}

UINT16 GAP_GetFirstInquiryResult(tBTM_INQ_RESULTS* p_results) {
  gap_cb.cur_inqptr = BTM_InqFirstResult();
  return copy_result(gap_cb.cur_inqptr, p_results, "GAP_GetFirstInqResult %02x%02x%02x%02x%02x%02x",
                     "GAP_FirstInqResults:  No BD_ADDRs Found");
}

UINT16 GAP_GetNextInquiryResult(tBTM_INQ_RESULTS* p_results) {
  // The position is shared in gap_cb with GAP_GetFirstInquiryResult. After the last entry it
  // becomes null and that call returns GAP_NO_DATA_AVAIL; the call after it starts again from the
  // first entry.
  gap_cb.cur_inqptr =
      gap_cb.cur_inqptr != nullptr ? BTM_InqNextResult(gap_cb.cur_inqptr) : BTM_InqFirstResult();
  return copy_result(gap_cb.cur_inqptr, p_results, "GAP_GetNextInqResult %02x%02x%02x%02x%02x%02x",
                     "GAP_NextInqResults:  No BD_ADDRs Found");
}

// ----- Names -------------------------------------------------------------------------------------

UINT16 GAP_GetRemoteDeviceName(const BD_ADDR addr, tGAP_CALLBACK* callback) {
  tGAP_INFO* p_blk = gap_allocate_cb();
  if (p_blk == nullptr) return GAP_ERR_NO_CTRL_BLK;
  p_blk->event = GAP_EVT_REM_NAME_COMPLETE;
  p_blk->gap_cback = callback;
  const UINT16 status =
      gap_convert_btm_status(BTM_ReadRemoteDeviceName(addr, gap_cb.btm_cback[p_blk->index], BT_TRANSPORT_BR_EDR));
  // When the request is pending, gap_btm_cback releases the block and reports the name; otherwise
  // no callback comes and the return value is the only answer.
  if (status != GAP_CMD_INITIATED) gap_free_cb(p_blk);
  return status;
}

UINT16 GAP_FindAddrByName(const char* p_name, const tGAP_INQ_PARMS* p_inq_parms, tGAP_CALLBACK* p_addr_cb,
                          BD_ADDR /*p_addr_out*/) {
  tGAP_FINDADDR_CB& f = gap_cb.findaddr_cb;
  // There is a single search state, so a second search is turned away before it can overwrite the
  // name and callback of the running one.
  if (f.in_use) return GAP_DEVICE_BUSY;
  if (p_name == nullptr) return GAP_ERR_ILL_PARM;
  f.p_cback = p_addr_cb;
  f.p_cur_inq = nullptr;
  std::memset(&f.results, 0, sizeof(f.results));
  std::strncpy(f.results.devname, p_name, GAP_MAX_FINDADDR_NAME_LEN);
  // strncpy writes no terminator when the name fills the limit, so it is set here. Longer names
  // are cut, and the cut form is what gets compared.
  f.results.devname[GAP_MAX_FINDADDR_NAME_LEN] = '\0';
  const UINT16 status = gap_convert_btm_status(BTM_StartInquiry(p_inq_parms, nullptr, gap_find_addr_inq_cb));
  // The state counts as taken only once the inquiry is pending, so a refused start leaves the next
  // search free to begin.
  if (status == GAP_CMD_INITIATED) f.in_use = TRUE;
  return status;
}

// ----- Class of device ---------------------------------------------------------------------------

UINT16 GAP_SetDeviceClass(tGAP_COD* p_cod, UINT8 cmd) {
  if (p_cod == nullptr) return GAP_ERR_ILL_PARM;
  const UINT8* p_cur = BTM_ReadDeviceClass();
  // The service class spans the first byte and the top 3 bits of the second; the major class is
  // the low 5 bits of the second. Bytes 20 24 04 (hex) give service 0x2020, major 0x04 and minor
  // 0x04. Fields that a command leaves alone keep these current values.
  UINT16 service = static_cast<UINT16>(p_cur[0] << 8 | (p_cur[1] & 0xE0));
  UINT8 major = p_cur[1] & 0x1F;
  UINT8 minor = p_cur[2] & 0xFC;
  switch (cmd) {
    case GAP_SET_COD_MAJOR_MINOR:
      major = p_cod->major;
      minor = p_cod->minor;
      break;
    case GAP_SET_COD_SERVICE_CLASS:
      // The mask is applied to the caller's own structure, so p_cod->service may come back
      // changed. The bits are then added to the current service classes, and none are removed.
      p_cod->service &= GAP_COD_SERVICE_MASK;
      service |= p_cod->service;
      break;
    case GAP_CLR_COD_SERVICE_CLASS:
      p_cod->service &= GAP_COD_SERVICE_MASK;
      service &= static_cast<UINT16>(~p_cod->service);
      break;
    case GAP_SET_COD_ALL:
      major = p_cod->major;
      minor = p_cod->minor;
      p_cod->service &= GAP_COD_SERVICE_MASK;
      // Major and minor are replaced, but the service bits are merged with the current ones.
      // Replacing the service classes outright is what GAP_INIT_COD does.
      service |= p_cod->service;
      break;
    case GAP_INIT_COD:
      service = p_cod->service;
      major = p_cod->major;
      minor = p_cod->minor;
      break;
    default:
      return GAP_ERR_ILL_PARM;
  }
  // A major class wider than its 5 bits would spill into the service bits, and the minor class's
  // low 2 bits are the format type, always 0.
  DEV_CLASS dev_class = {static_cast<UINT8>(service >> 8), static_cast<UINT8>((service & 0xE0) | (major & 0x1F)),
                         static_cast<UINT8>(minor & 0xFC)};
  return gap_convert_btm_status(BTM_SetDeviceClass(dev_class));
}

UINT16 GAP_ReadDeviceClass(tGAP_COD* p_cod) {
  if (p_cod == nullptr) return GAP_ERR_ILL_PARM;
  const UINT8* p = BTM_ReadDeviceClass();
  // The same split as in GAP_SetDeviceClass, so a value read here can be edited and handed back to
  // it.
  p_cod->service = static_cast<UINT16>(p[0] << 8 | (p[1] & 0xE0));
  p_cod->major = p[1] & 0x1F;
  p_cod->minor = p[2] & 0xFC;
  return GAP_SUCCESS;
}

// ----- Modes and security ------------------------------------------------------------------------

UINT16 GAP_SetDiscoverableMode(UINT16 mode, UINT16 duration, UINT16 interval) {
  return gap_convert_btm_status(BTM_SetDiscoverability(mode, duration, interval));
}

UINT16 GAP_ReadDiscoverableMode(UINT16* duration, UINT16* interval) {
  // The device manager's return value is passed on unconverted, so it must not be compared with
  // GAP status codes.
  return BTM_ReadDiscoverability(duration, interval);
}

UINT16 GAP_SetConnectableMode(UINT16 mode, UINT16 duration, UINT16 interval) {
  return gap_convert_btm_status(BTM_SetConnectability(mode, duration, interval));
}

UINT16 GAP_ReadConnectableMode(UINT16* duration, UINT16* interval) {
  return BTM_ReadConnectability(duration, interval);
}

UINT16 GAP_SetPairableMode(UINT16 mode, BOOLEAN connect_only_paired) {
  if (mode == GAP_ALLOW_PAIRING) {
    // Pairing needs a peer that can reach us: connectable on BR/EDR and LE.
    const UINT8 status = BTM_SetConnectability(BTM_CONNECTABLE | kLeConnectable, 0, 0);
    // Connectability is set first, so if that fails the pairable mode has not been touched.
    if (status != BTM_SUCCESS) return gap_convert_btm_status(status);
    BTM_SetPairableMode(TRUE, connect_only_paired);
    return GAP_SUCCESS;
  }
  if (mode == GAP_DISALLOW_PAIRING) {
    // Only pairing is switched off; connectability stays as it was, including when an earlier
    // GAP_ALLOW_PAIRING turned it on.
    BTM_SetPairableMode(FALSE, connect_only_paired);
    return GAP_SUCCESS;
  }
  GAP_TRACE_ERROR("GAP_SetPairableMode: illegal mode %d", mode);
  return GAP_ERR_ILL_MODE;
}

void GAP_SetSecurityMode(UINT8 sec_mode) { BTM_SetSecurityMode(sec_mode); }

BOOLEAN GAP_SecRegister(const tBTM_APPL_INFO* p_cb_info) { return BTM_SecRegister(p_cb_info); }

void GAP_PinRsp(const BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, const UINT8* p_pin,
                const UINT32 trusted_mask[2]) {
  BTM_PINCodeReply(bd_addr, res, pin_len, p_pin, trusted_mask);
}

void GAP_AuthorizeRsp(const BD_ADDR bd_addr, UINT8 res, const UINT32 trusted_mask[2]) {
  BTM_DeviceAuthorized(bd_addr, res, trusted_mask);
}

// The result is the device manager's own status, not a GAP code, unlike most of the calls above
// that return a status.
UINT8 GAP_Bond(const BD_ADDR bd_addr, UINT8 pin_len, const UINT8* p_pin, const UINT32 trusted_mask[2]) {
  return BTM_SecBond(bd_addr, pin_len, p_pin, trusted_mask);
}

// The arguments are ignored and nothing is written through them, so callers must not read their
// buffers afterwards.
UINT16 GAP_ReadLocalDeviceInfo(UINT8*, BD_ADDR*, void*, void*) { return GAP_ERR_NOT_SUPPORTED; }
