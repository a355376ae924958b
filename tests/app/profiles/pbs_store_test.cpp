// The phone book store's text routines, and its call-outs on a generated store in a temporary
// program folder, run in the BTU task as the server runs them; every answer is caught as the
// message the server (module 22) receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/profiles/btapp_pbs_co.h"
#include "app/profiles/btui_pbs_text.h"
#include "bta/obex/bta_op_api.h"
#include "bta/obex/bta_pbs_int.h"
#include "tests/app/profiles/fs_fixture.h"

namespace {

using namespace profilestest;

constexpr UINT8 kPbsModule = 22;
constexpr UINT16 kCiRead = 0x1604, kCiOpen = 0x1605, kCiVlist = 0x1606, kCiPbinfo = 0x1607;

// ----- Text routines --------------------------------------------------------------------------------

const UINT8* U(const std::string& s) { return reinterpret_cast<const UINT8*>(s.data()); }

TEST(PbsText, LogicalLinesSkipFoldsAndSoftBreaks) {
  struct Case {
    const char* text;
    const char* next;  // the text from the next logical line on, or "-" for none
  } cases[] = {
      {"N:A;B\r\nTEL:1\r\n", "TEL:1\r\n"},
      {"NOTE:long\r\n text\r\nTEL:1\r\n", "TEL:1\r\n"},               // folded with a space
      {"NOTE:long\r\n\ttext\r\nTEL:1\r\n", "TEL:1\r\n"},              // folded with a tab
      {"NOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nb\r\nTEL:1\r\n", "TEL:1\r\n"},  // soft break
      {"N:A\r\n", "-"},                                              // too short for a next line
      {"N:A;B without end", "-"},
  };
  for (const Case& c : cases) {
    const std::string t = c.text;
    const UINT8* p = btui_pbs_next_field(U(t), U(t) + t.size());
    const std::string got = p == nullptr || p == U(t) + t.size() ? "-" : std::string(reinterpret_cast<const char*>(p));
    EXPECT_EQ(got, c.next) << c.text;
  }
  const std::string card = "BEGIN:VCARD\r\nNOTE:x\r\n END:VCARD\r\nEND:VCARD\r\n";
  const UINT8* p_end = btui_pbs_find_field(U(card), U(card) + card.size(), "END:VCARD\r\n");
  ASSERT_NE(p_end, nullptr);
  EXPECT_EQ(p_end, U(card) + card.size()) << "the folded END inside NOTE is no line of its own";
  const std::string hay = "N:Brook;ALMA";
  EXPECT_EQ(btui_pbs_find_text(U(hay), U(hay) + hay.size(), "alma"), U(hay) + 8);
  EXPECT_EQ(btui_pbs_find_text(U(hay), U(hay) + hay.size(), "almax"), nullptr);
}

TEST(PbsText, DigitsAreBoundedToTheBuffer) {
  UINT8 n = 0;
  EXPECT_STREQ(btui_pbs_number_digits("+1 (555) 010-99", 64, &n), "155501099");
  EXPECT_EQ(n, 9);
  const std::string long_number(200, '7');
  const char* p = btui_pbs_number_digits(long_number.c_str(), long_number.size(), &n);
  EXPECT_EQ(n, BTUI_PBS_MAX_DIGITS);
  EXPECT_EQ(std::strlen(p), BTUI_PBS_MAX_DIGITS);
}

TEST(PbsText, VcfNamesAndTheirNumberOrder) {
  struct Case {
    const char* name;
    std::vector<UINT32> listed;
    bool ok;
    UINT32 num;
  } cases[] = {
      {"12.vcf", {}, true, 12},     {"12.vcf", {12}, false, 0}, {"12.VCF", {}, false, 0},
      {"x.vcf", {}, true, 0},       {"12", {}, false, 0},       {"12.vcf.bak", {}, false, 0},
      {"99999999999.vcf", {}, false, 0},
  };
  for (const Case& c : cases) {
    UINT32 num = 777;
    const BOOLEAN ok = btui_pbs_parse_vcf_name(c.name, c.listed.data(), static_cast<UINT16>(c.listed.size()), &num);
    EXPECT_EQ(ok != FALSE, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(num, c.num) << c.name;
    }
  }
  testsupport::TempFolder folder("pbs-walk");
  for (const char* name : {"3.vcf", "1.vcf", "10.vcf", "2.vcf", "notes.txt"}) {
    std::FILE* f = std::fopen((folder.path() + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  UINT32 list[8];
  UINT16 len = 0;
  std::string order;
  std::vector<BOOLEAN> ends;
  char name[65];
  for (int i = 0; i < 5; ++i) {
    ends.push_back(btui_pbs_next_vcf_file(folder.path().c_str(), list, &len, 8, name, sizeof name));
    order += std::string(order.empty() ? "" : ",") + name;
  }
  EXPECT_EQ(order, "1.vcf,2.vcf,3.vcf,10.vcf,");
  EXPECT_EQ(ends, (std::vector<BOOLEAN>{FALSE, FALSE, FALSE, TRUE, TRUE}));
  len = 2;  // a full list finds nothing
  EXPECT_TRUE(btui_pbs_next_vcf_file(folder.path().c_str(), list, &len, 2, name, sizeof name));
  EXPECT_STREQ(name, "");
}

// ----- The store ------------------------------------------------------------------------------------

std::string Card(const std::string& n, const std::string& tel, const std::string& extra = "") {
  std::string c = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + n + "\r\n";
  if (!tel.empty()) c += "TEL;CELL:" + tel + "\r\n";
  return c + "EMAIL:someone@example.org\r\n" + extra + "END:VCARD\r\n";
}

class PbsStoreTest : public FsFixture {
 protected:
  void SetUp() override {
    FsFixture::SetUp();
    OnApp([] {
      static const tBTA_SYS_REG kReg = {CatchAnswer, nullptr};
      GKI_lock();
      bta_sys_set_registration(kPbsModule, &kReg);
      GKI_unlock();
    });
    cards_ = {Card("Owner;Test", "555 0100"), Card("Brook;Alma", "+1 555 0101"), Card("Cole;Dana", ""),
              Card("Avery;Jo", "555-0103")};
    std::string pb;
    for (const std::string& c : cards_) pb += c;
    Put("test_files\\pbs\\telecom\\pb.vcf", pb);
    const char* files[] = {"0.vcf", "1.vcf", "2.vcf", "10.vcf"};
    for (int i = 0; i < 4; ++i) Put(std::string("test_files\\pbs\\telecom\\pb\\") + files[i], cards_[i]);
    btapp_pbs_co_set_new_missed_calls(2);
    btapp_pbs_co_allow_reset_nmc(FALSE);
    Take();
  }

  // Opens the phone book and reads it whole: the cards' text, the open answer in `open_`.
  std::string Pull(const tBTA_PBS_PULLPB_APP_PARAMS& params, const std::string& rel, tBTA_PBS_OPER oper) {
    const std::string path = Path(rel);
    InBtu([&] { btapp_pbs_co_open(path.c_str(), oper, &params); });
    std::vector<Caught> c = Take();
    if (c.size() != 1 || As<BT_HDR>(c[0]).event != kCiOpen) return "no open answer";
    open_ = As<tBTA_PBS_CI_OPEN>(c[0]);
    if (open_.status != BTA_PBS_CO_OK) return "open " + std::to_string(open_.status);
    std::string out;
    for (int reads = 0; reads < 100; ++reads) {
      UINT8 buf[64];
      InBtu([&] { btapp_pbs_co_read(open_.fd, oper, buf, sizeof buf); });
      c = Take();
      if (c.size() != 1 || As<BT_HDR>(c[0]).event != kCiRead) return "no read answer";
      const auto r = As<tBTA_PBS_CI_READ>(c[0]);
      out.append(reinterpret_cast<const char*>(buf), r.num_read);
      if (r.final) break;
    }
    InBtu([&] { btapp_pbs_co_close(open_.fd); });
    return out;
  }

  // A listing in batches of three: "handle=name" of each written entry, and the listed count;
  // `between` runs after the first batch.
  std::string List(tBTA_PBS_VCARDLIST_APP_PARAMS params, const std::string& rel, UINT32* p_count = nullptr,
                   const std::function<void()>& between = nullptr) {
    const std::string path = Path(rel);
    tBTA_PBS_VCARDLIST entries[3];
    std::string out;
    UINT32 count = 0;
    for (int batch = 0; batch < 100; ++batch) {
      InBtu([&] { btapp_pbs_co_getvlist(path.c_str(), &params, batch == 0, entries, sizeof entries); });
      std::vector<Caught> c = Take();
      if (c.size() != 1 || As<BT_HDR>(c[0]).event != kCiVlist) return "no listing answer";
      const auto a = As<tBTA_PBS_CI_VLIST>(c[0]);
      count += a.num_entries;
      for (UINT16 i = 0; i < a.num_entries; ++i)
        if (entries[i].handle[0] != '\0') out += std::string(out.empty() ? "" : ",") + entries[i].handle + "=" + entries[i].name;
      if (a.final) break;
      if (batch == 0 && between) between();
    }
    if (p_count != nullptr) *p_count = count;
    return out;
  }

  std::vector<std::string> cards_;
  tBTA_PBS_CI_OPEN open_ = {};
};

tBTA_PBS_PULLPB_APP_PARAMS PullParams(UINT64 filter = 0, UINT16 max = 0xFFFF, UINT16 offset = 0) {
  tBTA_PBS_PULLPB_APP_PARAMS p = {};
  p.filter = filter;
  p.max_count = max;
  p.start_offset = offset;
  return p;
}

TEST_F(PbsStoreTest, PhoneBookPullsFollowOffsetCountFilterAndSelector) {
  const std::string pb = "test_files\\pbs\\telecom\\pb.vcf";
  // Offset 2 and one card: the third card only.
  std::string got = Pull(PullParams(0, 1, 2), pb, BTA_PBS_OPER_PULL_PB);
  EXPECT_NE(got.find("N:Cole;Dana"), std::string::npos) << got;
  EXPECT_EQ(got.find("BEGIN:VCARD", 1), std::string::npos) << got;
  EXPECT_EQ(open_.num_cards, 4);

  // PHOTO only (0x08): N and TEL still come, EMAIL does not; filter 0 sends it.
  got = Pull(PullParams(0x08), pb, BTA_PBS_OPER_PULL_PB);
  EXPECT_NE(got.find("N:Brook;Alma"), std::string::npos) << got;
  EXPECT_NE(got.find("TEL;CELL:+1 555 0101"), std::string::npos) << got;
  EXPECT_EQ(got.find("EMAIL"), std::string::npos) << got;
  got = Pull(PullParams(0), pb, BTA_PBS_OPER_PULL_PB);
  EXPECT_NE(got.find("EMAIL"), std::string::npos) << got;

  // 3.0 output.
  tBTA_PBS_PULLPB_APP_PARAMS v30 = PullParams(0x08, 1);
  v30.format = BTA_PBS_VCF_FMT_30;
  got = Pull(v30, pb, BTA_PBS_OPER_PULL_PB);
  EXPECT_NE(got.find("VERSION:3.0"), std::string::npos) << got;
  EXPECT_NE(got.find("TEL;TYPE=CELL:555 0100"), std::string::npos) << got;

  // An AND selector on TEL drops the card without one and counts only the cards that pass.
  tBTA_PBS_PULLPB_APP_PARAMS sel = PullParams();
  sel.selector = 0x80;
  sel.selector_op = BTA_OP_SELECTOR_AND;
  got = Pull(sel, pb, BTA_PBS_OPER_PULL_PB);
  EXPECT_EQ(got.find("Cole;Dana"), std::string::npos) << got;
  EXPECT_NE(got.find("Avery;Jo"), std::string::npos) << got;
  EXPECT_EQ(open_.num_cards, 3);

  EXPECT_EQ(Pull(PullParams(), "test_files\\pbs\\telecom\\spd.vcf", BTA_PBS_OPER_PULL_PB), "open 1");
}

TEST_F(PbsStoreTest, EntriesByFileAndByUid) {
  const std::string got = Pull(PullParams(), "test_files\\pbs\\telecom\\pb\\2.vcf", BTA_PBS_OPER_PULL_VCARD_ENTRY);
  EXPECT_NE(got.find("N:Cole;Dana"), std::string::npos) << got;
  EXPECT_STREQ(btapp_pbs_co_uid_to_file("00000000000000000000000000000003"), "2.vcf");
  EXPECT_STREQ(btapp_pbs_co_uid_to_file("00000000000000000000000000000019"), "91.vcf");
  EXPECT_EQ(btapp_pbs_co_uid_to_file("3"), nullptr);
  EXPECT_EQ(btapp_pbs_co_uid_to_file("..\\..\\secret"), nullptr);
}

TEST_F(PbsStoreTest, ListingsByNumberByNameAndSearch) {
  const std::string folder = "test_files\\pbs\\telecom\\pb";
  tBTA_PBS_VCARDLIST_APP_PARAMS p = {};
  p.max_count = 0xFFFF;
  UINT32 count = 0;
  EXPECT_EQ(List(p, folder, &count), "0.vcf=Owner;Test,1.vcf=Brook;Alma,2.vcf=Cole;Dana,10.vcf=Avery;Jo");
  EXPECT_EQ(count, 4u);
  p.order = BTA_PBS_ORDER_ALPHA;
  EXPECT_EQ(List(p, folder), "10.vcf=Avery;Jo,1.vcf=Brook;Alma,2.vcf=Cole;Dana,0.vcf=Owner;Test");
  p.start_offset = 1;
  p.max_count = 2;
  EXPECT_EQ(List(p, folder, &count), "1.vcf=Brook;Alma,2.vcf=Cole;Dana");
  EXPECT_EQ(count, 3u) << "the card skipped for the offset counts";

  tBTA_PBS_VCARDLIST_APP_PARAMS s = {};
  s.max_count = 0xFFFF;
  const auto search = [&s](UINT8 attr, const char* value) {
    s.search_attrib = attr;
    s.search_len = static_cast<UINT8>(std::strlen(value));
    std::memcpy(s.search_value, value, s.search_len);
  };
  search(BTA_PBS_SEARCH_NAME, "alma");
  EXPECT_EQ(List(s, folder), "1.vcf=Brook;Alma");
  search(BTA_PBS_SEARCH_NAME, "nobody");
  EXPECT_EQ(List(s, folder, &count), "");
  EXPECT_EQ(count, 0u);
  search(BTA_PBS_SEARCH_NUMBER, "5550103");
  EXPECT_EQ(List(s, folder), "10.vcf=Avery;Jo");
  EXPECT_EQ(List(s, "test_files\\pbs\\telecom\\missing"), "");
}

// The folder is read again for each batch of a listing by number: a card added after the first
// batch is listed if its number is not listed yet (next, even when it is below the last one
// listed); a removed card is not; of two names with one number only one is listed.
TEST_F(PbsStoreTest, AListingByNumberSeesFolderChangesBetweenBatches) {
  const std::string folder = "test_files\\pbs\\telecom\\ich";
  struct Case {
    const char* add;     // a file made after the first batch, or ""
    const char* remove;  // a file removed after the first batch, or ""
    const char* order;
  } cases[] = {
      {"", "", "0,2,4,10,12"},           {"1.vcf", "", "0,2,4,1,10,12"}, {"11.vcf", "", "0,2,4,10,11,12"},
      {"", "10.vcf", "0,2,4,12"},        {"02.vcf", "", "0,2,4,10,12"},  {"010.vcf", "10.vcf", "0,2,4,010,12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.add) + "/" + c.remove);
    Fresh();
    for (const char* n : {"0", "2", "4", "10", "12"}) Put(folder + "\\" + n + ".vcf", Card(std::string("P;") + n, ""));
    tBTA_PBS_VCARDLIST_APP_PARAMS p = {};
    p.max_count = 0xFFFF;
    UINT32 count = 0;
    const std::string got = List(p, folder, &count, [&] {
      if (c.add[0] != '\0') Put(folder + "\\" + c.add, Card("Q;new", ""));
      if (c.remove[0] != '\0') std::remove(Native(folder + "\\" + c.remove).c_str());
    });
    std::string order, item;
    std::istringstream entries(got);
    while (std::getline(entries, item, ',')) order += (order.empty() ? "" : ",") + item.substr(0, item.find(".vcf"));
    EXPECT_EQ(order, c.order) << got;
    EXPECT_EQ(count, static_cast<UINT32>(got.empty() ? 0 : std::count(got.begin(), got.end(), ',') + 1));
  }
  // Two names of one number: the listing holds one of them.
  Fresh();
  Put(folder + "\\3.vcf", Card("P;3", ""));
  Put(folder + "\\03.vcf", Card("P;03", ""));
  tBTA_PBS_VCARDLIST_APP_PARAMS p = {};
  p.max_count = 0xFFFF;
  const std::string got = List(p, folder);
  EXPECT_TRUE(got == "3.vcf=P;3" || got == "03.vcf=P;03") << got;
}

// A listing by name reads the folder again for each batch too, and a card again once it is
// written: a card added or renamed after the first batch takes its place by name among those not
// listed yet; a removed card is not listed, nor one without N, nor a second name of a listed number.
TEST_F(PbsStoreTest, AListingByNameSeesFolderChangesBetweenBatches) {
  const std::string folder = "test_files\\pbs\\telecom\\och";
  struct Case {
    const char* put;     // a file written after the first batch, or ""
    const char* n;       // its N, or nullptr for a card without one
    const char* remove;  // a file removed after the first batch, or ""
    const char* order;
  } cases[] = {
      {"", "", "", "0,1,2,3,4"},           {"5.vcf", "A;new", "", "0,1,2,5,3,4"},
      {"6.vcf", "I;new", "", "0,1,2,3,6,4"}, {"", "", "3.vcf", "0,1,2,4"},
      {"4.vcf", "C;renamed", "", "0,1,2,4,3"}, {"03.vcf", "A;new", "", "0,1,2,03,4"},
      {"01.vcf", "A;new", "", "0,1,2,3,4"},  {"7.vcf", nullptr, "", "0,1,2,3,4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.put) + "/" + c.remove);
    Fresh();
    const char* const names[] = {"B", "D", "F", "H", "J"};
    for (int i = 0; i < 5; ++i) Put(folder + "\\" + std::to_string(i) + ".vcf", Card(std::string(names[i]) + ";old", ""));
    tBTA_PBS_VCARDLIST_APP_PARAMS p = {};
    p.max_count = 0xFFFF;
    p.order = BTA_PBS_ORDER_ALPHA;
    UINT32 count = 0;
    const std::string got = List(p, folder, &count, [&] {
      if (c.put[0] != '\0')
        Put(folder + "\\" + c.put,
            c.n != nullptr ? Card(c.n, "") : "BEGIN:VCARD\r\nVERSION:2.1\r\nTEL:555\r\nEND:VCARD\r\n");
      if (c.remove[0] != '\0') std::remove(Native(folder + "\\" + c.remove).c_str());
    });
    std::string order, item;
    std::istringstream entries(got);
    while (std::getline(entries, item, ',')) order += (order.empty() ? "" : ",") + item.substr(0, item.find(".vcf"));
    EXPECT_EQ(order, c.order) << got;
    EXPECT_EQ(count, static_cast<UINT32>(got.empty() ? 0 : std::count(got.begin(), got.end(), ',') + 1));
  }
}

TEST_F(PbsStoreTest, NewMissedCallsResetOnlyWhenAllowed) {
  InBtu([] { btapp_pbs_co_getpbinfo(BTA_PBS_OPER_PULL_PB, "", 0, 0, BTA_PBS_INFO_NEW_MISSED); });
  std::vector<Caught> c = Take();
  ASSERT_EQ(c.size(), 1u);
  ASSERT_EQ(As<BT_HDR>(c[0]).event, kCiPbinfo);
  EXPECT_EQ(As<tBTA_PBS_CI_PBINFO>(c[0]).new_missed_calls, 2);
  EXPECT_EQ(btapp_pbs_co_reset_nmc(), 1);
  EXPECT_EQ(btapp_pbs_co_new_missed_calls(), 2);
  btapp_pbs_co_allow_reset_nmc(TRUE);
  EXPECT_EQ(btapp_pbs_co_reset_nmc(), 0);
  EXPECT_EQ(btapp_pbs_co_new_missed_calls(), 0);
}

}  // namespace
