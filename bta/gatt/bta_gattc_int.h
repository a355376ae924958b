// Internals of the BTA GATT client: its messages, control blocks, state machine and the calls
// between its files. Private to bta/gatt.
#pragma once

#include "bta/gatt/bta_gattc_api.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"

// ----- Messages of module 29 ----------------------------------------------------------------------

constexpr UINT16 BTA_GATTC_API_OPEN_EVT = BTA_SYS_EVT_START(BTA_ID_GATTC);  // 0x1D00
// The low byte of an event picks its row in the state table and its name in the trace table, so
// these values must stay consecutive and in the order of both tables. 0x1D09, for example, is row
// 9.
constexpr UINT16 BTA_GATTC_INT_OPEN_FAIL_EVT = 0x1D01;
constexpr UINT16 BTA_GATTC_API_CANCEL_OPEN_EVT = 0x1D02;
constexpr UINT16 BTA_GATTC_INT_CANCEL_OPEN_OK_EVT = 0x1D03;
constexpr UINT16 BTA_GATTC_API_READ_EVT = 0x1D04;
constexpr UINT16 BTA_GATTC_API_WRITE_EVT = 0x1D05;
constexpr UINT16 BTA_GATTC_API_EXEC_EVT = 0x1D06;
constexpr UINT16 BTA_GATTC_API_CFG_MTU_EVT = 0x1D07;
constexpr UINT16 BTA_GATTC_API_CLOSE_EVT = 0x1D08;
constexpr UINT16 BTA_GATTC_API_SEARCH_EVT = 0x1D09;
constexpr UINT16 BTA_GATTC_API_CONFIRM_EVT = 0x1D0A;
constexpr UINT16 BTA_GATTC_API_READ_MULTI_EVT = 0x1D0B;
constexpr UINT16 BTA_GATTC_API_REFRESH_EVT = 0x1D0C;
constexpr UINT16 BTA_GATTC_INT_CONN_EVT = 0x1D0D;
constexpr UINT16 BTA_GATTC_INT_DISCOVER_EVT = 0x1D0E;
constexpr UINT16 BTA_GATTC_DISCOVER_CMPL_EVT = 0x1D0F;
constexpr UINT16 BTA_GATTC_OP_CMPL_EVT = 0x1D10;
constexpr UINT16 BTA_GATTC_INT_DISCONN_EVT = 0x1D11;
constexpr UINT16 BTA_GATTC_START_CACHE_EVT = 0x1D12;
constexpr UINT16 BTA_GATTC_CI_CACHE_OPEN_EVT = 0x1D13;
constexpr UINT16 BTA_GATTC_CI_CACHE_LOAD_EVT = 0x1D14;
constexpr UINT16 BTA_GATTC_CI_CACHE_SAVE_EVT = 0x1D15;
// The first event without a row: 0x1D16 & 0xFF is 22, so the state machine takes rows 0 to 21. A
// new state machine event has to go before this one, which shifts the events from here on.
constexpr UINT16 BTA_GATTC_INT_START_IF_EVT = 0x1D16;
constexpr UINT16 BTA_GATTC_API_REG_EVT = 0x1D17;
constexpr UINT16 BTA_GATTC_API_DEREG_EVT = 0x1D18;
constexpr UINT16 BTA_GATTC_API_LISTEN_EVT = 0x1D19;
constexpr UINT16 BTA_GATTC_API_DISABLE_EVT = 0x1D1A;
// Events from here on never reach the state machine.
constexpr UINT16 BTA_GATTC_NUM_SM_EVTS = BTA_GATTC_INT_START_IF_EVT & 0xFF;

// In every message after the header the connection id travels in layer_specific.
struct tBTA_GATTC_API_OPEN {  // also cancel open and refresh
  // The header has to stay first here and in the other messages, because bta_gattc_hdl_event
  // receives a BT_HDR pointer and casts it to the message union.
  BT_HDR hdr;
  BD_ADDR remote_bda;
  UINT8 client_if;
  BOOLEAN is_direct;
  UINT8 transport;
};
struct tBTA_GATTC_API_READ {
  BT_HDR hdr;
  UINT8 auth_req;
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATT_ID char_id;
  // When set, it points into this same message. A byte copy of the message would still point into
  // the old buffer, so the pointer must be set again after a copy.
  tBTA_GATT_ID* p_descr_type;  // null for a characteristic, else to descr_type below
  tBTA_GATT_ID descr_type;
};
struct tBTA_GATTC_API_WRITE {
  BT_HDR hdr;
  UINT8 auth_req;
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATT_ID char_id;
  tBTA_GATT_ID* p_descr_type;
  UINT8 write_type;
  UINT16 offset;
  UINT16 len;
  // The value shares the message's buffer, so it lives just as long as the message; a write held
  // back during discovery needs the whole message kept, not only this struct.
  UINT8* p_value;  // the len bytes carried after descr_type
  tBTA_GATT_ID descr_type;
};
struct tBTA_GATTC_API_EXEC {
  BT_HDR hdr;
  BOOLEAN is_execute;
};
struct tBTA_GATTC_API_CFG_MTU {
  BT_HDR hdr;
  UINT16 mtu;
};
struct tBTA_GATTC_API_SEARCH {
  BT_HDR hdr;
  tBT_UUID* p_srvc_uuid;  // null: every service
  tBT_UUID srvc_uuid;
};
struct tBTA_GATTC_API_CONFIRM {
  BT_HDR hdr;
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATT_ID char_id;
};
struct tBTA_GATTC_API_READ_MULTI {
  BT_HDR hdr;
  UINT8 auth_req;
  UINT8 num_attr;
  // As with a write's value, the ids go away with the message buffer.
  tBTA_GATTC_ATTR_ID* p_id_list;  // the num_attr ids carried after the fixed fields
};
struct tBTA_GATTC_INT_CONN {  // also disconnection
  BT_HDR hdr;
  BD_ADDR remote_bda;
  // A link event names its peer, application and transport, which allows a block to be looked up
  // without a connection id.
  UINT8 client_if;
  UINT8 role;  // the LE role of the local device (1 peripheral)
  UINT8 transport;
  UINT16 reason;
};
struct tBTA_GATTC_OP_CMPL {
  BT_HDR hdr;
  UINT8 op_code;
  tGATT_STATUS status;
  tGATT_CL_RESULT* p_cmpl;  // null, or to the copy carried after the fixed fields
};
struct tBTA_GATTC_CI_EVT {
  BT_HDR hdr;
  tBTA_GATT_STATUS status;
};
struct tBTA_GATTC_CI_LOAD {
  BT_HDR hdr;
  tBTA_GATT_STATUS status;
  UINT16 num_attr;
  // The records are held by value, so they do not depend on the buffer the call-out read them
  // into. Only the first num_attr are meaningful, and num_attr must not exceed
  // BTA_GATTC_NV_LOAD_MAX.
  tBTA_GATTC_NV_ATTR attr[BTA_GATTC_NV_LOAD_MAX];
};
struct tBTA_GATTC_INT_START_IF {  // also deregistration
  BT_HDR hdr;
  UINT8 client_if;
};
struct tBTA_GATTC_API_REG {
  BT_HDR hdr;
  tBT_UUID app_uuid;
  tBTA_GATTC_CBACK* p_cback;
};
struct tBTA_GATTC_API_LISTEN {
  BT_HDR hdr;
  UINT8* p_remote_bda;  // null: every peer, else to remote_bda below
  UINT8 client_if;
  BOOLEAN start;
  BD_ADDR remote_bda;
};

// A view laid over a received message. Since each member begins with the BT_HDR, hdr.event can be
// read first, and it decides which member applies. Reading another member may run past the end of
// a buffer that was allocated for a smaller message.
union tBTA_GATTC_DATA {
  BT_HDR hdr;
  tBTA_GATTC_API_OPEN api_conn;
  tBTA_GATTC_API_READ api_read;
  tBTA_GATTC_API_WRITE api_write;
  tBTA_GATTC_API_EXEC api_exec;
  tBTA_GATTC_API_CFG_MTU api_mtu;
  tBTA_GATTC_API_SEARCH api_search;
  tBTA_GATTC_API_CONFIRM api_confirm;
  tBTA_GATTC_API_READ_MULTI api_read_multi;
  tBTA_GATTC_INT_CONN int_conn;
  tBTA_GATTC_OP_CMPL op_cmpl;
  tBTA_GATTC_CI_EVT ci_open;
  tBTA_GATTC_CI_EVT ci_save;
  tBTA_GATTC_CI_LOAD ci_load;
  tBTA_GATTC_INT_START_IF int_start_if;
  tBTA_GATTC_INT_START_IF api_dereg;
  tBTA_GATTC_API_REG api_reg;
  tBTA_GATTC_API_LISTEN api_listen;
};

// ----- Control blocks -----------------------------------------------------------------------------

constexpr int BTA_GATTC_CL_MAX = 4;          // registered applications
constexpr int BTA_GATTC_CLCB_MAX = 20;       // connection blocks
constexpr int BTA_GATTC_KNOWN_SR_MAX = 4;    // server records
constexpr int BTA_GATTC_KNOWN_SR_BG = 4;     // background-tracking entries
constexpr int BTA_GATTC_CONN_MAX = 4;        // tracked peripheral links
constexpr int BTA_GATTC_NOTIF_REG_MAX = 10;  // per application
constexpr int BTA_GATTC_MAX_CACHE_CHAR = 40;  // entries of the explore list
// 40 * 32 = 1280 bytes, which allows 32 bytes an entry. If tBTA_GATTC_ATTR_REC grows beyond that,
// 40 of them no longer fit in this size.
constexpr UINT16 BTA_GATTC_ATTR_LIST_SIZE = BTA_GATTC_MAX_CACHE_CHAR * 32;
constexpr UINT8 BTA_GATTC_CACHE_POOL = 8;
constexpr UINT16 BTA_GATTC_SDP_DB_SIZE = 750;

// Module states.
constexpr UINT8 BTA_GATTC_STATE_DISABLED = 0;
// The values skip 1, so compare with the names and do not count on neighbouring numbers.
constexpr UINT8 BTA_GATTC_STATE_ENABLED = 2;
constexpr UINT8 BTA_GATTC_STATE_DISABLING = 3;

// Connection block states.
constexpr UINT8 BTA_GATTC_IDLE_ST = 0;
constexpr UINT8 BTA_GATTC_W4_CONN_ST = 1;
constexpr UINT8 BTA_GATTC_CONN_ST = 2;
constexpr UINT8 BTA_GATTC_DISCOVER_ST = 3;
// The number of states, not a state. The four values above are column numbers of the state table,
// so a new state needs a new column in each row, and the state machine leaves a block alone whose
// state is not below this.
constexpr UINT8 BTA_GATTC_NUM_STATES = 4;

// Server record states.
constexpr UINT8 BTA_GATTC_SERV_IDLE = 0;
// These belong to the server record, which several connection blocks can share, and are separate
// from the connection block states above, although the numbers overlap.
constexpr UINT8 BTA_GATTC_SERV_LOAD = 1;
constexpr UINT8 BTA_GATTC_SERV_SAVE = 2;
constexpr UINT8 BTA_GATTC_SERV_DISC = 3;
constexpr UINT8 BTA_GATTC_SERV_DISC_ACT = 4;

// Connection block flags.
constexpr UINT8 BTA_GATTC_CLCB_KEEP_MSG = 0x01;    // the message being handled is the held command
// The flags are single bits in one byte and are changed by mask: the state machine clears KEEP_MSG
// around a run and must leave this bit as it was.
constexpr UINT8 BTA_GATTC_CLCB_OPEN_SENT = 0x02;   // the open event went to the application

// auto_update.
constexpr UINT8 BTA_GATTC_NO_SCHEDULE = 0;
constexpr UINT8 BTA_GATTC_DISC_WAITING = 0x01;
// A different bit from BTA_GATTC_DISC_WAITING, so one auto_update value can hold both: 0x01 | 0x10
// is 0x11. Test with a mask where both may be set.
constexpr UINT8 BTA_GATTC_REQ_WAITING = 0x10;

// The LE role of the local device on a link, as L2CAP reports it.
constexpr UINT8 BTA_GATTC_ROLE_CENTRAL = 0;
constexpr UINT8 BTA_GATTC_ROLE_PERIPHERAL = 1;

// The application id the module reports to the connection-event hub with.
constexpr UINT8 BTA_GATTC_HUB_APP_ID = 255;

// A registration is tied to a peer address and a characteristic, not to a connection id. It sits
// in its application's record, so two applications can register for the same characteristic
// independently.
struct tBTA_GATTC_NOTIF_REG {
  BOOLEAN in_use;
  BD_ADDR remote_bda;
  tBTA_GATTC_CHAR_ID char_id;
};

// A registered application. Connection blocks refer to it by pointer through p_rcb, so a slot must
// not be given to another application while a block still points at it.
struct tBTA_GATTC_RCB {
  tBTA_GATTC_CBACK* p_cback;
  BOOLEAN in_use;
  UINT8 client_if;
  UINT8 num_clcb;
  BOOLEAN dereg_pending;
  tBT_UUID app_uuid;
  tBTA_GATTC_NOTIF_REG notif_reg[BTA_GATTC_NOTIF_REG_MAX];
};

// An attribute of the cache; its UUID bytes (uuid_len of them) follow it in the cache buffer.
struct tBTA_GATTC_CACHE_ATTR {
  // This and p_next point into the cache buffers rather than to separate allocations. They become
  // invalid together when bta_gattc_free_cache releases the record's buffers, and must not be
  // freed one by one.
  UINT8* p_uuid;
  tBTA_GATTC_CACHE_ATTR* p_next;
  UINT16 uuid_len;
  UINT16 attr_handle;
  // GATT allows the same UUID more than once within a service, so the UUID alone does not identify
  // an attribute; the instance id tells the repeats apart.
  UINT8 inst_id;
  UINT8 property;  // characteristic properties; included service: 1 when also a primary found
  UINT8 attr_type;  // BTA_GATTC_ATTR_TYPE_INCL_SRVC, _CHAR_ATTR or _CHAR_DESCR_ATTR
};

// A service of the cache; its first three fields are laid out as a tBTA_GATT_SRVC_ID.
struct tBTA_GATTC_CACHE {
  tBTA_GATT_SRVC_ID service_uuid;
  tBTA_GATTC_CACHE_ATTR* p_attr;
  // The tail of the list that starts at p_attr. Whoever changes the list must keep both in step.
  tBTA_GATTC_CACHE_ATTR* p_last_attr;
  // An attribute belongs to this service when its handle lies from s_handle to e_handle, both
  // included, as in ATT.
  UINT16 s_handle;
  UINT16 e_handle;
  tBTA_GATTC_CACHE* p_next;
  tBTA_GATTC_CACHE_ATTR* p_cur_char;
};

// One entry of the explore list.
struct tBTA_GATTC_ATTR_REC {
  // Services and characteristics share this entry type: is_primary has a meaning for a service,
  // property for a characteristic.
  tBT_UUID uuid;
  UINT16 s_handle;
  UINT16 e_handle;
  BOOLEAN is_primary;
  UINT8 srvc_inst_id;
  UINT8 property;
};

// What is known of one server, found by address and shared by the connection blocks whose p_srcb
// points here. A discovery started through one block therefore changes the cache that the others
// see.
struct tBTA_GATTC_SERV {
  BOOLEAN in_use;
  BD_ADDR server_bda;
  BOOLEAN connected;
  UINT8 state;
  tBTA_GATTC_CACHE* p_srvc_cache;
  tBTA_GATTC_CACHE* p_cur_srvc;
  // Owns the memory behind the cached services and attributes. The cache pointers above lead into
  // these buffers, so after a free they must not be followed.
  tGKI_BUF_Q cache_buffer;
  UINT8* p_free;
  UINT16 free_byte;
  UINT8 update_count;
  UINT8 num_clcb;
  tBTA_GATTC_ATTR_REC* p_srvc_list;
  // The indexes and totals for p_srvc_list are eight bits wide. That is enough for
  // BTA_GATTC_MAX_CACHE_CHAR = 40 entries, but they would wrap if the limit were raised past 255.
  UINT8 cur_srvc_idx;
  UINT8 cur_char_idx;
  UINT8 next_avail_idx;
  UINT8 total_srvc;
  UINT8 total_char;
  BOOLEAN srvc_hdl_chg;
  UINT16 attr_index;
  UINT16 mtu;
};

// One application's connection to one peer over one transport. It refers to the application and
// server records without owning them; the state machine works on this block, and messages find it
// by connection id.
struct tBTA_GATTC_CLCB {
  UINT16 bta_conn_id;
  BD_ADDR bda;
  UINT8 transport;
  tBTA_GATTC_RCB* p_rcb;
  tBTA_GATTC_SERV* p_srcb;
  // There is a single slot, so one command can be held at a time. Once a message is stored here
  // the block owns it: the state machine returns FALSE for it, and the caller must not release it.
  tBTA_GATTC_DATA* p_q_cmd;
  UINT8 flags;
  UINT8 auto_update;
  BOOLEAN disc_active;
  BOOLEAN in_use;
  // The column of the state table. The state machine sets it before the action runs, so an action
  // reads the new state here, not the one the event arrived in.
  UINT8 state;
  tBTA_GATT_STATUS status;
};

struct tBTA_GATTC_CONN {
  BOOLEAN in_use;
  BD_ADDR remote_bda;
};

struct tBTA_GATTC_BG_TCK {
  BOOLEAN in_use;
  BD_ADDR remote_bda;
  // One entry stands for one peer, with the applications kept as masks. The four entries therefore
  // limit the number of peers, not the number of applications interested in them.
  UINT32 cif_mask;
  UINT32 cif_adv_mask;
};

// The whole state of the client, in fixed arrays. Slots never move, so the pointers between the
// blocks and records stay valid addresses, but a slot can be reused and in_use has to be checked.
struct tBTA_GATTC_CB {
  UINT8 state;
  tBTA_GATTC_CONN conn_track[BTA_GATTC_CONN_MAX];
  tBTA_GATTC_BG_TCK bg_track[BTA_GATTC_KNOWN_SR_BG];
  tBTA_GATTC_RCB cl_rcb[BTA_GATTC_CL_MAX];
  tBTA_GATTC_CLCB clcb[BTA_GATTC_CLCB_MAX];
  tBTA_GATTC_SERV known_server[BTA_GATTC_KNOWN_SR_MAX];
  // There is one database and one connection id for the whole module, so there is room for one SDP
  // search at a time.
  tSDP_DISCOVERY_DB* p_sdp_db;
  UINT16 sdp_conn_id;
};

extern tBTA_GATTC_CB bta_gattc_cb;

// ----- Main: event handler and state machine (bta_gattc_main.cpp) ----------------------------------

BOOLEAN bta_gattc_hdl_event(BT_HDR* p_msg);
// Returns FALSE when the block has kept p_data as its held command, and TRUE when the message is
// left to the caller.
BOOLEAN bta_gattc_sm_execute(tBTA_GATTC_CLCB* p_clcb, UINT16 event, tBTA_GATTC_DATA* p_data);

// ----- Actions (bta_gattc_act.cpp) -----------------------------------------------------------------

void bta_gattc_register(tBTA_GATTC_DATA* p_data);
void bta_gattc_start_if(tBTA_GATTC_DATA* p_msg);
void bta_gattc_deregister(tBTA_GATTC_RCB* p_clreg);
void bta_gattc_disable(void);
// Opening, cancelling and refreshing are called with the message alone: they identify the peer by
// the address in it, as there may be no connection block yet.
void bta_gattc_process_api_open(tBTA_GATTC_DATA* p_msg);
void bta_gattc_process_api_open_cancel(tBTA_GATTC_DATA* p_msg);
void bta_gattc_listen(tBTA_GATTC_DATA* p_msg);

// From here to bta_gattc_cfg_mtu these are state machine actions. They share one signature because
// they are called through a table, and p_clcb->state already holds the next state when they start.
void bta_gattc_open(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
// Runs when a connection attempt fails, and also when a disconnection arrives while the block
// still waits for the connection.
void bta_gattc_open_fail(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_open_error(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
// Also serves a close request that comes before the link is up; the block stays in W4_CONN until
// BTA_GATTC_INT_CANCEL_OPEN_OK_EVT or another event moves it on.
void bta_gattc_cancel_open(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_cancel_open_ok(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_cancel_open_error(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_conn(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
// Takes the reads, writes, executes, MTU requests and searches that arrive during discovery. A
// confirmation is not held: it is sent on to bta_gattc_confirm in that state too.
void bta_gattc_q_cmd(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
// Ends a connected block on request, and handles a lost link both when connected and during
// discovery. A requested close during discovery goes to bta_gattc_disc_close instead.
void bta_gattc_close(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_close_fail(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_read(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_write(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_op_cmpl(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
// Answers commands that arrive while there is no connection, in IDLE and W4_CONN.
void bta_gattc_fail(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_confirm(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_execute(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_read_multi(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
// Takes the place of bta_gattc_op_cmpl during discovery, so a completion arriving then is not
// handled as an ordinary one.
void bta_gattc_ignore_op_cmpl(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_cfg_mtu(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_deregister_cmpl(tBTA_GATTC_RCB* p_clreg);

extern const tGATT_APP_CBACKS bta_gattc_cl_cback;

// ----- Cache and discovery (bta_gattc_cache.cpp) ---------------------------------------------------

void bta_gattc_start_discover(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_disc_cmpl(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_search(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_ci_open(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_ci_load(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_ci_save(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
// Runs for BTA_GATTC_START_CACHE_EVT in the connected state only and moves the block to DISCOVER,
// the one state in which the answers from the cache call-ins are acted on.
void bta_gattc_cache_open(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_disc_close(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
// Chosen when a discovery is asked for while the block is already in DISCOVER; from the connected
// state bta_gattc_start_discover runs instead.
void bta_gattc_restart_discover(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_process_api_refresh(tBTA_GATTC_DATA* p_msg);

void bta_gattc_disc_res_cback(UINT16 conn_id, UINT8 disc_type, tGATT_DISC_RESULT* p_data);
void bta_gattc_disc_cmpl_cback(UINT16 conn_id, UINT8 disc_type, tGATT_STATUS status);

// Frees the cache buffers and the explore list of a record.
void bta_gattc_free_cache(tBTA_GATTC_SERV* p_srcb);
UINT16 bta_gattc_id2handle(tBTA_GATTC_SERV* p_srcb, const tBTA_GATT_SRVC_ID* p_service_id,
                           const tBTA_GATT_ID* p_char_id, const tBTA_GATT_ID* p_descr_uuid);
// The reverse of bta_gattc_id2handle. Both work on the record's cache, so their answers hold only
// until that cache is freed or rebuilt.
BOOLEAN bta_gattc_handle2id(tBTA_GATTC_SERV* p_srcb, UINT16 handle, tBTA_GATT_SRVC_ID* p_service_id,
                            tBTA_GATT_ID* p_char_id, tBTA_GATT_ID* p_descr_type);

// ----- Utilities (bta_gattc_utils.cpp) -------------------------------------------------------------

void bta_gattc_enable(void);
tBTA_GATTC_RCB* bta_gattc_cl_get_regcb(UINT8 client_if);
UINT8 bta_gattc_num_reg_app(void);
tBTA_GATTC_CLCB* bta_gattc_find_clcb_by_cif(UINT8 client_if, const BD_ADDR remote_bda, UINT8 transport);
tBTA_GATTC_CLCB* bta_gattc_find_clcb_by_conn_id(UINT16 conn_id);
// Blocks come from the fixed pool of BTA_GATTC_CLCB_MAX, so a caller has to be ready for it to be
// used up.
tBTA_GATTC_CLCB* bta_gattc_clcb_alloc(UINT8 client_if, const BD_ADDR remote_bda, UINT8 transport);
void bta_gattc_clcb_dealloc(tBTA_GATTC_CLCB* p_clcb);
tBTA_GATTC_CLCB* bta_gattc_find_alloc_clcb(UINT8 client_if, const BD_ADDR remote_bda, UINT8 transport);
tBTA_GATTC_SERV* bta_gattc_find_srcb(const BD_ADDR bda);
tBTA_GATTC_SERV* bta_gattc_find_srvr_cache(const BD_ADDR bda);
tBTA_GATTC_SERV* bta_gattc_srcb_alloc(const BD_ADDR bda);
// Link events are matched by a lookup of their own, while other events use the connection id in
// the header.
tBTA_GATTC_CLCB* bta_gattc_find_int_conn_clcb(tBTA_GATTC_DATA* p_msg);
tBTA_GATTC_CLCB* bta_gattc_find_int_disconn_clcb(tBTA_GATTC_DATA* p_msg);
BOOLEAN bta_gattc_enqueue(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);
void bta_gattc_busy_cmpl(tBTA_GATTC_CLCB* p_clcb, tBTA_GATTC_DATA* p_data);

BOOLEAN bta_gattc_uuid_compare(const tBT_UUID* p_src, const tBT_UUID* p_tar, BOOLEAN is_precise);
BOOLEAN bta_gattc_id_equal(const tBTA_GATT_ID* p_a, const tBTA_GATT_ID* p_b);
BOOLEAN bta_gattc_srvcid_compare(const tBTA_GATT_SRVC_ID* p_a, const tBTA_GATT_SRVC_ID* p_b);
BOOLEAN bta_gattc_charid_compare(const tBTA_GATTC_CHAR_ID* p_a, const tBTA_GATTC_CHAR_ID* p_b);
// Copies only the value bytes of the UUID's length and zeroes the rest.
void bta_gattc_cpygattid(tBTA_GATT_ID* p_des, const tBTA_GATT_ID* p_src);
void bta_gattc_pack_attr_uuid(const tBTA_GATTC_CACHE_ATTR* p_attr, tBT_UUID* p_uuid);

BOOLEAN bta_gattc_mark_bg_conn(UINT8 client_if, const BD_ADDR remote_bda, BOOLEAN add, BOOLEAN is_listen);
BOOLEAN bta_gattc_check_bg_conn(UINT8 client_if, const BD_ADDR remote_bda, UINT8 role);
void bta_gattc_send_open_cback(tBTA_GATTC_RCB* p_clreg, tBTA_GATT_STATUS status, const BD_ADDR remote_bda,
                               UINT16 conn_id, UINT8 transport, UINT16 mtu);
BOOLEAN bta_gattc_conn_alloc(const BD_ADDR remote_bda);
tBTA_GATTC_CONN* bta_gattc_conn_find(const BD_ADDR remote_bda);
BOOLEAN bta_gattc_conn_dealloc(const BD_ADDR remote_bda);
void bta_gattc_clear_notif_registration(UINT16 conn_id);
BOOLEAN bta_gattc_check_notif_registry(tBTA_GATTC_RCB* p_clreg, tBTA_GATTC_SERV* p_srcb,
                                       const tBTA_GATTC_NOTIFY* p_notify);
