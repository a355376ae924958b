// Two stacks over the simulated air on hub time (the stack node's SDP roles): B holds a full
// database, A reads it with both procedures, Device ID discovery and a search of the browse group
// that finds all 46 records. What A stores equals what B holds, and the analysers decode every SDP
// PDU in both captures to the same values.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/clean_end.h"
#include "tests/support/stack_harness.h"

namespace {

testsupport::Bytes FromHex(const std::string& hex) {
  testsupport::Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A record as SDP_ReadRecord wrote it, in tshark's terms: attribute IDs, record handle, service
// name and every 16-bit UUID, each list joined with commas.
struct Decoded {
  std::string ids, handle, name, uuids;
};

// A data element's header at `at`: type, value length and header size; false past the end.
bool Header(const testsupport::Bytes& b, size_t at, int* type, size_t* len, size_t* hdr) {
  if (at >= b.size()) return false;
  *type = b[at] >> 3;
  const int size = b[at] & 7;
  static const size_t kFixed[] = {1, 2, 4, 8, 16};
  if (size < 5) {
    *len = *type == 0 ? 0 : kFixed[size];
    *hdr = 1;
  } else {
    *hdr = 1 + (size == 5 ? 1 : size == 6 ? 2 : 4);
    if (at + *hdr > b.size()) return false;
    *len = 0;
    for (size_t k = 1; k < *hdr; ++k) *len = *len << 8 | b[at + k];
  }
  return at + *hdr + *len <= b.size();
}

void Join(std::string* list, const std::string& item) { *list += (list->empty() ? "" : ",") + item; }

std::string HexOf(const testsupport::Bytes& b, size_t at, size_t len) {
  uint32_t v = 0;
  for (size_t k = 0; k < len; ++k) v = v << 8 | b[at + k];
  char text[16];
  std::snprintf(text, sizeof(text), "0x%0*x", static_cast<int>(2 * len), v);
  return text;
}

void CollectUuids(const testsupport::Bytes& b, size_t at, size_t end, std::string* uuids) {
  int type;
  size_t len, hdr;
  while (at < end && Header(b, at, &type, &len, &hdr)) {
    if (type == 3 && len == 2) Join(uuids, HexOf(b, at + hdr, 2));
    if (type == 6 || type == 7) CollectUuids(b, at + hdr, at + hdr + len, uuids);
    at += hdr + len;
  }
}

Decoded Decode(const testsupport::Bytes& b) {
  Decoded d;
  int type;
  size_t len, hdr;
  if (!Header(b, 0, &type, &len, &hdr)) return d;
  for (size_t at = hdr; at + 3 <= b.size();) {
    const uint16_t id = static_cast<uint16_t>(b[at + 1] << 8 | b[at + 2]);
    Join(&d.ids, HexOf(b, at + 1, 2));
    at += 3;
    if (!Header(b, at, &type, &len, &hdr)) break;
    if (id == 0x0000) d.handle = HexOf(b, at + hdr, len);
    if (id == 0x0100 && type == 4) d.name.assign(b.begin() + static_cast<long>(at + hdr), b.begin() + static_cast<long>(at + hdr + len - (len > 0 && b[at + hdr + len - 1] == 0 ? 1 : 0)));
    if (type == 3 && len == 2) Join(&d.uuids, HexOf(b, at + hdr, 2));
    if (type == 6 || type == 7) CollectUuids(b, at + hdr, at + hdr + len, &d.uuids);
    at += hdr + len;
  }
  return d;
}

class SdpTwoStackTest : public ::testing::Test {
 protected:
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }
  testsupport::TempFolder dir_{"sdp-two-stack"};
};

TEST_F(SdpTwoStackTest, ClientReadsAFullDatabase) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  stacklink::NodeSpec server;
  server.args = {"--role", "sdp-server"};
  stacklink::NodeSpec client;
  client.args = {"--role", "sdp-client", "--peer", stacklink::StackHarness::ControllerAddress(0)};
  const stacklink::RunResult run = harness.Run({server, client});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(b.GetInt("records"), 46);

  // Search-attribute and search-then-attribute for the serial port find the one record.
  for (const std::string p : {"ssa", "ss"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(a.GetInt(p + "_status"), 0);
    EXPECT_EQ(a.GetInt(p + "_records"), 1);
    EXPECT_EQ(a.GetInt(p + "_channel"), 5);
    EXPECT_EQ(a.GetInt(p + "_version"), 0x0102);
    EXPECT_EQ(a.Get(p + "_name"), "Serial Port");
  }
  EXPECT_EQ(a.GetInt("di_status"), 0);
  EXPECT_EQ(a.GetInt("di_records"), 1);
  EXPECT_EQ(a.GetInt("di_get_status"), 0);
  EXPECT_EQ(a.GetInt("di_index0_status"), 0x0009);
  EXPECT_EQ(a.GetInt("di_spec_id"), 0x0103);
  EXPECT_EQ(a.GetInt("di_vendor"), 0x0D2E);
  EXPECT_EQ(a.GetInt("di_vendor_id_source"), 1);
  EXPECT_EQ(a.GetInt("di_product"), 0x0042);
  EXPECT_EQ(a.GetInt("di_version"), 0x0107);
  EXPECT_EQ(a.GetInt("di_primary"), 1);
  EXPECT_EQ(a.Get("di_description"), "Corvane");
  EXPECT_EQ(a.GetInt("browse_status"), 0);
  EXPECT_EQ(a.GetInt("browse_records"), 46);

  for (int node : {0, 1}) testsupport::CheckCapture(Capture(node));
#ifdef _WIN32
  return;  // the analysers' decoding is read natively only
#endif

  // The browse search: 46 handles in one answer, then one ServiceAttribute exchange per record.
  const testsupport::TsharkPackets cap(Capture(1), {"btsdp.pdu", "btsdp.ssr.total_count", "btsdp.tid",
                                                    "btsdp.service.attribute", "btsdp.service_record_handle",
                                                    "btsdp.service_name", "btsdp.data_element.value.uuid_16"});
  const auto totals = cap.Fields("btsdp.pdu == 0x03", "btsdp.ssr.total_count");
  ASSERT_FALSE(totals.empty());
  EXPECT_EQ(totals.back(), "46");
  const auto requests = cap.Fields("btsdp.pdu == 0x04", "btsdp.tid");
  const auto ids = cap.Fields("btsdp.pdu == 0x05", "btsdp.service.attribute");
  const auto handles = cap.Fields("btsdp.pdu == 0x05", "btsdp.service_record_handle");
  const auto names = cap.Fields("btsdp.pdu == 0x05", "btsdp.service_name");
  const auto uuids = cap.Fields("btsdp.pdu == 0x05", "btsdp.data_element.value.uuid_16");
  // One exchange each for the serial port and the Device ID searches, 46 for the browse group.
  ASSERT_EQ(requests.size(), 48u);
  ASSERT_EQ(ids.size(), 48u);
  ASSERT_EQ(handles.size(), 48u);
  ASSERT_EQ(names.size(), 48u);
  ASSERT_EQ(uuids.size(), 48u);
  // What tshark decodes from each answer is what B's database holds for that record.
  for (int i = 0; i < 46; ++i) {
    char key[32];
    std::snprintf(key, sizeof(key), "record_%08X", 0x00010000 + i);
    SCOPED_TRACE(key);
    const Decoded rec = Decode(FromHex(b.Get(key)));
    const size_t at = 2 + static_cast<size_t>(i);
    EXPECT_EQ(ids[at], rec.ids);
    EXPECT_EQ(handles[at], rec.handle);
    EXPECT_EQ(names[at], rec.name);
    EXPECT_EQ(uuids[at], rec.uuids);
  }
  // The search-attribute answer carries the serial-port record whole (the stack's own records,
  // GATT's among them, come before the role's).
  std::string spp_ids;
  for (int i = 0; i < 46; ++i) {
    char key[32];
    std::snprintf(key, sizeof(key), "record_%08X", 0x00010000 + i);
    const Decoded rec = Decode(FromHex(b.Get(key)));
    if (rec.name == "Serial Port") spp_ids = rec.ids;
  }
  const auto ssa_ids = cap.Fields("btsdp.pdu == 0x07", "btsdp.service.attribute");
  ASSERT_EQ(ssa_ids.size(), 1u);
  EXPECT_EQ(ssa_ids[0], spp_ids);
}

}  // namespace
