// The phone book client application on the running stack: which phone book names are asked for
// and where they are stored, names from the peer that may not become local paths, the path
// tracking of folder changes, and the listing reader's 20 storage blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/profiles/btapp_pbc.h"
#include "bta/obex/bta_pbc_int.h"
#include "host/btui_cfg.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/bta_fixture.h"
#include "tests/support/poisoned.h"
#include "tests/support/trace_lines.h"

namespace {

using btatest::EventLog;

// The application task: each message as "event/status/final/result".
UINT32 MmiTask(UINT32) {
  for (;;) {
    GKI_wait(0xFFFF, 0);
    while (auto* p = static_cast<UINT8*>(GKI_read_mbox(BTUI_APP_MBOX))) {
      char text[64];
      std::snprintf(text, sizeof text, "%04x/%u/%u/%u", reinterpret_cast<BT_HDR*>(p)->event,
                    p[BTUI_MMI_PBC_STATUS_OFFSET], p[BTUI_MMI_PBC_FINAL_OFFSET], p[BTUI_MMI_PBC_RESULT_OFFSET]);
      GKI_freebuf(p);
      EventLog::Add(text);
    }
  }
}

UINT32 Idle(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

class PbcAppTest : public btatest::BtaFixture {
 protected:
  void BeforeStart() override {
    btu_seams.app_create_tasks = [] {
      bte_create_task(MmiTask, BTUI_APP_TASK, "BTUI_APP");
      bte_create_task(Idle, MMI_TASK, "MMI Task");
    };
  }
  void TearDown() override {
    InBtu([] { btui_pbc_cback(BTA_PBC_CLOSE_EVT, nullptr); });  // gives back what an open took
    Settle();
    BtaFixture::TearDown();
  }
  void Event(tBTA_PBC_EVT event, tBTA_PBC data) {
    InBtu([&] { btui_pbc_cback(event, &data); });
  }
  void Open() {
    tBTA_PBC data = {};
    data.open.service = BTA_PBC_SERVICE_ID;
    Event(BTA_PBC_OPEN_EVT, data);
    Settle();
    EventLog::Take();
  }
};

// Only "[SIM1/]telecom/" and one of the books is asked for, stored under the book's file name.
TEST_F(PbcAppTest, PhoneBookNamesAndTheirLocalFiles) {
  struct Row {
    const char* name;
    const char* stored;  // null: refused
  } rows[] = {
      {"telecom/pb.vcf", "pb.vcf"},       {"SIM1/telecom/mch.vcf", "mch.vcf"}, {"telecom/ich.vcf", "ich.vcf"},
      {"telecom/fav.vcf", "fav.vcf"},     {"telecom/spd.vcf", "spd.vcf"},      {"telecom/xch.vcf", "xch.vcf"},
      {"telecom/ch.vcf", nullptr},        {"telecom/ooch.vcf", nullptr},       {"telecom/pb.vcf/", nullptr},
      {"telecom//ch.vcf", nullptr},       {"telecom/\\ch.vcf", nullptr},       {"SIM1/SIM1/telecom/pb.vcf", nullptr},
      {"x/telecom/pb.vcf", nullptr},      {"telecom/../pb.vcf", nullptr},      {"telecom/pb", nullptr},
      {"", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const char* p = btapp_pbc_phonebook_file(r.name);
    if (r.stored == nullptr) EXPECT_EQ(p, nullptr) << p;
    else EXPECT_STREQ(p, r.stored);
  }
}

// A card name from the peer that cannot be joined to the local folder fails at once with status 1.
TEST_F(PbcAppTest, APeerNameThatIsNoLocalFileNameFailsTheGet) {
  Open();
  for (const char* name : {"../0.vcf", "sub/0.vcf", "..", ""}) {
    SCOPED_TRACE(name);
    InBtu([&] { btapp_pbc_get_vcard(name); });
    Settle();
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"2062/1/0/0"});
  }
}

// Down into telecom and pb, then up twice: the full path and the folder name follow and end
// empty; a change to the root clears them.
TEST_F(PbcAppTest, FolderChangesAreTracked) {
  Open();
  struct Step {
    const char* folder;
    BOOLEAN up;
    const char* full;
    const char* name;
  } steps[] = {
      {"telecom", FALSE, "\\telecom", "telecom"}, {"pb", FALSE, "\\telecom\\pb", "pb"},
      {nullptr, TRUE, "\\telecom", "telecom"},    {nullptr, TRUE, "", ""},
      {"telecom", FALSE, "\\telecom", "telecom"}, {"", FALSE, "", ""},
  };
  for (const Step& s : steps) {
    std::string full;
    std::string name;
    InBtu([&] {
      pbc_maintain_workdir(s.folder, s.up);
      full = btapp_pbc_state.p_fullpath;
      name = btapp_pbc_state.p_workdir;
    });
    EXPECT_EQ(full, s.full);
    EXPECT_EQ(name, s.name);
  }
}

// The peer's application parameters: the phone book size only as 2 bytes and new missed calls
// only as 1, other tags skipped by their length, nothing read past the header.
TEST_F(PbcAppTest, ResponseParametersAreReadWithinTheirBounds) {
  struct Row {
    std::vector<UINT8> params;
    const char* read;  // "size/present/missed/present"
  } rows[] = {
      {{0x08, 0x02, 0x00, 0x04}, "4/1/0/0"},
      {{0x08, 0x02, 0x01, 0x00, 0x09, 0x01, 0x03}, "256/1/3/1"},
      {{0x01, 0x01, 0x00, 0x08, 0x02, 0x00, 0x07}, "7/1/0/0"},
      {{0x08, 0x01, 0x04}, "0/0/0/0"},
      {{0x08, 0x03, 0x00, 0x00, 0x04, 0x09, 0x02, 0x00, 0x01}, "0/0/0/0"},
      {{0x08, 0x05, 0x00, 0x04}, "0/0/0/0"},
      {{0x09, 0x01, 0x02, 0x08}, "0/0/2/1"},
      {{0x08}, "0/0/0/0"},
  };
  for (const Row& r : rows) {
    std::string read;
    InBtu([&] {
      BT_HDR* p = OBX_HdrInit(OBX_HANDLE_NULL, 255);
      ASSERT_NE(p, nullptr);
      ASSERT_TRUE(OBX_AddByteStrHdr(p, OBX_HI_APP_PARMS, r.params.data(), static_cast<UINT16>(r.params.size())));
      const tBTA_PBC_PB_PARAM pb = bta_pbc_read_params(p);
      read = std::to_string(pb.pb_size) + "/" + std::to_string(pb.pbs_exist) + "/" +
             std::to_string(pb.new_missed_calls) + "/" + std::to_string(pb.nmc_exist);
      GKI_freebuf(p);
    });
    EXPECT_EQ(read, r.read) << testing::PrintToString(r.params);
  }
}

std::string Listing(int cards, size_t name_len) {
  std::string x = "<?xml version=\"1.0\"?>\n<vCard-listing version=\"1.0\">\n";
  for (int i = 0; i < cards; ++i) {
    char head[16];
    std::snprintf(head, sizeof head, "%04d", i);
    x += "<card handle=\"" + std::to_string(i) + ".vcf\" name=\"" + head + std::string(name_len - 4, 'n') + "\"/>\n";
  }
  return x + "</vCard-listing>\n";
}

// A listing whose names need more than 20 storage blocks: what the 20 hold stays, the rest is
// dropped with the "Out of Resources" trace and the final part reports 0; a listing that fits
// reports 1.
TEST_F(PbcAppTest, AListingBeyondTwentyBlocksIsCut) {
  struct Row {
    const char* name;
    int cards;
    UINT8 result;
  } rows[] = {{"fits", 10, 1}, {"needs more than 20 blocks", 200, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Open();
    TraceLines traces;
    std::string text = Listing(r.cards, 200);
    for (size_t at = 0; at < text.size(); at += 500) {
      std::string part = text.substr(at, 500);
      tBTA_PBC data = {};
      data.list.data = reinterpret_cast<UINT8*>(part.data());
      data.list.len = static_cast<UINT16>(part.size());
      data.list.final = at + 500 >= text.size();
      Event(BTA_PBC_LIST_EVT, data);
    }
    Settle();
    const std::vector<std::string> mmi = EventLog::Take();
    ASSERT_FALSE(mmi.empty());
    EXPECT_EQ(mmi.back(), "2060/0/1/" + std::to_string(r.result));
    int kept = 0;
    InBtu([&] { kept = btapp_pbc_cb.entry_count; });
    bool out_of_resources = false;
    for (const std::string& t : traces.TakeTexts()) out_of_resources |= t.find("Out of Resources") != std::string::npos;
    if (r.cards == 10) {
      EXPECT_EQ(kept, 10);
      EXPECT_FALSE(out_of_resources);
    } else {
      EXPECT_GT(kept, 20);
      EXPECT_LT(kept, r.cards);
      EXPECT_TRUE(out_of_resources);
    }
    InBtu([] { btui_pbc_cback(BTA_PBC_CLOSE_EVT, nullptr); });
    Settle();
    EventLog::Take();
  }
}

// A listing longer than the entry array (512) in one part that is not the last: the array fills
// while the reader is stopped inside the part. The final part comes in the same buffer, shorter
// (the bytes past its length may not be read), as a module's reused packet buffer brings it: it
// is not read, and it reports the 512 entries read (result 1). The next listing is read.
TEST_F(PbcAppTest, PartsAfterAFullEntryArrayAreNotRead) {
  Open();
  std::string text = Listing(700, 4);
  text.resize(text.rfind("</vCard-listing>"));
  std::vector<UINT8> packet(text.begin(), text.end());
  tBTA_PBC data = {};
  data.list.data = packet.data();
  data.list.len = static_cast<UINT16>(packet.size());
  Event(BTA_PBC_LIST_EVT, data);
  const std::string end = "</vCard-listing>\n";
  std::memcpy(packet.data(), end.data(), end.size());
  {
    testsupport::Poisoned past_end(packet.data() + end.size(), packet.size() - end.size());
    data.list.len = static_cast<UINT16>(end.size());
    data.list.final = TRUE;
    Event(BTA_PBC_LIST_EVT, data);
  }
  Settle();
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"2060/0/0/0", "2060/0/1/1"}));
  int kept = 0;
  InBtu([&] { kept = btapp_pbc_cb.entry_count; });
  EXPECT_EQ(kept, 512);
  // The next listing is read again.
  std::string next = Listing(3, 4);
  data.list.data = reinterpret_cast<UINT8*>(next.data());
  data.list.len = static_cast<UINT16>(next.size());
  Event(BTA_PBC_LIST_EVT, data);
  Settle();
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"2060/0/1/1"});
  InBtu([&] { kept = btapp_pbc_cb.entry_count; });
  EXPECT_EQ(kept, 3);
}

}  // namespace
