// What a decoded trace line costs: nanoseconds per line through the trace field printers (a mix of
// packets: addresses and numbers, named values, packet-type masks, bit maps, an extended inquiry
// response, the vendor commands, an event through the decoder entry point with its lock), beside
// the same lines written by one TraceMsg("%s", line) each, the least a line costs, in the same run
// with the same no-op observer. Fails (exit 1) when the printers take more than twice the
// reference, or when a printer allocates (counted by the replaced operator new below).
//
// Then the definition files: the parse of a generated HCIDef.txt of 2,000 commands with
// expressions beside the lexer alone over the same text (best of five each, interleaved), with the
// heap the parse takes; it fails when the parse takes more than 4 times the lexer, so that the
// grammar's actions and the database building do not dominate. The start-up load of the
// project's three files is reported, not judged.
//
// Then the HCI decoders over real traffic: the commands and events of the oracle corpus (the
// air_* seeds of fuzz_trace_hci) repeated to 100,000 packets through DispHciCmd/DispHciEvt with
// the live switches, beside the same packets written as one DispByteRows dump each under the
// trace lock; it fails when decoding takes more than 3 times the dump. Reported, not judged: a
// switched-off decoder beside an empty function called the same way, the longest time one packet
// held the lock, heap allocations per packet, and btmon's packets per second on the same packets.
//
// Then the PDU decoders: the RFCOMM frames and SMP and ATT PDUs of the oracle corpus (the air_*
// seeds of fuzz_trace_pdus) repeated to 100,000 through DispRFCOMMFrame/DispSmpMsg/DispAttMsg,
// beside the same bytes written by DispHexDump under the trace lock, per protocol; it fails when
// a protocol's decoding takes more than 3 times its dump or when a decoder allocates.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "base/trace.h"
#include "stack/trace/trace_api.h"
#include "stack/trace/trace_defs.h"
#include "tests/tools/defgen.h"

namespace {

std::atomic<long long> g_allocations{0};
std::atomic<long long> g_allocated_bytes{0};
long long g_lines = 0;
std::vector<std::string>* g_recorded = nullptr;

void CountLine(UINT32, const char*) { ++g_lines; }
void RecordLine(UINT32, const char* text) { g_recorded->push_back(text); }

using Bytes = std::vector<UINT8>;

struct Packet {
  Bytes bytes;
  void (*print)(DispCursor&);
};

Bytes EirBlock() {
  const Bytes head = {0x02, 0x01, 0x06, 0x0B, 0x09, 'T', 'r', 'a', 'c', 'e', ' ', 'p', 'e', 'e', 'r',
                      0x05, 0x03, 0x0B, 0x11, 0x1E, 0x11, 0x09, 0x05, 0x0B, 0x11, 0x00, 0x00, 0x0B, 0x11, 0x01, 0x00,
                      0x11, 0x07, 0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00, 0x01, 0x11,
                      0x00, 0x00, 0x02, 0x0A, 0xF6, 0x06, 0xFF, 0x0F, 0x00, 0xAA, 0xBB, 0xCC};
  Bytes b(DISP_EIR_LEN, 0);
  std::copy(head.begin(), head.end(), b.begin());
  return b;
}

std::vector<Packet> Packets() {
  Bytes commands(64, 0);
  for (int i = 0; i < 36; ++i) commands[i] = 0xFF;
  return {
      {{0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x34, 0x12, 0x0C, 0x02, 0x5A, 0x05},
       [](DispCursor& c) {
         DispBdAddr("BD_ADDR", c);
         DispU16("Connection Handle", c);
         DispDevClass("Class of Device", c);
         DispStatus(c);
       }},
      {{0x18, 0xCC, 0x47, 0x00, 0x05, 0x00, 0x07, 0x02},
       [](DispCursor& c) {
         DispAclPacketTypes("Packet Types", c);
         DispScoPacketTypes("Packet Types", c);
         DispLinkPolicy("Link Policy Settings", c);
         DispAdvChannelMap("Advertising Channel Map", c);
         DispAddrType("Address Type", c);
       }},
      {{0xFF, 0xFF, 0x7F, 0xFE, 0xFB, 0xFF, 0x7B, 0x87}, [](DispCursor& c) { DispLmpFeaturesPage0("LMP Features", c, 8); }},
      {commands, [](DispCursor& c) { DispSupportedCommands("Supported Commands", c, 64); }},
      {EirBlock(), [](DispCursor& c) { DispEir(c, DISP_EIR_LEN); }},
      {{5, 0, 6, 5, 4, 3, 2, 1, 1, 0x3F, 0, 0, 0, 1},
       [](DispCursor& c) { DispLeMetaParams(c, static_cast<int>(c.end - c.p)); }},
      {{1, 0xA0, 0, 0xB0, 0, 0, 1, 6, 5, 4, 3, 2, 1, 0, 6, 5, 4, 3, 2, 1, 7, 0, 0, 0, 0, 3, 2, 0xF6},
       [](DispCursor& c) { DispMultiAdvParams(c); }},
  };
}

// A Command Complete event through the decoder entry point (switch, lock, header lines).
struct Event {
  alignas(BT_HDR) UINT8 storage[sizeof(BT_HDR) + 8] = {};
  Event() {
    auto* h = reinterpret_cast<BT_HDR*>(storage);
    h->len = 6;
    const UINT8 evt[] = {0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};
    std::copy(evt, evt + 6, reinterpret_cast<UINT8*>(h + 1));
  }
  BT_HDR* hdr() { return reinterpret_cast<BT_HDR*>(storage); }
};

void PrintAll(std::vector<Packet>& packets, Event& event) {
  for (Packet& p : packets) {
    DispCursor c = DispCursorOf(p.bytes.data(), static_cast<int>(p.bytes.size()));
    p.print(c);
  }
  DispHciEvt(event.hdr());
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

void* operator new(size_t size) {
  ++g_allocations;
  g_allocated_bytes += static_cast<long long>(size);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

void NoReport(const char*, const char*) {}

// The definition-file part; true when within its bound.
bool DefinitionBench() {
  SetDefinitionErrorWriter(NoReport);
  defgen::Options options;
  options.commands = 2000;
  options.events = 200;
  const std::string text = defgen::Generate(2026, options);
  double best_parse = 1e9;
  double best_lex = 1e9;
  long long bytes = 0;
  long long allocations = 0;
  size_t tokens = 0;
  for (int run = 0; run < 5; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    tokens = CountDefinitionTokens(text.data(), text.size());
    best_lex = std::min(best_lex, Seconds(t0));

    const long long bytes_before = g_allocated_bytes.load();
    const long long allocations_before = g_allocations.load();
    t0 = std::chrono::steady_clock::now();
    HCIDefDatabase_t db;
    const int32_t status = ParseDefinitionText(db, "bench.txt", text.data(), text.size());
    best_parse = std::min(best_parse, Seconds(t0));
    bytes = g_allocated_bytes.load() - bytes_before;
    allocations = g_allocations.load() - allocations_before;
    if (status != DEF_STATUS_OK || db.commands.size() != 2000) {
      std::printf("the generated file did not parse (status 0x%08X)\n", static_cast<unsigned>(status));
      return false;
    }
  }
  auto t0 = std::chrono::steady_clock::now();
  TraceDefsReload(CORVANE_TRACE_DEFS_SOURCE);
  const double startup = Seconds(t0);
  SetDefinitionErrorWriter(nullptr);

  const double ratio = best_parse / best_lex;
  std::printf("definition file:                 %zu bytes, %zu tokens\n", text.size(), tokens);
  std::printf("lexer alone:                     %.2f ms\n", best_lex * 1e3);
  std::printf("parse into a database:           %.2f ms\n", best_parse * 1e3);
  std::printf("parse / lexer:                   %.2f (at most 4.0)\n", ratio);
  std::printf("heap taken by one parse:         %.1f KiB in %lld allocations\n", bytes / 1024.0, allocations);
  std::printf("start-up load of the three files: %.2f ms\n", startup * 1e3);
  return ratio <= 4.0;
}

// One command or event of the corpus in its own buffer.
struct HciPacket {
  bool event = false;
  std::vector<UINT8> raw;  // BT_HDR, then the packet
  BT_HDR* hdr() { return reinterpret_cast<BT_HDR*>(raw.data()); }
  const UINT8* bytes() { return raw.data() + sizeof(BT_HDR); }
};

std::vector<HciPacket> HciCorpus() {
  std::vector<HciPacket> out;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(CORVANE_TRACE_HCI_CORPUS))
    if (e.path().filename().string().rfind("air_", 0) == 0) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::string seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (seed.size() < 4) continue;
    HciPacket p;
    p.event = (seed[1] & 1) != 0;
    p.raw.assign(sizeof(BT_HDR) + seed.size() - 2, 0);
    p.hdr()->len = static_cast<UINT16>(seed.size() - 2);
    std::copy(seed.begin() + 2, seed.end(), p.raw.begin() + sizeof(BT_HDR));
    out.push_back(std::move(p));
  }
  return out;
}

void Empty(BT_HDR*) {}
void (*volatile g_empty)(BT_HDR*) = &Empty;
void (*volatile g_cmd)(BT_HDR*) = &DispHciCmd;
void (*volatile g_evt)(BT_HDR*) = &DispHciEvt;

// The HCI decoder part; true when within its bound.
bool HciDecoderBench() {
  std::vector<HciPacket> corpus = HciCorpus();
  if (corpus.empty()) {
    std::printf("no corpus in %s\n", CORVANE_TRACE_HCI_CORPUS);
    return false;
  }
  TraceDefsReload(CORVANE_TRACE_DEFS_SOURCE);
  constexpr int kPackets = 100000;
  DispDecodeSwitch = DISP_DECODE_SWITCH_DEFAULT;
  DispDataSwitch = DISP_DATA_SWITCH_STARTUP;
  SetTraceObserver(&CountLine);
  const auto decode_all = [&](double* longest) {
    for (int i = 0; i < kPackets; ++i) {
      HciPacket& p = corpus[static_cast<size_t>(i) % corpus.size()];
      if (longest == nullptr) {
        (p.event ? g_evt : g_cmd)(p.hdr());
        continue;
      }
      const auto t0 = std::chrono::steady_clock::now();
      (p.event ? g_evt : g_cmd)(p.hdr());
      *longest = std::max(*longest, Seconds(t0));
    }
  };
  const auto dump_all = [&] {
    for (int i = 0; i < kPackets; ++i) {
      HciPacket& p = corpus[static_cast<size_t>(i) % corpus.size()];
      DispTraceLock();
      DispTraceKind = p.event ? DISP_KIND_EVT_RCVD : DISP_KIND_CMD_SENT;
      DispCursor c = DispCursorOf(p.bytes(), p.hdr()->len);
      DispByteRows("Packet", c, p.hdr()->len);
      DispTraceUnlock();
    }
  };
  decode_all(nullptr);  // the definition decoder's buffers reach their size
  double best_decode = 1e9, best_dump = 1e9, longest = 0;
  long long allocations = 0;
  for (int run = 0; run < 5; ++run) {
    const long long before = g_allocations.load();
    auto t0 = std::chrono::steady_clock::now();
    decode_all(nullptr);
    best_decode = std::min(best_decode, Seconds(t0));
    allocations += g_allocations.load() - before;
    t0 = std::chrono::steady_clock::now();
    dump_all();
    best_dump = std::min(best_dump, Seconds(t0));
  }
  decode_all(&longest);

  // switched off: one test of the switch, beside a call that does nothing
  DispDecodeSwitch = 0;
  double best_off = 1e9, best_empty = 1e9;
  for (int run = 0; run < 5; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    decode_all(nullptr);
    best_off = std::min(best_off, Seconds(t0));
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPackets; ++i) g_empty(corpus[static_cast<size_t>(i) % corpus.size()].hdr());
    best_empty = std::min(best_empty, Seconds(t0));
  }
  DispDecodeSwitch = DISP_DECODE_SWITCH_DEFAULT;
  SetTraceObserver(nullptr);

  // btmon over the same packets, for scale
  const std::string snoop = (std::filesystem::temp_directory_path() / "corvane-trace-bench.btsnoop").string();
  {
    std::ofstream out(snoop, std::ios::binary);
    const auto be32 = [&](uint32_t v) {
      const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
      out.write(b, 4);
    };
    out.write("btsnoop\0", 8);
    be32(1);
    be32(1002);
    for (int i = 0; i < kPackets; ++i) {
      HciPacket& p = corpus[static_cast<size_t>(i) % corpus.size()];
      const uint32_t len = p.hdr()->len + 1u;
      be32(len);
      be32(len);
      be32(p.event ? 3 : 2);
      be32(0);
      be32(0x00E03AB4);
      be32(0x4A676000u + static_cast<uint32_t>(i));
      const char type = p.event ? 4 : 1;
      out.write(&type, 1);
      out.write(reinterpret_cast<const char*>(p.bytes()), p.hdr()->len);
    }
  }
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(("btmon -r '" + snoop + "' > /dev/null 2>&1").c_str());
  const double btmon_s = Seconds(t0);
  std::filesystem::remove(snoop);

  const double ratio = best_decode / best_dump;
  std::printf("HCI corpus:                      %zu packets, repeated to %d\n", corpus.size(), kPackets);
  std::printf("decoders:                        %.1f ns/packet\n", best_decode / kPackets * 1e9);
  std::printf("DispByteRows dump:               %.1f ns/packet\n", best_dump / kPackets * 1e9);
  std::printf("decoders / dump:                 %.2f (at most 3.0)\n", ratio);
  std::printf("switched off / empty function:   %.2f (target 1.5)\n", best_off / best_empty);
  std::printf("longest lock hold:               %.1f us\n", longest * 1e6);
  std::printf("heap allocations per packet:     %.3f (target 0)\n",
              static_cast<double>(allocations) / (5.0 * kPackets));
  if (rc == 0)
    std::printf("btmon -r:                        %.0f packets/s\n", kPackets / btmon_s);
  else
    std::printf("btmon -r:                        not run (%d)\n", rc);
  return ratio <= 3.0;
}

// One SMP or ATT PDU or RFCOMM frame of the corpus in its own buffer; decoder 2 RFCOMM, 3 SMP, 4 ATT.
struct PduPacket {
  int decoder = 0;
  UINT8 is_rcvd = 0;
  std::vector<UINT8> raw;  // BT_HDR, then the PDU
  BT_HDR* hdr() { return reinterpret_cast<BT_HDR*>(raw.data()); }
  const UINT8* bytes() { return raw.data() + sizeof(BT_HDR); }
};

void (*volatile g_pdu_decoders[])(BT_HDR*, UINT8) = {&DispRFCOMMFrame, &DispSmpMsg, &DispAttMsg};

// The PDU decoder part; true when every protocol is within its bound and nothing allocates.
bool PduDecoderBench() {
  std::vector<PduPacket> corpus[3];
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(CORVANE_TRACE_PDU_CORPUS))
    if (e.path().filename().string().rfind("air_", 0) == 0) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::string seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (seed.size() < 2) continue;
    const int decoder = seed[0] & 0x07;
    if (decoder < 2 || decoder > 4) continue;
    PduPacket p;
    p.decoder = decoder;
    p.is_rcvd = (seed[0] & 0x08) ? 1 : 0;
    p.raw.assign(sizeof(BT_HDR) + seed.size() - 1, 0);
    p.hdr()->len = static_cast<UINT16>(seed.size() - 1);
    std::copy(seed.begin() + 1, seed.end(), p.raw.begin() + sizeof(BT_HDR));
    corpus[decoder - 2].push_back(std::move(p));
  }
  constexpr int kPdus = 100000;
  static const char* const kNames[] = {"RFCOMM", "SMP", "ATT"};
  DispDecodeSwitch = DISP_DECODE_SWITCH_DEFAULT;
  DispDataSwitch = DISP_DATA_SWITCH_STARTUP;
  SetTraceObserver(&CountLine);
  bool ok = true;
  for (int k = 0; k < 3; ++k) {
    std::vector<PduPacket>& pdus = corpus[k];
    if (pdus.empty()) {
      std::printf("no %s PDUs in %s\n", kNames[k], CORVANE_TRACE_PDU_CORPUS);
      ok = false;
      continue;
    }
    const auto decode_all = [&] {
      for (int i = 0; i < kPdus; ++i) {
        PduPacket& p = pdus[static_cast<size_t>(i) % pdus.size()];
        g_pdu_decoders[k](p.hdr(), p.is_rcvd);
      }
    };
    const auto dump_all = [&] {
      for (int i = 0; i < kPdus; ++i) {
        PduPacket& p = pdus[static_cast<size_t>(i) % pdus.size()];
        DispTraceLock();
        DispHexDump(p.bytes(), "PDU", p.hdr()->len, DISP_TRACE_LAYER_HCI, DISP_KIND_DATA_RCVD);
        DispTraceUnlock();
      }
    };
    decode_all();
    double best_decode = 1e9, best_dump = 1e9;
    long long allocations = 0;
    for (int run = 0; run < 5; ++run) {
      const long long before = g_allocations.load();
      auto t0 = std::chrono::steady_clock::now();
      decode_all();
      best_decode = std::min(best_decode, Seconds(t0));
      allocations += g_allocations.load() - before;
      t0 = std::chrono::steady_clock::now();
      dump_all();
      best_dump = std::min(best_dump, Seconds(t0));
    }
    const double ratio = best_decode / best_dump;
    std::printf("%-6s corpus:                   %zu PDUs, repeated to %d\n", kNames[k], pdus.size(), kPdus);
    std::printf("  decoder:                       %.1f ns/PDU\n", best_decode / kPdus * 1e9);
    std::printf("  DispHexDump:                   %.1f ns/PDU\n", best_dump / kPdus * 1e9);
    std::printf("  decoder / dump:                %.2f (at most 3.0)\n", ratio);
    std::printf("  heap allocations per PDU:      %.3f (none allowed)\n",
                static_cast<double>(allocations) / (5.0 * kPdus));
    ok = ok && ratio <= 3.0 && allocations == 0;
  }
  SetTraceObserver(nullptr);
  return ok;
}

}  // namespace

int main() {
  const bool definitions_ok = DefinitionBench();
  const bool hci_ok = HciDecoderBench();
  const bool pdu_ok = PduDecoderBench();
  constexpr int kRounds = 2000;
  std::vector<Packet> packets = Packets();
  Event event;
  DispDataSwitch = DISP_DATA_SWITCH_STARTUP;

  // the lines once, as the reference will write them
  std::vector<std::string> lines;
  g_recorded = &lines;
  SetTraceObserver(&RecordLine);
  PrintAll(packets, event);
  const long long per_round = static_cast<long long>(lines.size());

  SetTraceObserver(&CountLine);
  double best_printers = 1e9;
  double best_reference = 1e9;
  long long allocations = 0;
  // interleaved, best of five, so that a busy moment of the machine does not decide the ratio
  for (int run = 0; run < 5; ++run) {
    g_lines = 0;
    const long long before = g_allocations.load();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) PrintAll(packets, event);
    best_printers = std::min(best_printers, Seconds(t0) / static_cast<double>(g_lines));
    allocations += g_allocations.load() - before;
    if (g_lines != per_round * kRounds) {
      std::printf("printers wrote %lld lines, expected %lld\n", g_lines, per_round * kRounds);
      return 1;
    }

    g_lines = 0;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i)
      for (const std::string& line : lines) TraceMsg(DISP_TRACE_TYPE_EVT, "%s", line.c_str());
    best_reference = std::min(best_reference, Seconds(t0) / static_cast<double>(g_lines));
  }
  SetTraceObserver(nullptr);

  const double ratio = best_printers / best_reference;
  std::printf("lines per round:                 %lld\n", per_round);
  std::printf("printers:                        %.1f ns/line\n", best_printers * 1e9);
  std::printf("TraceMsg(\"%%s\", line) reference: %.1f ns/line\n", best_reference * 1e9);
  std::printf("printers / reference:            %.2f (at most 2.0)\n", ratio);
  std::printf("heap allocations per line:       %.3f (none allowed)\n",
              static_cast<double>(allocations) / static_cast<double>(per_round * kRounds * 5));
  return ratio <= 2.0 && allocations == 0 && definitions_ok && hci_ok && pdu_ok ? 0 : 1;
}
