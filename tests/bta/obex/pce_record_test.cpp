// The phone book client record the file transfer client and the phone book client share: on the
// running stack, the device's SDP database holds one record of class 0x112E while either module is
// enabled, with the highest profile version among them, and the EIR entry is added once and
// removed once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bta/obex/bta_ftc_api.h"
#include "bta/obex/bta_pbc_api.h"
#include "stack/sdp/sdp_int.h"
#include "tests/support/bta_fixture.h"

namespace {

std::vector<std::string> g_eir;  // "+112e" / "-112e", in the BTU task

void OnEir(UINT16 uuid, BOOLEAN adding) {
  if (uuid == 0x112E) g_eir.push_back(adding ? "+" : "-");
}
void OnFtc(tBTA_FTC_EVT, tBTA_FTC*) {}
void OnPbc(tBTA_PBC_EVT, tBTA_PBC*) {}

bool Has(const tSDP_RECORD& r, const tSDP_ATTRIBUTE& a, std::initializer_list<UINT8> bytes) {
  const std::vector<UINT8> want(bytes);
  const UINT8* p = r.value(a);
  for (UINT32 i = 0; i + want.size() <= a.len; ++i)
    if (std::equal(want.begin(), want.end(), p + i)) return true;
  return false;
}

// "version/name" of each record of class 0x112E, in database order.
std::string PceRecords() {
  std::string out;
  const tSDP_DB& db = sdp_cb.server_db;
  for (UINT16 i = 0; i < db.num_records; ++i) {
    const tSDP_RECORD& r = db.record[i];
    bool pce = false;
    std::string version = "?", name = "-";
    for (UINT16 k = 0; k < r.num_attributes; ++k) {
      const tSDP_ATTRIBUTE& a = r.attribute[k];
      if (a.id == 0x0001 && Has(r, a, {0x19, 0x11, 0x2E})) pce = true;
      if (a.id == 0x0009 && a.len >= 2) {
        const UINT8* v = r.value(a) + a.len - 2;
        char text[8];
        std::snprintf(text, sizeof text, "%04x", (v[0] << 8) | v[1]);
        version = text;
      }
      if (a.id == 0x0100) name = std::string(reinterpret_cast<const char*>(r.value(a)), a.len).c_str();
    }
    if (pce) out += (out.empty() ? "" : ",") + version + "/" + name;
  }
  return out.empty() ? "-" : out;
}

class PceRecordTest : public btatest::BtaFixture {};

TEST_F(PceRecordTest, OneSharedRecordWithTheHighestVersion) {
  struct Step {
    const char* call;
    const char* records;
  } steps[] = {
      {"ftc+", "0100/PBAP PCE"}, {"pbc+", "0102/PBAP PCE"}, {"ftc-", "0102/PBAP PCE"},
      {"ftc+", "0102/PBAP PCE"}, {"pbc-", "0100/PBAP PCE"}, {"ftc-", "-"},
      {"pbc+", "0102/PBAP PCE"}, {"pbc-", "-"},
  };
  OnApp([] { bta_sys_eir_register(OnEir); });
  for (const Step& s : steps) {
    SCOPED_TRACE(s.call);
    const std::string c = s.call;
    OnApp([&c] {
      if (c == "ftc+") BTA_FtcEnable(OnFtc, 1);
      else if (c == "ftc-") BTA_FtcDisable();
      else if (c == "pbc+") BTA_PbcEnable(OnPbc, 2, 0x3F);
      else BTA_PbcDisable();
    });
    AdvanceMs(100);
    std::string records;
    InBtu([&records] { records = PceRecords(); });
    EXPECT_EQ(records, s.records);
  }
  std::string eir;
  InBtu([&eir] {
    for (const std::string& e : g_eir) eir += e;
  });
  // Added with the first holder, removed with the last, twice over.
  EXPECT_EQ(eir, "+-+-");
}

}  // namespace
