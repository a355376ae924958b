/*
 * Gives numbered serial ports to the stack on top of HCIPort_UART objects, with one table entry
 * per port id and a map from COM number back to id, both guarded by one lock. An id has to be
 * mapped to a COM number before it can be opened. Received data travels from the port's reader
 * thread through the dispatcher to the callback given at open, while reads, writes and controls
 * take a shared reference to the port and work without the lock. Port id 4 has no port of its own
 * and borrows that of id 2, and controls on either can also reach the HCI transport's COM port.
 */
#include "stack/hci/userial.h"

#include <map>
#include <memory>
#include <mutex>

#include "base/trace.h"
#include "os/clock.h"
#include "os/sync.h"
#include "stack/hci/hci_seams.h"
#include "stack/hci/hci_transport.h"
#include "stack/hci/uart_port.h"

namespace {

// The position in this table is the speed index, so the order must match the USERIAL_BAUD_ values:
// index 7 is 115200. An entry added in the middle would shift every later index.
constexpr UINT32 kLineSpeeds[] = {300,    600,    1200,    2400,    9600,    19200,   57600,   115200,
                                  230400, 460800, 921600, 1000000, 1500000, 2000000, 3000000, 4000000};
constexpr UINT8 kNumLineSpeeds = sizeof kLineSpeeds / sizeof kLineSpeeds[0];
constexpr UINT32 USERIAL_READ_WAIT_MS = 500;
// A new line speed needs a moment before the next byte.
constexpr UINT32 USERIAL_SPEED_SETTLE_MS = 2;

// While open is true, port is set and g_com_map has an entry for its COM number. The alias entry
// uses only p_cback.
struct tUSERIAL_ENTRY {
  std::shared_ptr<HCIPort_UART> port;
  tUSERIAL_CBACK* p_cback = nullptr;
  bool open = false;
  INT32 com_number = -1;  // from USERIAL_MapPort
};

// Guards g_ports and g_com_map. It is released before a callback runs and before a port is opened,
// closed, read or written, since the dispatcher takes it on reader threads.
os::Mutex g_mu;
tUSERIAL_ENTRY g_ports[USERIAL_NUM_PORTS];
// COM number -> USERIAL port id of the open ports.
std::map<UINT32, tUSERIAL_PORT> g_com_map;

bool Traces(UINT8 level) { return hcit_trace_level.load() >= level; }

template <typename... Args>
void Debug(const char* format, Args... args) {
  if (Traces(BT_TRACE_LEVEL_DEBUG)) TraceMsgSys(TRACE_TYPE_HCIT_DEBUG, format, args...);
}

// Configuration conflicts: shown to the user in the original design; a service has no desktop,
// so they go to the error trace.
template <typename... Args>
void ConfigError(const char* format, Args... args) {
  if (Traces(BT_TRACE_LEVEL_ERROR)) TraceMsgSys(TRACE_TYPE_HCIT_ERROR, format, args...);
}

// Port id 4 becomes 2; other ids pass through unchanged. The result indexes g_ports, so callers
// check the range first.
tUSERIAL_PORT Alias(tUSERIAL_PORT id) { return id == USERIAL_IPC_ALIAS_PORT ? USERIAL_HCI_PORT : id; }

// The transport's COM port, when HCI runs over one.
HCIPort_UART* TransportComPort() {
  // The cast also yields null when the transport has no port or one of another class. The pointer
  // is borrowed, so unlike OpenPort it does not keep the port alive.
  if (bte_hci_transport_cfg().port_type != HCIT_PORT_COM) return nullptr;
  return dynamic_cast<HCIPort_UART*>(bte_hci_transport_port());
}

// Runs on a USERIAL port's reader thread.
void ReceiveDispatcher(UINT32 com_number, UINT8 event, void* /*p_data*/) {
  tUSERIAL_CBACK* p_cback = nullptr;
  tUSERIAL_PORT id = 0;
  {
    // Id and callback are copied under the lock and used after it is released, so a callback may
    // itself call USERIAL functions that take the lock.
    std::lock_guard<os::Mutex> lock(g_mu);
    auto it = g_com_map.find(com_number);
    // USERIAL_Close removes the map entry before it stops the port, so a late event from the
    // reader ends here.
    if (it == g_com_map.end()) return;
    id = it->second;
    // While HCI runs over IPC, bytes arriving on port id 2 belong to whoever registered on the
    // alias: the callback of id 4 is called, and with id 4.
    if (id == USERIAL_HCI_PORT && hcit_is_hci_over_ipc()) id = USERIAL_IPC_ALIAS_PORT;
    p_cback = g_ports[id].p_cback;
  }
  if (p_cback != nullptr) p_cback(id, event, nullptr);
}

// Returns a counted reference, so a port stays alive for a caller in the middle of a read or write
// even if another thread closes the id. Null means not open. The caller checks the range of id.
std::shared_ptr<HCIPort_UART> OpenPort(tUSERIAL_PORT id) {
  std::lock_guard<os::Mutex> lock(g_mu);
  const tUSERIAL_ENTRY& e = g_ports[Alias(id)];
  return e.open ? e.port : nullptr;
}

// Packs the settings into one bit per group: one stop bit, no parity and 8 data bits give 0x0001 |
// 0x0008 | 0x0200 = 0x0209. A byte size outside 5 to 8 leaves the data bits out.
UINT16 FormatBits(const os::SerialSettings& s) {
  UINT16 fmt = 0;
  switch (s.stop_bits) {
    case os::SerialStopBits::kOne: fmt |= USERIAL_STOPBITS_1; break;
    case os::SerialStopBits::kOneHalf: fmt |= USERIAL_STOPBITS_1_5; break;
    case os::SerialStopBits::kTwo: fmt |= USERIAL_STOPBITS_2; break;
  }
  switch (s.parity) {
    case os::SerialParity::kNone: fmt |= USERIAL_PARITY_NONE; break;
    case os::SerialParity::kOdd: fmt |= USERIAL_PARITY_ODD; break;
    case os::SerialParity::kEven: fmt |= USERIAL_PARITY_EVEN; break;
  }
  switch (s.byte_size) {
    case 5: fmt |= USERIAL_DATABITS_5; break;
    case 6: fmt |= USERIAL_DATABITS_6; break;
    case 7: fmt |= USERIAL_DATABITS_7; break;
    case 8: fmt |= USERIAL_DATABITS_8; break;
    default: break;
  }
  return fmt;
}

// A group with no bit in fmt keeps its present setting, so 0x0200 changes only the byte size. If a
// group has several bits, the last one tested wins: 0x0240 gives 8 data bits, not 5.
void ApplyFormat(UINT16 fmt, os::SerialSettings* s) {
  if (fmt & USERIAL_STOPBITS_1) s->stop_bits = os::SerialStopBits::kOne;
  if (fmt & USERIAL_STOPBITS_1_5) s->stop_bits = os::SerialStopBits::kOneHalf;
  if (fmt & USERIAL_STOPBITS_2) s->stop_bits = os::SerialStopBits::kTwo;
  if (fmt & USERIAL_PARITY_NONE) s->parity = os::SerialParity::kNone;
  if (fmt & USERIAL_PARITY_ODD) s->parity = os::SerialParity::kOdd;
  if (fmt & USERIAL_PARITY_EVEN) s->parity = os::SerialParity::kEven;
  if (fmt & USERIAL_DATABITS_5) s->byte_size = 5;
  if (fmt & USERIAL_DATABITS_6) s->byte_size = 6;
  if (fmt & USERIAL_DATABITS_7) s->byte_size = 7;
  if (fmt & USERIAL_DATABITS_8) s->byte_size = 8;
}

void ApplyFlowControl(UINT16 fc, os::SerialSettings* s) {
  // Any value other than the hardware and RTS-on ones turns RTS off. CTS flow goes with the
  // hardware handshake only.
  s->rts = fc == USERIAL_FC_HW ? os::SerialRts::kHandshake
           : fc == USERIAL_FC_RTS_ON ? os::SerialRts::kEnable
                                     : os::SerialRts::kDisable;
  s->outx_cts_flow = fc == USERIAL_FC_HW;
}

// Sets the port's line speed to speed index `index`; FALSE for an index not in the table.
bool SetSpeed(HCIPort_UART* port, UINT8 index) {
  const UINT32 bps = USERIAL_GetLineSpeed(index);
  os::SerialSettings s;
  // USERIAL_GetLineSpeed answers 0 for an index outside the table, USERIAL_BAUD_AUTO included, so
  // the line is left as it was. The current settings are read first so that only the speed
  // changes.
  if (bps == 0 || !port->GetLineSettings(&s)) return false;
  s.baud = bps;
  if (!port->SetLineSettings(s)) return false;
  os::GetClock().SleepMs(USERIAL_SPEED_SETTLE_MS);
  return true;
}

}  // namespace

void USERIAL_MapPort(tUSERIAL_PORT id, INT32 com_number) {
  if (id >= USERIAL_NUM_PORTS) return;
  std::lock_guard<os::Mutex> lock(g_mu);
  g_ports[id].com_number = com_number;
}

void USERIAL_Init(void* /*p_cfg*/) {}

void UPIO_Set(UINT8 /*type*/, UINT8 /*pio*/, UINT8 /*state*/) {}

// Only exact matches count: 115200 gives 7, while 38400 is not in the table and gives
// USERIAL_BAUD_AUTO.
UINT8 USERIAL_GetBaud(UINT32 bps) {
  for (UINT8 i = 0; i < kNumLineSpeeds; ++i) {
    if (kLineSpeeds[i] == bps) return i;
  }
  return USERIAL_BAUD_AUTO;
}

UINT32 USERIAL_GetLineSpeed(UINT8 index) { return index < kNumLineSpeeds ? kLineSpeeds[index] : 0; }

BOOLEAN USERIAL_IsOpen(tUSERIAL_PORT id) { return id < USERIAL_NUM_PORTS && OpenPort(id) != nullptr; }

void USERIAL_Open(tUSERIAL_PORT id, const tUSERIAL_OPEN_CFG* p_cfg, tUSERIAL_CBACK* p_cback) {
  if (id >= USERIAL_NUM_PORTS || p_cfg == nullptr) return;
  INT32 com = -1;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // Opening the alias only records its callback, which the dispatcher uses while HCI is over
    // IPC. It needs no mapping and touches no device.
    if (id == USERIAL_IPC_ALIAS_PORT) {
      g_ports[id].p_cback = p_cback;
      return;
    }
    // A second open of an open port changes nothing: the first callback and settings stay.
    if (g_ports[id].open) return;
    com = g_ports[id].com_number;
  }
  if (com < 0) {
    ConfigError("USERIAL_PORT_%i is mapped to no COM port.", id + 1);
    return;
  }
  const tHCIT_TRANSPORT_CFG hci = bte_hci_transport_cfg();
  // Port id 2 is exempt because it is the HCI port itself; any other id would compete with the
  // transport for the same COM port.
  if (id != USERIAL_HCI_PORT && hci.port_type == HCIT_PORT_COM && hci.port_number == com) {
    ConfigError("Error: USERIAL_PORT_%i and HCI are both mapped to COM%i.", id + 1, com);
    return;
  }
  auto port = std::make_shared<HCIPort_UART>();
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    // The COM number is claimed before the device is opened, so two ids cannot both go on with it,
    // and the dispatcher can already resolve the number when the reader starts.
    auto it = g_com_map.find(static_cast<UINT32>(com));
    if (it != g_com_map.end()) {
      ConfigError("Error: USERIAL_PORT_%i and USERIAL_PORT_%i are both mapped to COM%i.", it->second + 1, id + 1,
                  com);
      return;
    }
    g_com_map[static_cast<UINT32>(com)] = id;
    g_ports[id].p_cback = p_cback;
  }
  port->SetReceiveCallback(ReceiveDispatcher, false);
  bool opened = port->Open(static_cast<UINT32>(com), USERIAL_GetLineSpeed(p_cfg->baud),
                           p_cfg->fc == USERIAL_FC_HW ? 1 : 0);
  if (opened) {
    os::SerialSettings s;
    // Format and flow control are laid over the settings the port now has, so fields they do not
    // cover are kept. A refused change counts as a failed open.
    if (port->GetLineSettings(&s)) {
      ApplyFormat(p_cfg->fmt, &s);
      ApplyFlowControl(p_cfg->fc, &s);
      opened = port->SetLineSettings(s);
    }
  }
  if (!opened) {
    {
      // Gives the claim back, so that a later open of this COM number is not reported as a
      // conflict.
      std::lock_guard<os::Mutex> lock(g_mu);
      g_com_map.erase(static_cast<UINT32>(com));
      g_ports[id].p_cback = nullptr;
    }
    ConfigError("Error: Unable to open COM%i.", com);
    return;  // the port closes as it goes, outside the lock: its reader may be in the dispatcher
  }
  port->current_speed_index = p_cfg->baud;
  std::lock_guard<os::Mutex> lock(g_mu);
  g_ports[id].port = std::move(port);
  g_ports[id].open = true;
}

void USERIAL_Close(tUSERIAL_PORT id) {
  if (id >= USERIAL_NUM_PORTS || id == USERIAL_IPC_ALIAS_PORT) return;
  std::shared_ptr<HCIPort_UART> port;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    tUSERIAL_ENTRY& e = g_ports[id];
    if (!e.open) return;
    // The COM number must be read before the port is moved out of the entry.
    g_com_map.erase(e.port->com_number());
    port = std::move(e.port);
    e.open = false;
    e.p_cback = nullptr;
  }
  // The reader may be in the dispatcher, which takes the table lock: closed without it.
  port->Close();
}

void USERIAL_Reset(void) {
  // USERIAL_Close takes the lock itself, so it is taken here only after the loop. The alias, which
  // USERIAL_Close skips, loses its callback when the entries are cleared.
  for (tUSERIAL_PORT id = 0; id < USERIAL_NUM_PORTS; ++id) USERIAL_Close(id);
  std::lock_guard<os::Mutex> lock(g_mu);
  for (tUSERIAL_ENTRY& e : g_ports) e = tUSERIAL_ENTRY{};
  g_com_map.clear();
}

UINT16 USERIAL_Read(tUSERIAL_PORT id, UINT8* p_data, UINT16 count) {
  if (id >= USERIAL_NUM_PORTS || p_data == nullptr) return 0;
  std::shared_ptr<HCIPort_UART> port = OpenPort(id);
  if (!port) return 0;
  return static_cast<UINT16>(port->ReadBytes(p_data, count, USERIAL_READ_WAIT_MS));
}

UINT16 USERIAL_ReadBuf(tUSERIAL_PORT id, BT_HDR** pp_buf) {
  if (pp_buf == nullptr || *pp_buf == nullptr) return 0;
  BT_HDR* p_buf = *pp_buf;
  const UINT16 size = GKI_get_buf_size(p_buf);
  // Room is what remains of the buffer after header and offset. With 100 bytes behind the header,
  // offset 10 and len 200, room is 90 and 90 bytes are asked for. The comparison keeps the
  // unsigned subtraction from wrapping when the offset lies beyond the end.
  const UINT32 room = size > BT_HDR_SIZE + p_buf->offset ? size - BT_HDR_SIZE - p_buf->offset : 0;
  const UINT16 want = static_cast<UINT16>(p_buf->len < room ? p_buf->len : room);
  p_buf->len = USERIAL_Read(id, reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, want);
  return p_buf->len;
}

UINT16 USERIAL_Write(tUSERIAL_PORT id, const UINT8* p_data, UINT16 count) {
  if (id >= USERIAL_NUM_PORTS || p_data == nullptr) return 0;
  std::shared_ptr<HCIPort_UART> port = OpenPort(id);
  if (!port) return 0;
  // The answer is all or nothing: the full count when the port accepted the write, otherwise 0.
  return port->WriteDevice(0, p_data, count) ? count : 0;
}

// The buffer is not freed here, whatever the result; it stays with the caller.
BOOLEAN USERIAL_WriteBuf(tUSERIAL_PORT id, BT_HDR* p_buf) {
  if (p_buf == nullptr) return FALSE;
  return USERIAL_Write(id, reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, p_buf->len) == p_buf->len;
}

void USERIAL_Ioctl(tUSERIAL_PORT id, UINT8 op, tUSERIAL_IOCTL_DATA* p_data) {
  if (id >= USERIAL_NUM_PORTS) return;
  std::shared_ptr<HCIPort_UART> own = OpenPort(id);
  // Port id 2 not opened through USERIAL is the transport's own COM port.
  HCIPort_UART* port = own ? own.get() : (Alias(id) == USERIAL_HCI_PORT ? TransportComPort() : nullptr);
  // The device reference is held for the whole operation, so the serial object outlives a close
  // from another thread.
  std::shared_ptr<os::SerialPort> dev = port != nullptr ? port->serial() : nullptr;
  if (!dev) {
    Debug("USERIAL_Ioctl %d: port %d not open", op, id);
    return;
  }
  os::SerialSettings s;
  switch (op) {
    case USERIAL_OP_FLUSH:
      Debug("USERIAL_Ioctl Flush RX and TX data");
      dev->Purge(os::kSerialPurgeRxClear | os::kSerialPurgeTxClear);
      break;
    case USERIAL_OP_FLUSH_RX:
      Debug("USERIAL_Ioctl Flush RX data");
      dev->Purge(os::kSerialPurgeRxClear);
      break;
    case USERIAL_OP_FLUSH_TX:
      Debug("USERIAL_Ioctl Flush TX data");
      dev->Purge(os::kSerialPurgeTxClear);
      break;
    case USERIAL_OP_BREAK_OFF:
      Debug("USERIAL_Ioctl Stop sending a break");
      dev->SetBreak(false);
      break;
    case USERIAL_OP_BREAK_ON:
      Debug("USERIAL_Ioctl Start sending a break");
      dev->SetBreak(true);
      break;
    case USERIAL_OP_BAUD_RD:
      if (p_data == nullptr || !port->GetLineSettings(&s)) break;
      p_data->baud = USERIAL_GetBaud(s.baud);
      Debug("USERIAL_Ioctl Read baud rate=%d", p_data->baud);
      break;
    case USERIAL_OP_BAUD_WR:
      if (p_data == nullptr) break;
      Debug("USERIAL_Ioctl Set baud rate=%dbps", static_cast<int>(USERIAL_GetLineSpeed(p_data->baud)));
      // The index is recorded only after the speed was really set, and only for the HCI port or
      // its alias.
      if (SetSpeed(port, p_data->baud) && Alias(id) == USERIAL_HCI_PORT) port->current_speed_index = p_data->baud;
      break;
    case USERIAL_OP_FMT_RD:
      if (p_data == nullptr || !port->GetLineSettings(&s)) break;
      p_data->fmt = FormatBits(s);
      Debug("USERIAL_Ioctl Read data format=0x%04X", p_data->fmt);
      break;
    case USERIAL_OP_FMT_WR:
      if (p_data == nullptr) break;
      Debug("USERIAL_Ioctl Set data format=0x%04X", p_data->fmt);
      if (port->GetLineSettings(&s)) {
        ApplyFormat(p_data->fmt, &s);
        port->SetLineSettings(s);
      }
      break;
    case USERIAL_OP_SIG_RD: {
      if (p_data == nullptr) break;
      UINT32 ms = 0;
      // This bit is reported even if the signals cannot be read, so a failure gives 0x10, while
      // CTS and RLSD on give 0x19.
      UINT8 sigs = USERIAL_SIG_ALWAYS;
      if (dev->GetModemStatus(&ms)) {
        if (ms & os::kSerialMsCtsOn) sigs |= USERIAL_SIG_CTS;
        if (ms & os::kSerialMsDsrOn) sigs |= USERIAL_SIG_DSR;
        if (ms & os::kSerialMsRingOn) sigs |= USERIAL_SIG_RING;
        if (ms & os::kSerialMsRlsdOn) sigs |= USERIAL_SIG_RLSD;
      } else {
        ConfigError("USERIAL_Ioctl: modem signals not readable (error %u)", static_cast<unsigned>(dev->LastError()));
      }
      p_data->sigs = sigs;
      Debug("USERIAL_Ioctl Read modem signals=0x%02X", sigs);
      break;
    }
    case USERIAL_OP_SIG_WR: {
      if (p_data == nullptr) break;
      Debug("USERIAL_Ioctl Set modem signals=0x%02X", p_data->sigs);
      // One bit drives both lines: 0x02 raises DTR and RTS, and a value without it lowers both. If
      // DTR fails, RTS is not attempted.
      const bool on = (p_data->sigs & USERIAL_SIG_SET_DTR_RTS) != 0;
      if (!dev->Escape(on ? os::kSerialSetDtr : os::kSerialClrDtr) ||
          !dev->Escape(on ? os::kSerialSetRts : os::kSerialClrRts)) {
        ConfigError("USERIAL_Ioctl: modem signals not set (error %u)", static_cast<unsigned>(dev->LastError()));
      }
      break;
    }
    case USERIAL_OP_FC_RD:
      if (p_data == nullptr || !port->GetLineSettings(&s)) break;
      // Judged by the RTS mode alone; modes other than handshake and enable read as no flow
      // control.
      p_data->fc = s.rts == os::SerialRts::kHandshake ? USERIAL_FC_HW
                   : s.rts == os::SerialRts::kEnable  ? USERIAL_FC_RTS_ON
                                                      : USERIAL_FC_NONE;
      Debug("USERIAL_Ioctl Read flow control=0x%02X", p_data->fc);
      break;
    case USERIAL_OP_FC_WR:
      if (p_data == nullptr) break;
      Debug("USERIAL_Ioctl Set flow control=0x%02X", p_data->fc);
      if (port->GetLineSettings(&s)) {
        ApplyFlowControl(p_data->fc, &s);
        port->SetLineSettings(s);
      }
      break;
    default:
      break;
  }
}

void userial_com_set_ipc_line_speed(BOOLEAN ipc) {
  HCIPort_UART* port = TransportComPort();
  // With equal indexes there is nothing to switch, which spares the line a needless change and
  // settling wait.
  if (port == nullptr || port->normal_speed_index == port->ipc_speed_index) return;
  const UINT8 index = ipc ? port->ipc_speed_index : port->normal_speed_index;
  if (SetSpeed(port, index)) port->current_speed_index = index;
}
