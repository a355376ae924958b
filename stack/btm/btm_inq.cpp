/*
 * Finds nearby Bluetooth devices, reads their names and controls whether this device can itself be
 * found and connected to. An inquiry goes from BTM_StartInquiry through the controller's event
 * filter to the inquiry command; events come back through the seams into process_inq_results,
 * which fills the table inq_db, and process_inq_complete, which reports the end. LE discovery
 * shares the table, the duplicate list and the response count. Nearly all state sits in the
 * variable inq, which has no lock of its own, so callers must not run side by side.
 * btm_inq_install_seams has to run before events can arrive here.
 */
#include "base/byte_reader.h"
#include "stack/btm/btm_inq.h"

#include <algorithm>
#include <cstring>

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btm/btm_int.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hci_status.h"
#include "stack/btu/hcimsgs.h"

namespace {

constexpr LAP GENERAL_INQ_LAP = {0x9E, 0x8B, 0x33};
constexpr LAP LIMITED_INQ_LAP = {0x9E, 0x8B, 0x00};

// Inquiry state.
constexpr UINT8 BTM_INQ_INACTIVE_STATE = 0;
// An inquiry with a filter condition passes through states 1, 2 and 3: clear the old filter, set
// the new one, run. Each step is taken when the completion of the previous command arrives in
// event_filter_complete.
constexpr UINT8 BTM_INQ_CLR_FILT_STATE = 1;
constexpr UINT8 BTM_INQ_SET_FILT_STATE = 2;
constexpr UINT8 BTM_INQ_ACTIVE_STATE = 3;

constexpr UINT8 BTM_MAX_INQUIRY_RESPONSES = 100;
constexpr UINT8 HCI_FILTER_INQUIRY_RESULT = 1;
constexpr UINT8 BTM_INQ_MAX_DURATION = 48;
constexpr UINT16 BTM_PER_INQ_MIN_MIN_PERIOD = 2;
constexpr UINT16 BTM_PER_INQ_MAX_MIN_PERIOD = 0xFFFE;
constexpr UINT16 BTM_PER_INQ_MIN_MAX_PERIOD = 3;

// The duplicate list: entries of {inquiry count, address} in a 2200-byte buffer.
constexpr UINT16 BTM_INQ_DUP_BUF_SIZE = 2200;
// Four bytes of inquiry count, six of address and two unused make 12. dup_check_and_add reads the
// address at offset 4, so the two must change together.
constexpr UINT16 BTM_INQ_DUP_ENTRY_SIZE = 12;
constexpr UINT16 BTM_INQ_DUP_MAX = BTM_INQ_DUP_BUF_SIZE / BTM_INQ_DUP_ENTRY_SIZE;  // 183

constexpr UINT32 BTM_EXT_RMT_NAME_TIMEOUT_SEC = 40;
constexpr UINT32 BTM_INQ_REPLY_TIMEOUT = 3;  // seconds, as the ACL layer's reads
constexpr UINT8 HCI_ERR_PAGE_TIMEOUT_LIKE_NO_ANSWER = 0x1F;  // unspecified error: the name timer ran out

// Scan parameters, in slots.
constexpr UINT16 BTM_MIN_SCAN_WINDOW = 0x11;
constexpr UINT16 BTM_MAX_SCAN_WINDOW = 0x1000;
constexpr UINT16 BTM_MIN_SCAN_INTERVAL = 0x12;
constexpr UINT16 BTM_MAX_SCAN_INTERVAL = 0x1000;
// At 0.625 ms a slot the default window of 18 slots is 11.25 ms; the default intervals of 2048 and
// 800 slots are 1.28 s for inquiry scan and 0.5 s for page scan.
constexpr UINT16 BTM_DEFAULT_SCAN_WINDOW = 18;
constexpr UINT16 BTM_DEFAULT_DISC_INTERVAL = 2048;
constexpr UINT16 BTM_DEFAULT_CONN_INTERVAL = 800;

// Write_Scan_Enable bits.
constexpr UINT8 HCI_INQUIRY_SCAN_ENABLED = 0x01;
constexpr UINT8 HCI_PAGE_SCAN_ENABLED = 0x02;

// The limited-discoverable bit of the class of device (bit 13: bit 5 of the middle byte).
constexpr UINT8 BTM_COD_LIMITED_DISC_MASK = 0x20;
constexpr UINT8 BTM_COD_FORMAT_TYPE_MASK = 0x03;

// Local features (page 0).
constexpr UINT8 F_RSSI_INQ_BYTE = 3, F_RSSI_INQ_MASK = 0x40;
constexpr UINT8 F_EIR_BYTE = 6, F_EIR_MASK = 0x01;
constexpr UINT8 F_INTERLACED_INQ_BYTE = 3, F_INTERLACED_INQ_MASK = 0x10;
constexpr UINT8 F_INTERLACED_PAGE_BYTE = 3, F_INTERLACED_PAGE_MASK = 0x20;

constexpr INT8 BTM_MIN_INQ_TX_POWER = -70;
constexpr INT8 BTM_MAX_INQ_TX_POWER = 20;

// Event lengths of one response in each format (the extended one with its EIR).
constexpr UINT16 INQ_RESP_LEN_STD = 14;
constexpr UINT16 INQ_RESP_LEN_RSSI = 14;
// The fixed part is 14 bytes in all three formats: the standard one carries a page scan mode byte,
// the other two an RSSI byte in its stead.
constexpr UINT16 INQ_RESP_LEN_EXT = 14 + HCI_EXT_INQ_RESPONSE_LEN;

// The services the two-word mask can mark, by bit number.
constexpr UINT16 kEirUuidTable[] = {
    0x1000, 0x1101, 0x1102, 0x1103, 0x1104, 0x1105, 0x1106, 0x1107, 0x1108, 0x110A, 0x110B,
    0x110C, 0x110E, 0x1111, 0x1112, 0x1115, 0x1116, 0x1117, 0x1118, 0x111A, 0x111B, 0x111C,
    0x111D, 0x111E, 0x111F, 0x1120, 0x1122, 0x1123, 0x1124, 0x112D, 0x112E, 0x112F, 0x1130,
    0x1131, 0x1200, 0x1303, 0x1304, 0x1132, 0x1133, 0x1401, 0x1402, 0x113B};
// A service's position in the table is its bit number, so the order is part of the mask's meaning:
// 0x110B at index 10 is bit 10 of word 0, 0x1131 at index 33 is bit 1 of word 1. The 42 entries
// leave 22 bits of the two words free.
constexpr int BTM_EIR_MAX_SERVICES = sizeof(kEirUuidTable) / sizeof(kEirUuidTable[0]);

// The Bluetooth base UUID, least significant byte first (bytes 0..11; 12..15 carry the value).
constexpr UINT8 kBaseUuidLe[12] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00};

// inq_db_init zeroes this as a whole, so a field whose idle value is not zero must be set again
// there, as no_inc_ssp is. Timers and the duplicate buffer have to be released before that wipe.
struct tBTM_INQ_VAR {
  tBTM_INQ_PARMS inqparms;
  tBTM_INQUIRY_CMPL inq_cmpl_info;
  UINT16 per_min_delay;
  UINT16 per_max_delay;
  // A set of bits, not one mode: the BR/EDR part, the LE part, periodic mode and the stop for SSP
  // each have their own. Any value but zero makes BTM_StartInquiry answer BTM_BUSY.
  UINT8 inq_active;
  UINT8 state;
  // TRUE from the sending of a filter command until its completion has been dealt with or a cancel
  // has given up on it. New inquiries are refused meanwhile, even when inq_active is zero.
  BOOLEAN inqfilt_active;
  // Completions still owed for filter commands whose inquiry was cancelled; event_filter_complete
  // swallows that many before it acts on one.
  UINT8 pending_filt_complete_event;
  BOOLEAN no_inc_ssp;
  // Number of the current inquiry. Table entries and duplicate records carry the number they were
  // made under, so raising it makes them old at once without touching them.
  UINT32 inq_counter;
  tBTM_INQ_RESULTS_CB* p_inq_results_cb;
  tBTM_CMPL_CB* p_inq_cmpl_cb;
  tBTM_CMPL_CB* p_inqfilter_cmpl_cb;
  tBTM_INQ_DB_CHANGE_CB* p_inq_change_cb;
  tBTM_INQ_FILTER_CB* p_inq_filter_cb;
  UINT8* p_bd_db;  // duplicate list buffer
  UINT16 num_bd_entries;
  UINT16 max_bd_entries;
  // Remote name request.
  BD_ADDR remname_bda;
  BOOLEAN remname_active;
  tBTM_CMPL_CB* p_remname_cmpl_cb;
  tGKI_TIMER_LIST_ENT rmt_name_timer_ent;
  // Read_Inquiry_Response_Transmit_Power_Level: one request at a time, with a guard.
  tGKI_TIMER_LIST_ENT txpwr_timer;
  // Doubles as the busy mark: while it is set, BTM_ReadInquiryRspTxPower refuses a second read.
  tBTM_CMPL_CB* p_txpwr_cb;
  // Scan settings.
  UINT16 discoverable_mode;
  UINT16 connectable_mode;
  // The window, period and type fields hold the last values recorded for the controller. The
  // setters skip the command when the value asked for equals the stored one, so the two must not
  // drift apart.
  UINT16 page_scan_window;
  UINT16 page_scan_period;
  UINT16 inq_scan_window;
  UINT16 inq_scan_period;
  UINT16 inq_scan_type;
  UINT16 page_scan_type;
};

tBTM_INQ_VAR inq;
// Entries are reused for other devices and moved by sorting. A pointer handed out by BTM_InqDbRead
// or BTM_InqDbFirst stays inside the table, but may describe a different device after the next
// inquiry.
tINQ_DB_ENT inq_db[BTM_INQ_DB_SIZE];

// Without the LE layer an LE-only inquiry is refused and the LE modes are ignored.
UINT8 le_start_refused(UINT8, UINT8, UINT8, const UINT8*) { return BTM_ILLEGAL_VALUE; }
void le_nothing() {}
UINT8 le_mode_ignored(UINT16) { return BTM_SUCCESS; }

bool device_up() { return BTM_IsDeviceUp() != FALSE; }
bool has_feature(UINT8 byte, UINT8 mask) { return (btm_cb.devcb.local_lmp_features[0][byte] & mask) != 0; }

// ----- Database ---------------------------------------------------------------------------------

tINQ_DB_ENT* db_find(const BD_ADDR bda) {
  // in_use has to be tested as well: cleared entries hold a zero address, which would otherwise
  // match a search for that address.
  for (tINQ_DB_ENT& e : inq_db)
    if (e.in_use && bdaddr_cmp(e.inq_info.results.remote_bd_addr, bda) == 0) return &e;
  return nullptr;
}

tINQ_DB_ENT* db_alloc(const BD_ADDR bda) {
  tINQ_DB_ENT* p_ent = nullptr;
  for (tINQ_DB_ENT& e : inq_db)
    if (!e.in_use) {
      p_ent = &e;
      break;
    }
  if (p_ent == nullptr) {
    // Full: the entry heard from longest ago makes room, and whoever watches the database hears
    // of its removal before the new device's addition.
    p_ent = &inq_db[0];
    for (tINQ_DB_ENT& e : inq_db)
      if (e.time_of_resp < p_ent->time_of_resp) p_ent = &e;
    if (inq.p_inq_change_cb != nullptr) inq.p_inq_change_cb(&p_ent->inq_info, FALSE);
  }
  // The wipe comes after the removal callback, which still sees the old device. It also sets
  // inq_count to 0, so process_inq_results takes the entry for a device not yet heard in this
  // inquiry.
  std::memset(p_ent, 0, sizeof(*p_ent));
  bdaddr_copy(p_ent->inq_info.results.remote_bd_addr, bda);
  p_ent->in_use = TRUE;
  return p_ent;
}

// The change callback is not run, so a watcher does not hear of entries that go this way.
void db_clear_all() { std::memset(inq_db, 0, sizeof(inq_db)); }

void dup_list_free() {
  if (inq.p_bd_db != nullptr) GKI_freebuf(inq.p_bd_db);
  inq.p_bd_db = nullptr;
  inq.num_bd_entries = 0;
  inq.max_bd_entries = 0;
}

// Without a buffer the capacity stays 0 and dup_check_and_add answers false for each address. The
// inquiry still runs; process_inq_results then tells repeats apart by the entry's inq_count.
void dup_list_alloc() {
  dup_list_free();
  inq.p_bd_db = static_cast<UINT8*>(GKI_getbuf(BTM_INQ_DUP_BUF_SIZE));
  if (inq.p_bd_db != nullptr) {
    std::memset(inq.p_bd_db, 0, BTM_INQ_DUP_BUF_SIZE);
    inq.max_bd_entries = BTM_INQ_DUP_MAX;
  }
}

// TRUE when the address was already heard in this inquiry; otherwise it is noted while there is
// room.
bool dup_check_and_add(const BD_ADDR bda) {
  if (inq.p_bd_db == nullptr) return false;
  for (UINT16 i = 0; i < inq.num_bd_entries; ++i) {
    const UINT8* e = inq.p_bd_db + i * BTM_INQ_DUP_ENTRY_SIZE;
    UINT32 count;
    std::memcpy(&count, e, sizeof(count));
    // The inquiry number must match too: a record made under an earlier number does not make the
    // device a duplicate in this inquiry.
    if (count == inq.inq_counter && bdaddr_cmp(e + 4, bda) == 0) return true;
  }
  // With 183 records the list is full; a 184th address goes unrecorded and gets false each time it
  // is heard.
  if (inq.num_bd_entries < inq.max_bd_entries) {
    UINT8* e = inq.p_bd_db + inq.num_bd_entries * BTM_INQ_DUP_ENTRY_SIZE;
    std::memcpy(e, &inq.inq_counter, sizeof(inq.inq_counter));
    bdaddr_copy(e + 4, bda);
    ++inq.num_bd_entries;
  }
  return false;
}

// Strongest first, over the first `num` entries.
void sort_by_rssi(int num) {
  if (num > BTM_INQ_DB_SIZE) num = BTM_INQ_DB_SIZE;
  // The swap goes through a pool buffer; when none is to be had, the entries simply stay unsorted.
  // Whole entries move, so a pointer taken before the sort may name another device afterwards.
  auto* p_tmp = static_cast<tINQ_DB_ENT*>(GKI_getbuf(sizeof(tINQ_DB_ENT)));
  if (p_tmp == nullptr) return;
  for (int i = 0; i < num - 1; ++i)
    for (int j = i + 1; j < num; ++j)
      if (inq_db[j].inq_info.results.rssi > inq_db[i].inq_info.results.rssi) {
        std::memcpy(p_tmp, &inq_db[j], sizeof(*p_tmp));
        std::memcpy(&inq_db[j], &inq_db[i], sizeof(*p_tmp));
        std::memcpy(&inq_db[i], p_tmp, sizeof(*p_tmp));
      }
  GKI_freebuf(p_tmp);
}

// ----- EIR --------------------------------------------------------------------------------------

int eir_bit(UINT16 uuid16) {
  for (int i = 0; i < BTM_EIR_MAX_SERVICES; ++i)
    if (kEirUuidTable[i] == uuid16) return i;
  // A service that is not in the table has no bit: adding or removing it does nothing, and
  // BTM_HasEirService answers FALSE for it.
  return -1;
}

// The value of the first structure of `type`, walked within `eir_len` (never past 240) bytes; a
// structure running past the end ends the walk.
const UINT8* eir_find(const UINT8* p_eir, UINT16 eir_len, UINT8 type, UINT8* p_len) {
  *p_len = 0;
  if (p_eir == nullptr) return nullptr;
  if (eir_len > HCI_EXT_INQ_RESPONSE_LEN) eir_len = HCI_EXT_INQ_RESPONSE_LEN;
  UINT16 off = 0;
  while (off < eir_len) {
    const UINT8 len = p_eir[off];
    // A zero length marks the start of the padding, so nothing after it is looked at.
    if (len == 0) break;
    // The length counts the type byte and the value but not itself. For the bytes 03 03 0B 11 the
    // length is 3, the type 3, the value the two bytes at offset 2, and the next structure starts
    // at offset 4.
    if (off + 1 + len > eir_len) break;
    // A structure of length 1 is found with an empty value: the returned pointer is not null, but
    // the length handed out is 0.
    if (p_eir[off + 1] == type) {
      *p_len = static_cast<UINT8>(len - 1);
      return p_eir + off + 2;
    }
    off = static_cast<UINT16>(off + 1 + len);
  }
  return nullptr;
}

// The UUID list of `uuid_size`, complete before incomplete: value, whole UUIDs, type.
const UINT8* eir_uuid_list(const UINT8* p_eir, UINT16 eir_len, UINT8 uuid_size, UINT8* p_num, UINT8* p_type) {
  UINT8 complete, more;
  switch (uuid_size) {
    case 2: complete = BTM_EIR_COMPLETE_16BITS_UUID_TYPE; more = BTM_EIR_MORE_16BITS_UUID_TYPE; break;
    case 4: complete = BTM_EIR_COMPLETE_32BITS_UUID_TYPE; more = BTM_EIR_MORE_32BITS_UUID_TYPE; break;
    case 16: complete = BTM_EIR_COMPLETE_128BITS_UUID_TYPE; more = BTM_EIR_MORE_128BITS_UUID_TYPE; break;
    default:
      *p_num = 0;
      *p_type = 0;
      return nullptr;
  }
  UINT8 len;
  const UINT8* p = eir_find(p_eir, eir_len, complete, &len);
  *p_type = complete;
  // The partial list is tried only when there is no complete one; the type handed out tells the
  // caller which of the two it got.
  if (p == nullptr) {
    p = eir_find(p_eir, eir_len, more, &len);
    *p_type = more;
  }
  if (p == nullptr) {
    *p_num = 0;
    *p_type = 0;
    return nullptr;
  }
  *p_num = static_cast<UINT8>(len / uuid_size);
  // The count is rounded down: a value of 5 bytes holds two 16-bit UUIDs, and its last byte is
  // ignored.
  return p;
}

// Brings a UUID of 2, 4 or 16 bytes down to the 16-bit form that the service mask is keyed by; 0
// means it has none. The bytes 0B 11 give 0x110B, and so do 0B 11 00 00, while 0B 11 01 00 is
// 0x1110B and gives 0.
UINT16 uuid_to_uuid16(const UINT8* p, UINT8 size) {
  switch (size) {
    case 2: return static_cast<UINT16>(p[0] | (p[1] << 8));
    case 4: {
      const UINT32 v = static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) |
                       (static_cast<UINT32>(p[2]) << 16) | (static_cast<UINT32>(p[3]) << 24);
      return v <= 0xFFFF ? static_cast<UINT16>(v) : 0;
    }
    case 16:
      // Only a UUID built on the Bluetooth base with its two upper value bytes at zero can be
      // shortened. Any other 128-bit UUID gives 0, so it cannot be taken for a standard service
      // that shares bytes 12 and 13.
      if (std::memcmp(p, kBaseUuidLe, sizeof(kBaseUuidLe)) != 0 || p[14] != 0 || p[15] != 0) return 0;
      return static_cast<UINT16>(p[12] | (p[13] << 8));
    default:
      BTM_TRACE_WARNING("btm_convert_uuid_to_uuid16 invalid uuid size");
      return 0;
  }
}

// ----- Inquiry ----------------------------------------------------------------------------------

void process_inq_complete(UINT8 status, UINT8 mode);

BOOLEAN set_inq_event_filter(UINT8 filter_cond_type, const UINT8* p_filt_cond) {
  BTM_TRACE_DEBUG("btm_set_inq_event_filter: filter type %d [Clear-0, COD-1, BDADDR-2]", filter_cond_type);
  UINT8 len;
  switch (filter_cond_type) {
    case BTM_CLR_INQUIRY_FILTER: len = 0; break;
    case BTM_FILTER_COND_DEVICE_CLASS:
    // Both conditions take six bytes: a device address, or a three-byte class of device followed
    // by its three-byte mask.
    case BTM_FILTER_COND_BD_ADDR: len = 6; break;
    default: return FALSE;
  }
  // Marked before the command is sent and taken back when it could not be sent, so that nothing
  // waits for a completion that will not come.
  inq.inqfilt_active = TRUE;
  if (btsnd_hcic_set_event_filter(HCI_FILTER_INQUIRY_RESULT, filter_cond_type, len ? p_filt_cond : nullptr, len))
    return TRUE;
  inq.inqfilt_active = FALSE;
  return FALSE;
}

// The last step of a start, reached from event_filter_complete once the filter is in place.
// BTM_StartInquiry has long returned by then, so a failure here is reported through
// process_inq_complete.
void initiate_inquiry() {
  if (inq.inq_active & BTM_SSP_INQUIRY_ACTIVE) {
    process_inq_complete(BTM_ERR_PROCESSING, BTM_BR_INQUIRY_MASK);
    return;
  }
  // A limit of 250 is cut to 100; 0 stays 0 and means no limit.
  if (inq.inqparms.max_resps > BTM_MAX_INQUIRY_RESPONSES) inq.inqparms.max_resps = BTM_MAX_INQUIRY_RESPONSES;
  const UINT8* lap = (inq.inq_active & BTM_LIMITED_INQUIRY) ? LIMITED_INQ_LAP : GENERAL_INQ_LAP;
  BOOLEAN sent;
  if (inq.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) {
    // In periodic mode the controller repeats the inquiry by itself and gets the response limit.
    // No duplicate list is made, because process_inq_results skips the duplicate check for
    // periodic inquiries.
    sent = btsnd_hcic_per_inq_mode(inq.per_max_delay, inq.per_min_delay, lap, inq.inqparms.duration,
                                   inq.inqparms.max_resps);
  } else {
    // LE discovery of the same inquiry may have started the list already.
    if (inq.p_bd_db == nullptr) dup_list_alloc();
    // The host counts the responses itself, so the controller gets no limit.
    sent = btsnd_hcic_inquiry(lap, inq.inqparms.duration, 0);
  }
  if (!sent) process_inq_complete(BTM_ERR_PROCESSING, BTM_BR_INQUIRY_MASK);
}

// Starts the filter sequence of an inquiry (clearing first when a condition follows).
UINT8 start_filter_sequence() {
  // BTM_CMD_STARTED only says that the first filter command went out; the inquiry command itself
  // is sent later, from event_filter_complete.
  UINT8 status;
  switch (inq.inqparms.filter_cond_type) {
    case BTM_FILTER_COND_DEVICE_CLASS:
    case BTM_FILTER_COND_BD_ADDR:
      inq.state = BTM_INQ_CLR_FILT_STATE;
      status = set_inq_event_filter(BTM_CLR_INQUIRY_FILTER, nullptr) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
      break;
    case BTM_CLR_INQUIRY_FILTER:
      // The clear command is sent with the state already at "set", so its completion starts the
      // inquiry straight away and no second filter command follows.
      inq.state = BTM_INQ_SET_FILT_STATE;
      status = set_inq_event_filter(BTM_CLR_INQUIRY_FILTER, nullptr) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
      break;
    default:
      inq.inq_active = BTM_INQUIRY_NONE;
      inq.state = BTM_INQ_INACTIVE_STATE;
      return BTM_ILLEGAL_VALUE;
  }
  // Callbacks and the bits in inq_active are left for the caller to undo, since only it knows
  // whether LE discovery was started too.
  if (status != BTM_CMD_STARTED) inq.state = BTM_INQ_INACTIVE_STATE;
  return status;
}

// `mode` names the part that has ended. When BR/EDR and LE run together, the first end only clears
// its own bit and returns; the callback runs when the last part is done, with that part's status.
void process_inq_complete(UINT8 status, UINT8 mode) {
  tBTM_CMPL_CB* p_cb = inq.p_inq_cmpl_cb;
  inq.inq_active &= static_cast<UINT8>(~mode);
  // Nothing was running and nobody waits for an answer. A late completion must not raise
  // inq_counter here, or BTM_InqFirstResult would no longer find the results of the last inquiry.
  if (inq.inq_active == BTM_INQUIRY_NONE && inq.state == BTM_INQ_INACTIVE_STATE && p_cb == nullptr &&
      inq.p_inq_results_cb == nullptr)
    return;
  inq.inq_cmpl_info.status = status != 0 ? BTM_ERR_PROCESSING : BTM_SUCCESS;
  // The end of one round does not end a periodic inquiry; that goes on until it is cancelled or
  // the controller is reset.
  if (inq.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) return;
  if ((inq.inq_active & BTM_INQUIRY_ACTIVE_MASK) != 0) return;
  // From here the finished inquiry's entries carry inq_counter - 1, which is how next_entry finds
  // the latest results: devices heard under number 5 are looked up once the counter stands at 6.
  ++inq.inq_counter;
  inq.state = BTM_INQ_INACTIVE_STATE;
  dup_list_free();
  // An LE-only device heard without its scan response was never reported: it is forgotten.
  for (tINQ_DB_ENT& e : inq_db)
    if (e.in_use && e.inq_info.results.device_type == BT_DEVICE_TYPE_BLE && !e.scan_rsp)
      std::memset(&e, 0, sizeof(e));
  if (inq.inq_cmpl_info.status == BTM_SUCCESS && has_feature(F_RSSI_INQ_BYTE, F_RSSI_INQ_MASK))
    sort_by_rssi(inq.inq_cmpl_info.num_resp);
  // The callbacks and the activity bits are cleared before the caller is told, so its callback can
  // start the next inquiry. It gets a pointer to the live record, and a new BTM_StartInquiry sets
  // num_resp to 0, so the count has to be read first.
  inq.p_inq_results_cb = nullptr;
  inq.p_inq_cmpl_cb = nullptr;
  inq.inq_active = BTM_INQUIRY_NONE;
  BTM_TRACE_DEBUG("BTM Inq Compl Callback: status 0x%02x, num results %d", inq.inq_cmpl_info.status,
                  inq.inq_cmpl_info.num_resp);
  if (p_cb != nullptr) p_cb(&inq.inq_cmpl_info);
}

void process_inq_results(const UINT8* p, UINT16 len, UINT8 format) {
  // Responses that arrive after the BR/EDR part has ended, for instance behind a cancel, are
  // dropped.
  if ((inq.inq_active & (BTM_BR_INQUIRY_MASK | BTM_PERIODIC_INQUIRY_ACTIVE)) == 0) return;
  LeReader r(p, len);
  const UINT8 num = r.U8();
  const UINT16 resp_len = format == BTM_INQ_RESULT_EXTENDED ? INQ_RESP_LEN_EXT
                          : format == BTM_INQ_RESULT_WITH_RSSI ? INQ_RESP_LEN_RSSI
                                                               : INQ_RESP_LEN_STD;
  const bool periodic = (inq.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) != 0;
  for (UINT8 i = 0; i < num; ++i) {
    // An extended response is read only when its whole EIR is there.
    if (r.remaining() < resp_len) return;
    BD_ADDR bda;
    // HCI sends the address and the class of device with the least significant byte first; both
    // are stored here the other way round, with the most significant byte at index 0.
    for (int k = BD_ADDR_LEN - 1; k >= 0; --k) bda[k] = r.U8();
    const UINT8 rep_mode = r.U8();
    const UINT8 per_mode = r.U8();
    const UINT8 scan_mode = format == BTM_INQ_RESULT_STANDARD ? r.U8() : 0;
    DEV_CLASS dc;
    dc[2] = r.U8();
    dc[1] = r.U8();
    dc[0] = r.U8();
    const UINT16 clock_offset = r.U16();
    const INT8 rssi = format == BTM_INQ_RESULT_STANDARD ? BTM_INQ_RES_IGNORE_RSSI : static_cast<INT8>(r.U8());
    const UINT8* p_eir = nullptr;
    if (format == BTM_INQ_RESULT_EXTENDED) {
      // The EIR starts where the reader stands. For the first response that is after 1 count byte
      // and 14 fixed bytes: with a length of 255 and 240 bytes remaining, p_eir is p + 15.
      std::size_t pos = static_cast<std::size_t>(len) - r.remaining();
      p_eir = p + pos;
      r.Skip(HCI_EXT_INQ_RESPONSE_LEN);
    }
    if (!r.ok()) return;

    tINQ_DB_ENT* p_ent = db_find(bda);
    // Once the limit is reached, the only response still taken is one from a device known so far
    // through LE alone, so that its entry can gain the BR/EDR data.
    if (inq.inqparms.max_resps != 0 && inq.inq_cmpl_info.num_resp >= inq.inqparms.max_resps &&
        (p_ent == nullptr || (p_ent->inq_info.results.device_type & BT_DEVICE_TYPE_BREDR) != 0))
      return;

    bool update = false;
    // The check also records an address heard for the first time. In the RSSI format, with
    // report_dup set, a device stored at -70 is reported again at -60 but not at -75. A repeat in
    // the extended format passes at any strength, provided the device has an entry.
    if (!periodic && dup_check_and_add(bda)) {
      // Reported again only when it is heard stronger than before.
      if (inq.inqparms.report_dup && rssi != 0 && p_ent != nullptr &&
          (rssi > p_ent->inq_info.results.rssi || p_ent->inq_info.results.rssi == 0)) {
        BTM_TRACE_DEBUG("update RSSI new:%d, old:%d", rssi, p_ent->inq_info.results.rssi);
        p_ent->inq_info.results.rssi = rssi;
        update = true;
      } else if (format == BTM_INQ_RESULT_EXTENDED && p_ent != nullptr) {
        update = true;  // the first report came without EIR
      } else {
        continue;
      }
    }
    // The filter is asked before an entry is made, so a refused device takes no slot, pushes no
    // other device out of a full table and is not counted.
    if (inq.p_inq_filter_cb != nullptr && !inq.p_inq_filter_cb(bda, dc)) continue;

    // Not new means already heard over BR/EDR in this same inquiry. A device heard only over LE so
    // far still counts as new here, so that its page scan data and class of device get filled in.
    bool is_new = true;
    bool stop = false;
    if (p_ent == nullptr) {
      p_ent = db_alloc(bda);
    } else if (p_ent->inq_count == inq.inq_counter &&
               (p_ent->inq_info.results.device_type & BT_DEVICE_TYPE_BREDR) != 0) {
      is_new = false;
    }
    tBTM_INQ_RESULTS& res = p_ent->inq_info.results;
    res.rssi = rssi;
    if (is_new) {
      res.page_scan_rep_mode = rep_mode;
      res.page_scan_per_mode = per_mode;
      res.page_scan_mode = scan_mode;
      std::memcpy(res.dev_class, dc, DEV_CLASS_LEN);
      res.clock_offset = static_cast<UINT16>(clock_offset | BTM_CLOCK_OFFSET_VALID);
      p_ent->time_of_resp = GKI_get_tick_count();
      // An entry that already carries this inquiry's number has been counted before, so a device
      // that answers over both transports remains one response.
      if (p_ent->inq_count != inq.inq_counter) ++inq.inq_cmpl_info.num_resp;
      res.inq_result_type = BTM_INQ_RESULT_BR;
      // On the first hearing in an inquiry the type starts afresh and forgets what earlier
      // inquiries found; a second transport in the same inquiry adds its bit to the first.
      if (p_ent->inq_count != inq.inq_counter) {
        res.device_type = BT_DEVICE_TYPE_BREDR;
        p_ent->scan_rsp = FALSE;
      } else {
        res.device_type |= BT_DEVICE_TYPE_BREDR;
      }
      p_ent->inq_count = inq.inq_counter;
      p_ent->inq_info.appl_knows_rem_name = FALSE;
      // Enough devices: the inquiry ends and the rest of this event stays unprocessed.
      stop = !periodic && inq.inqparms.max_resps != 0 && inq.inq_cmpl_info.num_resp == inq.inqparms.max_resps;
      // The controller was given no limit, so the host has to end the inquiry. The device that
      // reached the limit is still reported below before the loop is left.
      if (stop) btsnd_hcic_inq_cancel();
    }
    if (is_new || update) {
      if (format == BTM_INQ_RESULT_EXTENDED) {
        // btm_set_eir_uuid only adds bits, so without this a service the device no longer lists
        // would stay in the mask.
        std::memset(res.eir_uuid, 0, sizeof(res.eir_uuid));
        btm_set_eir_uuid(p_eir, HCI_EXT_INQ_RESPONSE_LEN, &res);
      }
      // p_eir points into the event being processed, not to a copy, and is null in the formats
      // that carry no EIR.
      if (inq.p_inq_results_cb != nullptr) inq.p_inq_results_cb(&res, p_eir);
      if (inq.p_inq_change_cb != nullptr) inq.p_inq_change_cb(&p_ent->inq_info, TRUE);
    }
    if (stop) return;
  }
}

void event_filter_complete(const UINT8* p, UINT16 len) {
  // A cancelled inquiry left this completion behind. The cancel raised the count to 1, this lowers
  // it to 0, and the next completion is acted on again.
  if (inq.pending_filt_complete_event != 0) {
    --inq.pending_filt_complete_event;
    return;
  }
  if (!inq.inqfilt_active) return;
  // An event without a status byte is taken as success.
  const UINT8 hci_status = len > 0 ? p[0] : 0;
  UINT8 status = BTM_SUCCESS;
  if (hci_status != 0) {
    BTM_TRACE_WARNING("BTM Warning: Set Event Filter Failed (HCI returned 0x%x)", hci_status);
    status = BTM_ERR_PROCESSING;
  }
  if (inq.state == BTM_INQ_INACTIVE_STATE) {
    inq.inqfilt_active = FALSE;
    tBTM_CMPL_CB* p_cb = inq.p_inqfilter_cmpl_cb;
    inq.p_inqfilter_cmpl_cb = nullptr;
    if (p_cb != nullptr) p_cb(&status);
    return;
  }
  if (status != BTM_SUCCESS) {
    // inqfilt_active is still TRUE while the completion callback runs. An inquiry started from
    // inside it is therefore refused with BTM_BUSY, and the lines below cannot wipe out a new
    // inquiry's state.
    process_inq_complete(BTM_ERR_PROCESSING, BTM_BR_INQUIRY_MASK);
    inq.inqfilt_active = FALSE;
    inq.state = BTM_INQ_INACTIVE_STATE;
    inq.inq_active = BTM_INQUIRY_NONE;
    return;
  }
  if (inq.state == BTM_INQ_CLR_FILT_STATE) {
    // The old filter is gone, so the caller's condition can go out now. Sending it sets
    // inqfilt_active again for the second completion, which is the one that starts the inquiry.
    if (!set_inq_event_filter(inq.inqparms.filter_cond_type, inq.inqparms.filter_cond)) {
      process_inq_complete(BTM_ERR_PROCESSING, BTM_BR_INQUIRY_MASK);
      return;
    }
    inq.state = BTM_INQ_SET_FILT_STATE;
  } else if (inq.state == BTM_INQ_SET_FILT_STATE) {
    inq.state = BTM_INQ_ACTIVE_STATE;
    inq.inqfilt_active = FALSE;
    initiate_inquiry();
  }
}

// ----- Remote names -----------------------------------------------------------------------------

bool g_le_name_active = false;  // the pending name request is GAP's LE read
constexpr UINT8 HCI_ERR_HOST_TIMEOUT = 0x10;
constexpr UINT32 BTM_LE_NAME_TIMEOUT_SEC = 30;

void rmt_name_done(const BD_ADDR p_bda, const UINT8* p_name, UINT16 name_len, UINT8 hci_status) {
  if (!inq.remname_active) return;
  // A null address ends whichever request is pending. An answer for another device, such as one
  // the security manager asked for, leaves the pending request and its timer alone.
  if (p_bda != nullptr && bdaddr_cmp(p_bda, inq.remname_bda) != 0) return;
  btu_stop_timer(&inq.rmt_name_timer_ent);
  inq.remname_active = FALSE;
  g_le_name_active = false;
  tBTM_REMOTE_DEV_NAME rem{};
  bdaddr_copy(rem.bd_addr, inq.remname_bda);
  if (hci_status == 0) {
    if (name_len > BTM_MAX_REM_NAME_LEN) name_len = BTM_MAX_REM_NAME_LEN;
    // The name ends at its first zero, or after 248 bytes.
    UINT16 n = 0;
    while (n < name_len && p_name[n] != 0) ++n;
    std::memcpy(rem.remote_bd_name, p_name, n);
    rem.length = n;
  } else {
    rem.status = BTM_REMOTE_NAME_FAILED;
  }
  tBTM_CMPL_CB* p_cb = inq.p_remname_cmpl_cb;
  // Taken out before the call, as remname_active was above, so that the callback can ask for the
  // next name at once.
  inq.p_remname_cmpl_cb = nullptr;
  if (p_cb != nullptr) p_cb(&rem);
}

// The security manager's name completion: it keeps the name in the device record and tells the
// name-notify callbacks.
void (*sec_name_done)(const BD_ADDR, const UINT8*, UINT8) = nullptr;

BOOLEAN le_name_refused(const BD_ADDR, tBTM_LE_NAME_CMPL*) { return FALSE; }
BOOLEAN le_name_not_cancelled(const BD_ADDR) { return FALSE; }

// GAP's read ended: at most 248 bytes of name; a failure or an empty name is a failed request.
void le_name_cmpl(BOOLEAN status, const BD_ADDR peer, UINT16 length, const UINT8* p_name) {
  // The answer to a read that was cancelled or given up in the meantime ends here.
  if (!g_le_name_active) return;
  g_le_name_active = false;
  UINT8 name[BTM_MAX_REM_NAME_LEN + 1] = {};
  const UINT16 len = std::min<UINT16>(length, BTM_MAX_REM_NAME_LEN);
  if (p_name != nullptr && len != 0) std::memcpy(name, p_name, len);
  const UINT8 hci_status = status && len != 0 ? 0 : HCI_ERR_HOST_TIMEOUT;
  BD_ADDR bda;
  bdaddr_copy(bda, peer);  // the caller's callback may start another read
  rmt_name_done(bda, name, len, hci_status);
  if (sec_name_done != nullptr) sec_name_done(bda, name, hci_status);
}

void rmt_name_timeout(UINT16, tGKI_TIMER_LIST_ENT*) {
  BTM_TRACE_ERROR("btm_inq_rmt_name_failed()  remname_active=%d", inq.remname_active);
  if (!inq.remname_active) return;
  BD_ADDR bda;
  // A copy is needed because rmt_name_done runs the caller's callback, which may start another
  // request and overwrite remname_bda.
  bdaddr_copy(bda, inq.remname_bda);
  if (g_le_name_active) {
    // GAP's read is given up: no page was involved.
    btm_le_name_seams.cancel(bda);
    rmt_name_done(nullptr, nullptr, 0, HCI_ERR_HOST_TIMEOUT);
    if (sec_name_done != nullptr) sec_name_done(bda, nullptr, HCI_ERR_HOST_TIMEOUT);
    return;
  }
  rmt_name_done(nullptr, nullptr, 0, HCI_ERR_PAGE_TIMEOUT_LIKE_NO_ANSWER);
  // The page that carried the request is over too: the next queued one may go.
  btm_acl_page_done(bda);
  if (sec_name_done != nullptr) sec_name_done(bda, nullptr, HCI_ERR_PAGE_TIMEOUT_LIKE_NO_ANSWER);
}

// ----- Inquiry response transmit power -----------------------------------------------------------

// Ends the pending read with `result`; nothing when none is pending.
void txpwr_done(const tBTM_INQ_TXPWR_RESULTS& result) {
  btu_stop_timer(&inq.txpwr_timer);
  tBTM_CMPL_CB* p_cb = inq.p_txpwr_cb;
  // Cleared before the call, since the pointer is also the busy mark: the callback can then start
  // another read.
  inq.p_txpwr_cb = nullptr;
  tBTM_INQ_TXPWR_RESULTS r = result;
  if (p_cb != nullptr) p_cb(&r);
}

// Both of this layer's timers share the remote-name timer type; the entry tells them apart.
void inq_timer_expired(UINT16 type, tGKI_TIMER_LIST_ENT* p_tle) {
  if (p_tle == &inq.txpwr_timer) {
    txpwr_done({BTM_ERR_PROCESSING, 0, 0});
    return;
  }
  rmt_name_timeout(type, p_tle);
}

BOOLEAN send_rmt_name_req(const BD_ADDR bda, UINT8 rep_mode, UINT8 scan_mode, UINT16 clock_offset) {
  return btsnd_hcic_rmt_name_req(bda, rep_mode, scan_mode, clock_offset);
}

// ----- Scan settings ----------------------------------------------------------------------------

bool scan_params_ok(UINT16 window, UINT16 interval) {
  // A window equal to the interval is allowed and means scanning without a pause. The defaults of
  // 18 and 2048 pass; a window of 18 with an interval of 17 does not.
  return window >= BTM_MIN_SCAN_WINDOW && window <= BTM_MAX_SCAN_WINDOW && interval >= BTM_MIN_SCAN_INTERVAL &&
         interval <= BTM_MAX_SCAN_INTERVAL && window <= interval;
}

UINT8 scan_enable_bits(UINT16 disc, UINT16 conn) {
  UINT8 bits = 0;
  if (disc & BTM_DISCOVERABLE_MASK) bits |= HCI_INQUIRY_SCAN_ENABLED;
  if (conn & BTM_CONNECTABLE_MASK) bits |= HCI_PAGE_SCAN_ENABLED;
  return bits;
}

// ----- Seams ------------------------------------------------------------------------------------

void evt_inq_complete(UINT8, const UINT8* p, UINT16 len) {
  // This event speaks for the BR/EDR part alone; the LE part reports its end through
  // btm_process_inq_complete.
  process_inq_complete(len > 0 ? p[0] : 0, BTM_BR_INQUIRY_MASK);
}
void evt_results_std(UINT8, const UINT8* p, UINT16 len) { process_inq_results(p, len, BTM_INQ_RESULT_STANDARD); }
void evt_results_rssi(UINT8, const UINT8* p, UINT16 len) { process_inq_results(p, len, BTM_INQ_RESULT_WITH_RSSI); }
void evt_results_ext(UINT8, const UINT8* p, UINT16 len) { process_inq_results(p, len, BTM_INQ_RESULT_EXTENDED); }
void status_inq_failed(UINT16, UINT8 status, const UINT8*, UINT16, UINT8) {
  process_inq_complete(status, BTM_BR_INQUIRY_MASK);
}
// The cancel's own status is not looked at: its completion is taken as a normal end of the BR/EDR
// part.
void cmpl_inq_cancel(UINT16, const UINT8*, UINT16, void*, UINT8) { process_inq_complete(0, BTM_BR_INQUIRY_MASK); }
void cmpl_event_filter(UINT16, const UINT8* p, UINT16 len, void*, UINT8) { event_filter_complete(p, len); }
void cmpl_inq_tx_power(UINT16, const UINT8* p, UINT16 len, void*, UINT8) {
  LeReader r(p, len);
  tBTM_INQ_TXPWR_RESULTS result{};
  result.hci_status = r.U8();
  result.tx_power = static_cast<INT8>(r.U8());
  // A short answer counts as a failure: its power byte is missing.
  if (!r.ok() && result.hci_status == HCI_SUCCESS) result.hci_status = HCI_ERR_UNSPECIFIED;
  result.status = result.hci_status == HCI_SUCCESS ? BTM_SUCCESS : BTM_ERR_PROCESSING;
  if (result.status != BTM_SUCCESS) result.tx_power = 0;
  txpwr_done(result);
}
void evt_rmt_name(UINT8, const UINT8* p, UINT16 len) {
  BD_ADDR bda;
  // The event has the status at byte 0, the address in bytes 1 to 6 with its least significant
  // byte first, and the name from byte 7 on. So bda[0] comes from p[6] and bda[5] from p[1].
  for (int k = 0; k < BD_ADDR_LEN; ++k) bda[k] = p[BD_ADDR_LEN - k];
  rmt_name_done(bda, p + 7, static_cast<UINT16>(len - 7), p[0]);
}
void status_rmt_name_failed(UINT16, UINT8 status, const UINT8* p_cmd, UINT16 cmd_len, UINT8) {
  // The address is read back from the command that failed, so another requester's failure does not
  // end our request. Without it, the pending request is taken to be the one that failed.
  if (p_cmd == nullptr || cmd_len < BD_ADDR_LEN) {
    rmt_name_done(nullptr, nullptr, 0, status);
    return;
  }
  BD_ADDR bda;
  for (int k = 0; k < BD_ADDR_LEN; ++k) bda[k] = p_cmd[BD_ADDR_LEN - 1 - k];
  rmt_name_done(bda, nullptr, 0, status);
}

void inq_db_init() {
  // A restart finds the name timer perhaps still listed: take it off before the state is wiped.
  btu_stop_timer(&inq.rmt_name_timer_ent);
  btu_stop_timer(&inq.txpwr_timer);
  // Has to come before the wipe, which would lose the only pointer to the buffer.
  dup_list_free();
  std::memset(&inq, 0, sizeof(inq));
  db_clear_all();
  inq.no_inc_ssp = TRUE;
}

void inq_db_reset() {
  btu_stop_timer(&inq.rmt_name_timer_ent);
  if (inq.inq_active & BTM_BR_INQUIRY_MASK) {
    // The inquiry did not survive the reset, so its caller gets a completion without responses.
    // The zero count also leaves sort_by_rssi nothing to do.
    inq.inq_cmpl_info.num_resp = 0;
    process_inq_complete(0, BTM_BR_INQUIRY_MASK);
    inq.inq_cmpl_info = {};
  }
  if (inq.remname_active) {
    inq.remname_active = FALSE;
    tBTM_REMOTE_DEV_NAME rem{};
    // The waiting caller can tell a reset from a device that did not give its name by this status;
    // the address in the report stays zero.
    rem.status = BTM_DEV_RESET;
    tBTM_CMPL_CB* p_cb = inq.p_remname_cmpl_cb;
    inq.p_remname_cmpl_cb = nullptr;
    if (p_cb != nullptr) p_cb(&rem);
  }
  if (inq.inqfilt_active) {
    inq.inqfilt_active = FALSE;
    UINT8 status = BTM_DEV_RESET;
    tBTM_CMPL_CB* p_cb = inq.p_inqfilter_cmpl_cb;
    inq.p_inqfilter_cmpl_cb = nullptr;
    if (p_cb != nullptr) p_cb(&status);
  }
  inq.state = BTM_INQ_INACTIVE_STATE;
  inq.pending_filt_complete_event = 0;
  inq.p_inq_results_cb = nullptr;
  inq.inq_active = BTM_INQUIRY_NONE;
  db_clear_all();
  dup_list_free();
  inq.inq_scan_type = 0;
  inq.page_scan_type = 0;
  // A controller that has been reset scans for neither inquiries nor pages. The stored modes must
  // agree with that, because each scan-enable command is built from both of them.
  inq.discoverable_mode = 0;
  inq.connectable_mode = 0;
}

void set_default_scan_params(UINT16 inq_window, UINT16 inq_interval, UINT16 page_window, UINT16 page_interval) {
  // Sends nothing: the values are only recorded. As the setters compare against them before
  // sending, they must be what the controller really uses after its reset.
  inq.inq_scan_window = inq_window;
  inq.inq_scan_period = inq_interval;
  inq.page_scan_window = page_window;
  inq.page_scan_period = page_interval;
  inq.inq_scan_type = BTM_SCAN_TYPE_STANDARD;
  inq.page_scan_type = BTM_SCAN_TYPE_STANDARD;
  // Counting starts at 1 so that a fresh entry, whose inq_count is 0, is not mistaken for one
  // already heard in the first inquiry.
  inq.inq_counter = 1;
}

void set_inq_mode(UINT8 mode) { BTM_SetInquiryMode(mode); }
void set_scan_types(UINT8 page_scan_type, UINT8 inq_scan_type) {
  BTM_SetPageScanType(page_scan_type);
  BTM_SetInquiryScanType(inq_scan_type);
}

BOOLEAN acl_inq_db_read(const BD_ADDR bda, UINT8* p_rep, UINT8* p_mode, UINT16* p_clock) {
  const tINQ_DB_ENT* p = db_find(bda);
  // For an unknown device the outputs are left untouched, so values the caller put there
  // beforehand still hold.
  if (p == nullptr) return FALSE;
  *p_rep = p->inq_info.results.page_scan_rep_mode;
  *p_mode = p->inq_info.results.page_scan_mode;
  *p_clock = p->inq_info.results.clock_offset;
  return TRUE;
}

// The security manager's own requests carry no timer or callback; its record has the answer.
BOOLEAN sec_rmt_name_req(const BD_ADDR bda) { return send_rmt_name_req(bda, 1, 0, 0); }
BOOLEAN sec_inq_db_find(const BD_ADDR bda, DEV_CLASS dc, UINT8* p_dev_type, UINT8* p_ble_addr_type) {
  const tINQ_DB_ENT* p = db_find(bda);
  if (p == nullptr) return FALSE;
  // Each output may be null when the caller does not need it.
  if (dc != nullptr) std::memcpy(dc, p->inq_info.results.dev_class, DEV_CLASS_LEN);
  if (p_dev_type != nullptr) *p_dev_type = p->inq_info.results.device_type;
  if (p_ble_addr_type != nullptr) *p_ble_addr_type = p->inq_info.results.ble_addr_type;
  return TRUE;
}

}  // namespace

// ----- API --------------------------------------------------------------------------------------

UINT8 BTM_StartInquiry(const tBTM_INQ_PARMS* p_inqparms, tBTM_INQ_RESULTS_CB* p_results_cb,
                       tBTM_CMPL_CB* p_cmpl_cb) {
  BTM_TRACE_API("BTM_StartInquiry: mode %d", p_inqparms != nullptr ? p_inqparms->mode : 0);
  if (inq.inq_active != 0 || inq.inqfilt_active) return BTM_BUSY;
  if (!device_up()) return BTM_WRONG_MODE;
  if (p_inqparms == nullptr) return BTM_ILLEGAL_VALUE;
  const UINT8 br = p_inqparms->mode & BTM_BR_INQUIRY_MASK;
  const UINT8 le = p_inqparms->mode & BTM_BLE_INQUIRY_MASK;
  if (br != BTM_GENERAL_INQUIRY && br != BTM_LIMITED_INQUIRY && le != BTM_BLE_GENERAL_INQUIRY &&
      le != BTM_BLE_LIMITED_INQUIRY)
    return BTM_ILLEGAL_VALUE;
  inq.inqparms = *p_inqparms;
  // Only the BR/EDR half of the mode is kept here; whether LE takes part is seen from its bits in
  // inq_active.
  inq.inqparms.mode = br;
  inq.p_inq_results_cb = p_results_cb;
  inq.p_inq_cmpl_cb = p_cmpl_cb;
  inq.inq_cmpl_info.num_resp = 0;
  inq.inq_active = BTM_INQUIRY_NONE;
  UINT8 status = BTM_ILLEGAL_VALUE;
  if (le != 0) {
    // LE discovery runs beside the BR/EDR inquiry; when it cannot start, the BR/EDR part still may.
    dup_list_alloc();
    // The duplicate list exists before LE discovery starts, as both transports check responses
    // against it. When the BR/EDR part follows, initiate_inquiry finds the list and keeps it.
    status = btm_inq_le_seams.start_discovery(le, p_inqparms->duration, p_inqparms->filter_cond_type,
                                              p_inqparms->filter_cond);
    if (status == BTM_CMD_STARTED) {
      inq.inq_active |= le;
      inq.state = BTM_INQ_ACTIVE_STATE;
    } else {
      dup_list_free();
    }
    // LE alone needs no event filter, so its own status is already the final answer.
    if (br == 0) {
      if (status != BTM_CMD_STARTED) {
        inq.p_inq_results_cb = nullptr;
        inq.p_inq_cmpl_cb = nullptr;
      }
      return status;
    }
  }
  inq.inq_active |= br;
  inq.state = BTM_INQ_ACTIVE_STATE;
  status = start_filter_sequence();
  if (status != BTM_CMD_STARTED) {
    // When the filter command cannot be sent, LE discovery is stopped as well: the caller gets a
    // single status for the whole inquiry, so neither half may go on after a failure.
    if ((inq.inq_active & BTM_BLE_INQUIRY_MASK) != 0) {
      btm_inq_le_seams.stop_discovery();
      dup_list_free();
    }
    inq.inq_active = BTM_INQUIRY_NONE;
    inq.state = BTM_INQ_INACTIVE_STATE;
    inq.p_inq_results_cb = nullptr;
    inq.p_inq_cmpl_cb = nullptr;
  }
  return status;
}

UINT8 BTM_CancelInquiry(void) {
  BTM_TRACE_API("BTM_CancelInquiry called");
  if (!device_up()) return BTM_WRONG_MODE;
  // A periodic inquiry is refused here because it has its own cancel, BTM_CancelPeriodicInquiry.
  if ((inq.inq_active & BTM_INQUIRY_ACTIVE_MASK) == 0 || (inq.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE))
    return BTM_WRONG_MODE;
  if ((inq.inq_active & BTM_BR_INQUIRY_MASK) == 0) {
    // LE discovery alone: its stop completes the inquiry.
    btm_inq_le_seams.stop_discovery();
    return BTM_SUCCESS;
  }
  // The LE part ends now; the inquiry completes with the BR/EDR part.
  if ((inq.inq_active & BTM_BLE_INQUIRY_MASK) != 0) btm_inq_le_seams.stop_discovery();
  if (inq.state == BTM_INQ_CLR_FILT_STATE || inq.state == BTM_INQ_SET_FILT_STATE) {
    // The filter's completion still comes and must not start anything.
    ++inq.pending_filt_complete_event;
    inq.state = BTM_INQ_INACTIVE_STATE;
    inq.inq_active = BTM_INQUIRY_NONE;
    // The completion callback is dropped without being called: BTM_SUCCESS already tells the
    // caller that the inquiry is over. BTM_CMD_STARTED further down means the opposite, that the
    // completion is still to come.
    inq.p_inq_results_cb = nullptr;
    inq.p_inq_cmpl_cb = nullptr;
    inq.inqfilt_active = FALSE;
    return BTM_SUCCESS;
  }
  if (!btsnd_hcic_inq_cancel()) return BTM_NO_RESOURCES;
  // process_inq_complete raises the number once more when the cancel completes, for instance from
  // 5 over 6 to 7. Devices heard under 5 then no longer match inq_counter - 1, and
  // BTM_InqFirstResult passes over them.
  ++inq.inq_counter;
  dup_list_free();
  return BTM_CMD_STARTED;
}

UINT8 BTM_SetPeriodicInquiryMode(const tBTM_INQ_PARMS* p_inqparms, UINT16 max_delay, UINT16 min_delay,
                                 tBTM_INQ_RESULTS_CB* p_results_cb) {
  if (!device_up()) return BTM_WRONG_MODE;
  if (inq.inq_active != 0 || inq.inqfilt_active) return BTM_BUSY;
  if (p_inqparms == nullptr) return BTM_ILLEGAL_VALUE;
  if (p_inqparms->mode != BTM_GENERAL_INQUIRY && p_inqparms->mode != BTM_LIMITED_INQUIRY)
    return BTM_ILLEGAL_VALUE;
  // The controller needs duration < min_delay < max_delay. A duration of 10 with delays of 11 and
  // 12 is accepted; a min_delay of 10 is refused, since the next round would begin as the last one
  // ends.
  if (p_inqparms->duration < 1 || p_inqparms->duration > BTM_INQ_MAX_DURATION ||
      min_delay <= p_inqparms->duration || min_delay < BTM_PER_INQ_MIN_MIN_PERIOD ||
      min_delay > BTM_PER_INQ_MAX_MIN_PERIOD || max_delay <= min_delay || max_delay < BTM_PER_INQ_MIN_MAX_PERIOD)
    return BTM_ILLEGAL_VALUE;
  inq.inqparms = *p_inqparms;
  inq.per_min_delay = min_delay;
  inq.per_max_delay = max_delay;
  inq.inq_cmpl_info.num_resp = 0;
  inq.p_inq_results_cb = p_results_cb;
  inq.inq_active = static_cast<UINT8>(p_inqparms->mode | BTM_PERIODIC_INQUIRY_ACTIVE);
  inq.state = BTM_INQ_ACTIVE_STATE;
  const UINT8 status = start_filter_sequence();
  if (status != BTM_CMD_STARTED) {
    inq.p_inq_results_cb = nullptr;
    inq.inq_active = BTM_INQUIRY_NONE;
    inq.state = BTM_INQ_INACTIVE_STATE;
  }
  return status;
}

UINT8 BTM_CancelPeriodicInquiry(void) {
  if (!device_up()) return BTM_WRONG_MODE;
  // Having nothing to cancel counts as success, unlike in BTM_CancelInquiry, which answers
  // BTM_WRONG_MODE.
  if ((inq.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) == 0) return BTM_SUCCESS;
  inq.inq_active = BTM_INQUIRY_NONE;
  inq.p_inq_results_cb = nullptr;
  // While the filter is still being set, its completion must not start the inquiry.
  if (inq.state == BTM_INQ_CLR_FILT_STATE || inq.state == BTM_INQ_SET_FILT_STATE) {
    ++inq.pending_filt_complete_event;
    inq.inqfilt_active = FALSE;
  }
  inq.state = BTM_INQ_INACTIVE_STATE;
  ++inq.inq_counter;
  return btsnd_hcic_exit_per_inq() ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT16 BTM_IsInquiryActive(void) { return inq.inq_active; }
void BTM_SetInquiryFilterCallback(tBTM_INQ_FILTER_CB* p_callback) { inq.p_inq_filter_cb = p_callback; }

UINT8 BTM_InquiryRegisterForChanges(tBTM_INQ_DB_CHANGE_CB* p_cb) {
  if (p_cb == nullptr) {
    inq.p_inq_change_cb = nullptr;
    return BTM_SUCCESS;
  }
  // There is room for one watcher. It must first be removed with a null callback before another
  // can register.
  if (inq.p_inq_change_cb != nullptr) return BTM_BUSY;
  inq.p_inq_change_cb = p_cb;
  return BTM_SUCCESS;
}

UINT8 BTM_ClearInqDb(const BD_ADDR p_bda) {
  // A running inquiry relies on its entries to tell new devices from repeated ones, so the table
  // is not cleared under it.
  if (inq.inq_active != 0 || inq.inqfilt_active) return BTM_BUSY;
  if (p_bda == nullptr) {
    db_clear_all();
  } else if (tINQ_DB_ENT* p = db_find(p_bda)) {
    std::memset(p, 0, sizeof(*p));
  }
  return BTM_SUCCESS;
}

tBTM_INQ_INFO* BTM_InqDbRead(const BD_ADDR p_bda) {
  for (tINQ_DB_ENT& e : inq_db)
    if (bdaddr_cmp(e.inq_info.results.remote_bd_addr, p_bda) == 0 && e.in_use) return &e.inq_info;
  return nullptr;
}

namespace {
int entry_index(const tBTM_INQ_INFO* p_cur) {
  // The match is by the entry's place in the table, not by its contents: a pointer to a caller's
  // own copy gives -1, which ends the walk in BTM_InqDbNext and BTM_InqNextResult.
  for (int i = 0; i < BTM_INQ_DB_SIZE; ++i)
    if (&inq_db[i].inq_info == p_cur) return i;
  return -1;
}
tBTM_INQ_INFO* next_entry(int from, bool last_inquiry_only) {
  for (int i = from; i < BTM_INQ_DB_SIZE; ++i) {
    if (!inq_db[i].in_use) continue;
    // While an inquiry runs this selects the entries of the one before it, because devices heard
    // now carry inq_counter itself.
    if (last_inquiry_only && inq_db[i].inq_count != inq.inq_counter - 1) continue;
    return &inq_db[i].inq_info;
  }
  return nullptr;
}
}  // namespace

tBTM_INQ_INFO* BTM_InqDbFirst(void) { return next_entry(0, false); }
tBTM_INQ_INFO* BTM_InqDbNext(tBTM_INQ_INFO* p_cur) {
  const int i = entry_index(p_cur);
  return i < 0 ? nullptr : next_entry(i + 1, false);
}
tBTM_INQ_INFO* BTM_InqFirstResult(void) { return next_entry(0, true); }
tBTM_INQ_INFO* BTM_InqNextResult(tBTM_INQ_INFO* p_cur) {
  const int i = entry_index(p_cur);
  return i < 0 ? nullptr : next_entry(i + 1, true);
}

UINT16 BTM_ReadNumInqDbEntries(void) {
  UINT16 n = 0;
  for (const tINQ_DB_ENT& e : inq_db)
    if (e.in_use) ++n;
  return n;
}

UINT8 BTM_SetInquiryMode(UINT8 mode) {
  if (mode == BTM_INQ_RESULT_WITH_RSSI) {
    if (!has_feature(F_RSSI_INQ_BYTE, F_RSSI_INQ_MASK)) return BTM_MODE_UNSUPPORTED;
  } else if (mode == BTM_INQ_RESULT_EXTENDED) {
    if (!has_feature(F_EIR_BYTE, F_EIR_MASK)) return BTM_MODE_UNSUPPORTED;
  } else if (mode != BTM_INQ_RESULT_STANDARD) {
    return BTM_ILLEGAL_VALUE;
  }
  if (!device_up()) return BTM_WRONG_MODE;
  return btsnd_hcic_write_inquiry_mode(mode) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 BTM_SetInquiryScanType(UINT16 scan_type) {
  if (scan_type != BTM_SCAN_TYPE_STANDARD && scan_type != BTM_SCAN_TYPE_INTERLACED) return BTM_ILLEGAL_VALUE;
  if (!has_feature(F_INTERLACED_INQ_BYTE, F_INTERLACED_INQ_MASK)) return BTM_MODE_UNSUPPORTED;
  // A type that is already recorded needs no command, so this succeeds even when the controller is
  // down.
  if (scan_type == inq.inq_scan_type) return BTM_SUCCESS;
  if (!device_up()) return BTM_WRONG_MODE;
  if (!btsnd_hcic_write_inqscan_type(static_cast<UINT8>(scan_type))) return BTM_NO_RESOURCES;
  inq.inq_scan_type = scan_type;
  return BTM_SUCCESS;
}

UINT8 BTM_SetPageScanType(UINT16 scan_type) {
  if (scan_type != BTM_SCAN_TYPE_STANDARD && scan_type != BTM_SCAN_TYPE_INTERLACED) return BTM_ILLEGAL_VALUE;
  if (!has_feature(F_INTERLACED_PAGE_BYTE, F_INTERLACED_PAGE_MASK)) return BTM_MODE_UNSUPPORTED;
  if (scan_type == inq.page_scan_type) return BTM_SUCCESS;
  if (!device_up()) return BTM_WRONG_MODE;
  if (!btsnd_hcic_write_pagescan_type(static_cast<UINT8>(scan_type))) return BTM_NO_RESOURCES;
  inq.page_scan_type = scan_type;
  return BTM_SUCCESS;
}

UINT8 BTM_SetScanConfig(UINT16 inq_interval, UINT16 inq_window, UINT16 page_interval, UINT16 page_window) {
  // A zero in either value of a pair means that this scan is left as it is. The inquiry pair is
  // sent and recorded before the page pair is checked, so an error about the page pair leaves the
  // new inquiry values in force.
  if (inq_interval != 0 && inq_window != 0) {
    if (!scan_params_ok(inq_window, inq_interval)) return BTM_ILLEGAL_VALUE;
    if (inq_window != inq.inq_scan_window || inq_interval != inq.inq_scan_period) {
      if (!btsnd_hcic_write_inqscan_cfg(inq_interval, inq_window)) return BTM_NO_RESOURCES;
      inq.inq_scan_window = inq_window;
      inq.inq_scan_period = inq_interval;
    }
  }
  if (page_interval != 0 && page_window != 0) {
    if (!scan_params_ok(page_window, page_interval)) return BTM_ILLEGAL_VALUE;
    if (page_window != inq.page_scan_window || page_interval != inq.page_scan_period) {
      if (!btsnd_hcic_write_pagescan_cfg(page_interval, page_window)) return BTM_NO_RESOURCES;
      inq.page_scan_window = page_window;
      inq.page_scan_period = page_interval;
    }
  }
  return BTM_SUCCESS;
}

UINT8 BTM_SetDiscoverability(UINT16 inq_mode, UINT16 window, UINT16 interval) {
  const UINT16 br = inq_mode & BTM_DISCOVERABLE_MASK;
  // Bits outside 0x0303 are refused: 0x0004 fails this mask test, 0x0101 passes it. The BR/EDR
  // bits are handled below, the others by the LE seam.
  if (br > BTM_GENERAL_DISCOVERABLE || (inq_mode & ~0x0303) != 0) return BTM_ILLEGAL_VALUE;
  if (!device_up()) return BTM_DEV_RESET;
  // Each zero takes its default by itself: window 0 with interval 1024 becomes 18 and 1024, and
  // the pair is then checked as a whole.
  if (window == 0) window = BTM_DEFAULT_SCAN_WINDOW;
  if (interval == 0) interval = BTM_DEFAULT_DISC_INTERVAL;
  if (!scan_params_ok(window, interval)) return BTM_ILLEGAL_VALUE;
  if (btm_le_host_supported()) {
    const UINT8 le_status = btm_inq_le_seams.set_discoverability(inq_mode);
    // Only the LE bits change here. The BR/EDR bits are recorded after the controller commands
    // have gone out, so a failed send leaves them as they were.
    if (le_status == BTM_SUCCESS) inq.discoverable_mode = static_cast<UINT16>((inq.discoverable_mode & BTM_DISCOVERABLE_MASK) | (inq_mode & ~BTM_DISCOVERABLE_MASK));
  }
  if (br == BTM_LIMITED_DISCOVERABLE) {
    LAP laps[2];
    std::memcpy(laps[0], LIMITED_INQ_LAP, LAP_LEN);
    std::memcpy(laps[1], GENERAL_INQ_LAP, LAP_LEN);
    // A limited discoverable device answers general inquiries too, hence both access codes. They
    // are written before scanning is switched on, so that it starts with the right codes.
    if (!btsnd_hcic_write_cur_iac_lap(2, laps)) return BTM_NO_RESOURCES;
  } else if (br == BTM_GENERAL_DISCOVERABLE) {
    LAP laps[1];
    std::memcpy(laps[0], GENERAL_INQ_LAP, LAP_LEN);
    if (!btsnd_hcic_write_cur_iac_lap(1, laps)) return BTM_NO_RESOURCES;
  }
  if (window != inq.inq_scan_window || interval != inq.inq_scan_period) {
    if (!btsnd_hcic_write_inqscan_cfg(interval, window)) return BTM_NO_RESOURCES;
    inq.inq_scan_window = window;
    inq.inq_scan_period = interval;
  }
  // The command replaces both scan bits at once, so the stored connectable mode has to go along.
  // For a connectable device that becomes discoverable the value is 0x03; sending 0x01 alone would
  // switch page scan off.
  if (!btsnd_hcic_write_scan_enable(scan_enable_bits(br, inq.connectable_mode))) return BTM_NO_RESOURCES;
  inq.discoverable_mode = static_cast<UINT16>((inq.discoverable_mode & ~BTM_DISCOVERABLE_MASK) | br);

  // The class of device tells inquirers whether we are limited discoverable.
  const UINT8* p_cod = BTM_ReadDeviceClass();
  // For a middle byte of 0x02, becoming limited discoverable gives 0x22 and leaving that mode
  // gives 0x02 again. When the bit is already right, the class is not written.
  const bool cod_limited = (p_cod[1] & BTM_COD_LIMITED_DISC_MASK) != 0;
  const bool limited = br == BTM_LIMITED_DISCOVERABLE;
  if (cod_limited != limited) {
    DEV_CLASS cod;
    std::memcpy(cod, p_cod, DEV_CLASS_LEN);
    if (limited) cod[1] |= BTM_COD_LIMITED_DISC_MASK;
    else cod[1] &= static_cast<UINT8>(~BTM_COD_LIMITED_DISC_MASK);
    cod[2] &= static_cast<UINT8>(~BTM_COD_FORMAT_TYPE_MASK);
    BTM_SetDeviceClass(cod);
  }
  return BTM_SUCCESS;
}

UINT8 BTM_SetConnectability(UINT16 page_mode, UINT16 window, UINT16 interval) {
  const UINT16 br = page_mode & BTM_CONNECTABLE_MASK;
  // Bits outside 0x0101 are refused, so 0x0002 is an illegal value here.
  if ((page_mode & ~0x0101) != 0) return BTM_ILLEGAL_VALUE;
  if (!device_up()) return BTM_DEV_RESET;
  if (window == 0) window = BTM_DEFAULT_SCAN_WINDOW;
  if (interval == 0) interval = BTM_DEFAULT_CONN_INTERVAL;
  if (!scan_params_ok(window, interval)) return BTM_ILLEGAL_VALUE;
  if (btm_le_host_supported()) {
    const UINT8 le_status = btm_inq_le_seams.set_connectability(page_mode);
    if (le_status == BTM_SUCCESS) inq.connectable_mode = static_cast<UINT16>((inq.connectable_mode & BTM_CONNECTABLE_MASK) | (page_mode & ~BTM_CONNECTABLE_MASK));
  }
  if (window != inq.page_scan_window || interval != inq.page_scan_period) {
    inq.page_scan_window = window;
    inq.page_scan_period = interval;
    if (!btsnd_hcic_write_pagescan_cfg(interval, window)) return BTM_NO_RESOURCES;
  }
  if (!btsnd_hcic_write_scan_enable(scan_enable_bits(inq.discoverable_mode, br))) return BTM_NO_RESOURCES;
  inq.connectable_mode = static_cast<UINT16>((inq.connectable_mode & ~BTM_CONNECTABLE_MASK) | br);
  return BTM_SUCCESS;
}

UINT16 BTM_ReadDiscoverability(UINT16* p_window, UINT16* p_interval) {
  if (p_window != nullptr) *p_window = inq.inq_scan_window;
  if (p_interval != nullptr) *p_interval = inq.inq_scan_period;
  return inq.discoverable_mode;
}

UINT16 BTM_ReadConnectability(UINT16* p_window, UINT16* p_interval) {
  if (p_window != nullptr) *p_window = inq.page_scan_window;
  if (p_interval != nullptr) *p_interval = inq.page_scan_period;
  return inq.connectable_mode;
}

UINT8 BTM_WriteEIR(BT_HDR* p_buff) {
  if (p_buff == nullptr) return BTM_ILLEGAL_VALUE;
  if (!has_feature(F_EIR_BYTE, F_EIR_MASK)) {
    // The caller has given the buffer away, so a refusal for the missing feature has to release it
    // here; otherwise it goes on to the send function.
    GKI_freebuf(p_buff);
    return BTM_MODE_UNSUPPORTED;
  }
  return btsnd_hcic_write_ext_inquiry_response(p_buff, 0) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 BTM_WriteInquiryTxPower(INT8 tx_power) {
  if (tx_power < BTM_MIN_INQ_TX_POWER || tx_power > BTM_MAX_INQ_TX_POWER) return BTM_ILLEGAL_VALUE;
  return btsnd_hcic_write_inq_tx_power(tx_power) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

UINT8 BTM_ReadInquiryRspTxPower(tBTM_CMPL_CB* p_cb) {
  if (inq.p_txpwr_cb != nullptr) return BTM_BUSY;
  // The guard timer runs before the command goes out. Without it, a controller that stays silent
  // would leave the callback in place and each later read would get BTM_BUSY. If the command
  // cannot be sent, both are taken back.
  btu_start_timer(&inq.txpwr_timer, BTU_TTYPE_BTM_RMT_NAME, BTM_INQ_REPLY_TIMEOUT);
  inq.p_txpwr_cb = p_cb;
  if (!btsnd_hcic_read_inq_tx_power()) {
    inq.p_txpwr_cb = nullptr;
    btu_stop_timer(&inq.txpwr_timer);
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

UINT8 BTM_ReadRemoteDeviceName(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb, UINT8 transport) {
  if (transport == BT_TRANSPORT_LE) {
    if (!btm_le_host_supported()) return BTM_ERR_PROCESSING;
    const tINQ_DB_ENT* p = db_find(remote_bda);
    // Advertising types 0 and 1 are the connectable ones. The name is read over a connection, so a
    // device last heard with another type is refused at once, while a device without an entry is
    // tried.
    if (p != nullptr && (p->inq_info.results.device_type & BT_DEVICE_TYPE_BLE) &&
        p->inq_info.results.ble_evt_type != 0 && p->inq_info.results.ble_evt_type != 1) {
      BTM_TRACE_ERROR("name request to non-connectable device failed.");
      return BTM_ERR_PROCESSING;
    }
    if (inq.remname_active) return BTM_BUSY;
    // The request is in place before GAP is asked: its answer may come at once.
    inq.p_remname_cmpl_cb = p_cb;
    bdaddr_copy(inq.remname_bda, remote_bda);
    inq.remname_active = TRUE;
    g_le_name_active = true;
    if (!btm_le_name_seams.read(remote_bda, le_name_cmpl)) {
      inq.remname_active = FALSE;
      inq.p_remname_cmpl_cb = nullptr;
      g_le_name_active = false;
      return BTM_BUSY;
    }
    // If the answer already came during the read call, the request is over and must not get a
    // timer.
    if (inq.remname_active) btu_start_timer(&inq.rmt_name_timer_ent, BTU_TTYPE_BTM_RMT_NAME, BTM_LE_NAME_TIMEOUT_SEC);
    return BTM_CMD_STARTED;
  }
  if (!device_up()) return BTM_WRONG_MODE;
  if (inq.remname_active) return BTM_BUSY;
  UINT8 rep_mode = 1, scan_mode = 0;
  UINT16 clock_offset = 0;
  // Page scan data from an earlier inquiry response helps the controller to reach the device
  // sooner. A device without an entry is paged with repetition mode 1 and no clock offset.
  if (const tINQ_DB_ENT* p = db_find(remote_bda)) {
    rep_mode = p->inq_info.results.page_scan_rep_mode;
    scan_mode = p->inq_info.results.page_scan_mode;
    clock_offset = static_cast<UINT16>(p->inq_info.results.clock_offset | BTM_CLOCK_OFFSET_VALID);
  }
  inq.p_remname_cmpl_cb = p_cb;
  bdaddr_copy(inq.remname_bda, remote_bda);
  btu_start_timer(&inq.rmt_name_timer_ent, BTU_TTYPE_BTM_RMT_NAME, BTM_EXT_RMT_NAME_TIMEOUT_SEC);
  if (!send_rmt_name_req(remote_bda, rep_mode, scan_mode, clock_offset)) {
    btu_stop_timer(&inq.rmt_name_timer_ent);
    inq.p_remname_cmpl_cb = nullptr;
    return BTM_NO_RESOURCES;
  }
  inq.remname_active = TRUE;
  return BTM_CMD_STARTED;
}

UINT8 BTM_CancelRemoteDeviceName(void) {
  if (!inq.remname_active) return BTM_WRONG_MODE;
  if (g_le_name_active) {
    // Cleared before the cancel, so that le_name_cmpl ignores an answer the cancel itself might
    // bring. The caller's callback is dropped without being run.
    g_le_name_active = false;
    const BOOLEAN cancelled = btm_le_name_seams.cancel(inq.remname_bda);
    inq.remname_active = FALSE;
    inq.p_remname_cmpl_cb = nullptr;
    btu_stop_timer(&inq.rmt_name_timer_ent);
    return cancelled ? BTM_CMD_STARTED : BTM_UNKNOWN_ADDR;
  }
  // A BR/EDR request stays pending after this: its own event or failure status arrives later, and
  // rmt_name_done then runs the callback. Until then a new request gets BTM_BUSY.
  return btsnd_hcic_rmt_name_req_cancel(inq.remname_bda) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}

void BTM_AddEirService(UINT32* p_eir_uuid, UINT16 uuid16) {
  const int bit = eir_bit(uuid16);
  if (bit >= 0) p_eir_uuid[bit / 32] |= 1u << (bit % 32);
}
void BTM_RemoveEirService(UINT32* p_eir_uuid, UINT16 uuid16) {
  const int bit = eir_bit(uuid16);
  if (bit >= 0) p_eir_uuid[bit / 32] &= ~(1u << (bit % 32));
}
BOOLEAN BTM_HasEirService(const UINT32* p_eir_uuid, UINT16 uuid16) {
  const int bit = eir_bit(uuid16);
  return bit >= 0 && (p_eir_uuid[bit / 32] & (1u << (bit % 32))) != 0 ? TRUE : FALSE;
}
UINT8 BTM_HasInquiryEirService(const tBTM_INQ_RESULTS* p_results, UINT16 uuid16) {
  if (BTM_HasEirService(p_results->eir_uuid, uuid16)) return BTM_EIR_FOUND;
  // Only a device that sent its complete list can be said not to have the service; otherwise the
  // answer stays open.
  return p_results->eir_complete_list ? BTM_EIR_NOT_FOUND : BTM_EIR_UNKNOWN;
}

UINT8 BTM_GetEirSupportedServices(const UINT32* p_eir_uuid, UINT8** p, UINT8 max_num_uuid16,
                                  UINT8* p_num_uuid16) {
  *p_num_uuid16 = 0;
  for (int i = 0; i < BTM_EIR_MAX_SERVICES; ++i) {
    if ((p_eir_uuid[i / 32] & (1u << (i % 32))) == 0) continue;
    // With room for 2 UUIDs and 3 services set, two are written, *p has moved on by 4 bytes and
    // the returned type marks the list as incomplete.
    if (*p_num_uuid16 >= max_num_uuid16) return BTM_EIR_MORE_16BITS_UUID_TYPE;
    *(*p)++ = static_cast<UINT8>(kEirUuidTable[i]);
    *(*p)++ = static_cast<UINT8>(kEirUuidTable[i] >> 8);
    ++*p_num_uuid16;
  }
  return BTM_EIR_COMPLETE_16BITS_UUID_TYPE;
}

const UINT8* BTM_CheckEirData(const UINT8* p_eir, UINT8 type, UINT8* p_length, UINT16 eir_len) {
  return eir_find(p_eir, eir_len, type, p_length);
}

UINT8 BTM_GetEirUuidList(const UINT8* p_eir, UINT8 uuid_size, UINT8* p_num_uuid, UINT8* p_uuid_list,
                         UINT8 max_num_uuid, UINT16 eir_len) {
  UINT8 type;
  const UINT8* p = eir_uuid_list(p_eir, eir_len, uuid_size, p_num_uuid, &type);
  // A type of 0 comes with a count of 0: the EIR has no list of this size, or the size is not 2, 4
  // or 16.
  if (p == nullptr) return 0;
  if (*p_num_uuid > max_num_uuid) {
    BTM_TRACE_WARNING("BTM_GetEirUuidList number of uuid in EIR = %d, size of uuid list = %d", *p_num_uuid,
                      max_num_uuid);
    *p_num_uuid = max_num_uuid;
  }
  for (UINT8 i = 0; i < *p_num_uuid; ++i) {
    const UINT8* u = p + i * uuid_size;
    if (uuid_size == 2) {
      // 16-bit and 32-bit UUIDs are written as host integers, through memcpy because the output
      // need not be aligned. 128-bit ones are turned round instead, most significant byte first.
      const UINT16 v = static_cast<UINT16>(u[0] | (u[1] << 8));
      std::memcpy(p_uuid_list + i * 2, &v, 2);
    } else if (uuid_size == 4) {
      const UINT32 v = static_cast<UINT32>(u[0]) | (static_cast<UINT32>(u[1]) << 8) |
                       (static_cast<UINT32>(u[2]) << 16) | (static_cast<UINT32>(u[3]) << 24);
      std::memcpy(p_uuid_list + i * 4, &v, 4);
    } else {
      for (int k = 0; k < 16; ++k) p_uuid_list[i * 16 + k] = u[15 - k];
    }
  }
  return type;
}

void btm_set_eir_uuid(const UINT8* p_eir, UINT16 eir_len, tBTM_INQ_RESULTS* p_results) {
  static constexpr UINT8 kSizes[] = {2, 4, 16};
  for (UINT8 size : kSizes) {
    UINT8 num, type;
    const UINT8* p = eir_uuid_list(p_eir, eir_len, size, &num, &type);
    // A complete list of 16-bit UUIDs is what lets BTM_HasInquiryEirService answer that a service
    // is missing; complete lists of the longer sizes do not set the flag.
    if (size == 2 && p != nullptr && type == BTM_EIR_COMPLETE_16BITS_UUID_TYPE) p_results->eir_complete_list = TRUE;
    for (UINT8 i = 0; p != nullptr && i < num; ++i) {
      const UINT16 uuid16 = uuid_to_uuid16(p + i * size, size);
      // 0 stands for a UUID without a 16-bit form. One that has the form but is not in the table
      // is dropped by BTM_AddEirService.
      if (uuid16 != 0) BTM_AddEirService(p_results->eir_uuid, uuid16);
    }
  }
}

void btm_inq_stop_on_ssp(void) {
  // An inquiry still in its filter steps is not touched, as no inquiry command has gone out for it
  // yet.
  if (!inq.no_inc_ssp || inq.state != BTM_INQ_ACTIVE_STATE) return;
  if (inq.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) {
    BTM_CancelPeriodicInquiry();
  } else if (inq.inq_active & BTM_BR_INQUIRY_MASK) {
    btsnd_hcic_inq_cancel();
  }
  // Set last, because BTM_CancelPeriodicInquiry writes inq_active to zero. While the bit stands, a
  // new inquiry is refused with BTM_BUSY; btm_inq_clear_ssp takes it away.
  inq.inq_active |= BTM_SSP_INQUIRY_ACTIVE;
}

void btm_inq_clear_ssp(void) { inq.inq_active &= static_cast<UINT8>(~BTM_SSP_INQUIRY_ACTIVE); }

// Routes controller events, the name timer type and device control's calls to this layer.
// btm_devctl_seams_reset must not run after it, as that would put the do-nothing defaults back and
// resets would no longer reach the inquiry state.
void btm_inq_install_seams(void) {
  tBTU_SEAMS& b = btu_seams;
  b.inq_complete_evt = evt_inq_complete;
  b.inq_results_std = evt_results_std;
  b.inq_results_rssi = evt_results_rssi;
  b.inq_results_ext = evt_results_ext;
  b.inq_status_failed = status_inq_failed;
  b.inq_cancel_complete = cmpl_inq_cancel;
  b.inq_event_filter = cmpl_event_filter;
  b.rmt_name = evt_rmt_name;
  b.rmt_name_failed = status_rmt_name_failed;
  b.inq_tx_power = cmpl_inq_tx_power;
  b.timer_owner[BTU_TTYPE_BTM_RMT_NAME] = inq_timer_expired;

  tBTM_DEVCTL_SEAMS& d = btm_devctl_seams;
  d.btm_inq_db_init = inq_db_init;
  d.btm_inq_db_reset = inq_db_reset;
  d.btm_set_default_scan_params = set_default_scan_params;
  d.btm_set_inq_mode = set_inq_mode;
  d.btm_set_scan_types = set_scan_types;
  d.BTM_SetConnectability = BTM_SetConnectability;
  d.BTM_SetDiscoverability = BTM_SetDiscoverability;

  btm_acl_seams.btm_inq_db_read = acl_inq_db_read;
}

void btm_inq_seams_reset(void) {
  // The security manager's hook goes too, so btm_inq_wire_sec has to be called again after this.
  sec_name_done = nullptr;
  btm_le_name_seams = {le_name_refused, le_name_not_cancelled};
  btm_inq_le_seams = {le_start_refused, le_nothing, le_mode_ignored, le_mode_ignored};
}

tBTM_INQ_LE_SEAMS btm_inq_le_seams = {le_start_refused, le_nothing, le_mode_ignored, le_mode_ignored};
tBTM_LE_NAME_SEAMS btm_le_name_seams = {le_name_refused, le_name_not_cancelled};

tINQ_DB_ENT* btm_inq_db_find(const BD_ADDR bda) { return db_find(bda); }
// The new entry holds nothing but its address: the caller fills in the rest, including inq_count
// and time_of_resp. A time left at 0 would make it the first to be pushed out of a full table.
tINQ_DB_ENT* btm_inq_db_new(const BD_ADDR bda) { return db_alloc(bda); }
// More than a lookup: an address not heard before is recorded, so a second call for it in the same
// inquiry answers TRUE.
BOOLEAN btm_inq_find_bdaddr(const BD_ADDR bda) { return dup_check_and_add(bda) ? TRUE : FALSE; }
UINT32 btm_inq_counter(void) { return inq.inq_counter; }
const tBTM_INQ_PARMS* btm_inq_parms(void) { return &inq.inqparms; }
UINT8 btm_inq_num_resp(void) { return inq.inq_cmpl_info.num_resp; }
// LE responses go into the same count that process_inq_results holds against max_resps, so they
// use up the caller's limit as well.
void btm_inq_add_response(void) { ++inq.inq_cmpl_info.num_resp; }
tBTM_INQ_RESULTS_CB* btm_inq_results_cb(void) { return inq.p_inq_results_cb; }
void btm_process_inq_complete(UINT8 status, UINT8 mode) { process_inq_complete(status, mode); }
void btm_inq_cancel_br(void) {
  // Only the command is sent; the state stays as it is until the cancel's completion reaches
  // process_inq_complete. A periodic inquiry is left alone, since this command does not end one.
  if ((inq.inq_active & BTM_BR_INQUIRY_MASK) != 0 && (inq.inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) == 0)
    btsnd_hcic_inq_cancel();
}

void btm_inq_wire_sec(void) {
  btm_sec_seams.btm_sec_rmt_name_req = sec_rmt_name_req;
  btm_sec_seams.btm_inq_db_find = sec_inq_db_find;
  btm_sec_seams.btm_inq_stop_on_ssp = btm_inq_stop_on_ssp;
  btm_sec_seams.btm_inq_clear_ssp = btm_inq_clear_ssp;
  // From here on the outcome of an LE name read and a name time-out also reach the security
  // manager, after the requester's own callback has run.
  sec_name_done = btm_sec_rmt_name_request_complete;
}
