// The imaging API's checks before anything is posted, and the responder's check of its offer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stack/bip/bip_int.h"
#include "stack/goep/goep_api.h"
#include "tests/stack/obex/obex_fixture.h"

namespace {

// Messages posted to the BTU task are caught here (and freed with what they own).
std::vector<UINT16> g_posted;
void Catch(UINT8, UINT8, void* p_msg) {
  auto* p = static_cast<BT_HDR*>(p_msg);
  g_posted.push_back(p->event);
  bip_free_api_param(p);
  GKI_freebuf(p);
}

class BipApi : public obextest::ObexGkiTest {
 protected:
  void SetUp() override {
    ObexGkiTest::SetUp();
    BIP_Init();
    saved_ = goep_send_msg;
    goep_send_msg = Catch;
    g_posted.clear();
    // Both client roles connected with every function, the responder with every function.
    for (UINT8 h : {BIP_HANDLE_INITIATOR, BIP_HANDLE_REF_CONN}) bip_cl_cb(h)->functions = 0xFFFFFFFF;
    for (UINT8 h : {BIP_HANDLE_REF_SERVICE, BIP_HANDLE_RESPONDER}) bip_sr_cb(h)->avail = 0xFFFFFFFF;
  }
  void TearDown() override {
    goep_send_msg = saved_;
    ObexGkiTest::TearDown();
  }
  void (*saved_)(UINT8, UINT8, void*) = nullptr;
};

// Each call: its status, and the event posted (0: nothing).
TEST_F(BipApi, RangesAndHandlesAreCheckedBeforeAnythingIsPosted) {
  tBIP_GET_REQ get = {};
  tBIP_PUT_REQ put = {};
  put.display = 2;
  tBIP_GET_RSP get_rsp = {};
  tBIP_PUT_RSP put_rsp = {};
  struct Row {
    const char* call;
    std::function<tBIP_STATUS()> run;
    tBIP_STATUS status;
    UINT16 event;
  } rows[] = {
      {"get 1", [&] { return BIP_GetRequest(4, 1, &get); }, 0, 0x630C},
      {"get 9", [&] { return BIP_GetRequest(4, 9, &get); }, 0, 0x630C},
      {"get 0", [&] { return BIP_GetRequest(4, 0, &get); }, 4, 0},
      {"get 10", [&] { return BIP_GetRequest(4, 10, &get); }, 4, 0},
      {"get 128", [&] { return BIP_GetRequest(4, 128, &get); }, 4, 0},
      {"get 7 on role 4", [&] { return BIP_GetRequest(4, 7, &get); }, 4, 0},  // the initiator never pulls parts
      {"get 7 on role 6", [&] { return BIP_GetRequest(6, 7, &get); }, 0, 0x638C},
      {"put 128", [&] { return BIP_PutRequest(4, 128, &put); }, 0, 0x630D},
      {"put 134", [&] { return BIP_PutRequest(4, 134, &put); }, 0, 0x630D},
      {"put 127", [&] { return BIP_PutRequest(4, 127, &put); }, 4, 0},
      {"put 135", [&] { return BIP_PutRequest(4, 135, &put); }, 4, 0},
      {"put 9", [&] { return BIP_PutRequest(4, 9, &put); }, 4, 0},
      {"display 2", [&] { return BIP_PutRequest(4, 131, &put); }, 0, 0x630D},
      {"display 5", [&] {
         tBIP_PUT_REQ bad = put;
         bad.display = 5;
         return BIP_PutRequest(4, 131, &bad);
       }, 4, 0},
      {"close 4", [&] { return BIP_Close(4); }, 4, 0},
      {"close 6", [&] { return BIP_Close(6); }, 4, 0},
      {"close 7", [&] { return BIP_Close(7); }, 0, 0x63CA},
      {"abort 4", [&] { return BIP_AbortRequest(4); }, 0, 0x630E},
      {"abort 5", [&] { return BIP_AbortRequest(5); }, 6, 0},
      {"abort 7", [&] { return BIP_AbortRequest(7); }, 6, 0},
      {"auth 8", [&] { return BIP_Auth(8, nullptr, 0, nullptr, 0); }, 3, 0},
      {"auth 7", [&] { return BIP_Auth(7, nullptr, 0, nullptr, 0); }, 0, 0x63CB},
      {"get rsp 1 on 7", [&] { return BIP_GetResponse(7, 1, &get_rsp); }, 0, 0x63CC},
      {"get rsp 7 on 7", [&] { return BIP_GetResponse(7, 7, &get_rsp); }, 4, 0},  // the responder serves no parts
      {"get rsp 7 on 5", [&] { return BIP_GetResponse(5, 7, &get_rsp); }, 0, 0x634C},
      {"put rsp continue", [&] { return BIP_PutResponse(7, 135, nullptr); }, 0, 0x63CD},
      {"put rsp 128", [&] { return BIP_PutResponse(7, 128, &put_rsp); }, 0, 0x63CD},
      {"put rsp 136", [&] { return BIP_PutResponse(7, 136, &put_rsp); }, 4, 0},
  };
  for (const Row& r : rows) {
    g_posted.clear();
    EXPECT_EQ(r.run(), r.status) << r.call;
    EXPECT_EQ(g_posted.size(), r.event != 0 ? 1u : 0u) << r.call;
    if (!g_posted.empty()) EXPECT_EQ(g_posted[0], r.event) << r.call;
  }
}

// An operation outside what the connected service and the peer offer is refused before posting.
TEST_F(BipApi, AnOperationTheConnectionDoesNotOfferIsRefused) {
  bip_cl_cb(BIP_HANDLE_INITIATOR)->functions = 0x0000F;  // image push
  tBIP_GET_REQ get = {};
  EXPECT_EQ(BIP_GetRequest(4, BIP_OP_GET_CAPS, &get), 0);
  EXPECT_EQ(BIP_GetRequest(4, BIP_OP_GET_LIST, &get), 4);
  EXPECT_EQ(BIP_GetRequest(4, BIP_OP_GET_STATUS, &get), 4);
  EXPECT_EQ(g_posted.size(), 1u);
}

TEST(BipValidate, TheResponderChecksItsOffer) {
  struct Row {
    UINT16 features;
    UINT32 functions;
    UINT8 capabilities;
    const char* why;  // "" when it passes
  } rows[] = {
      {0x0001, 0x0000F, 0x01, ""},
      {0x0011, 0x001EF, 0x01, ""},                                    // push and pull
      {0x0010, 0x001C1, 0x01, "failed validating pull"},               // no GetImagesList
      {0x0003, 0x0000F, 0x01, "failed validating push"},               // two push features
      {0x0001, 0x00001, 0x01, "failed validating push"},               // no PutImage
      {0x0020, 0x10801, 0x04, ""},
      {0x0020, 0x00801, 0x04, "failed validating advanced image print"},
      {0x0040, 0x02001, 0x01, "failed validating automatic archive"},
      {0x0080, 0x041C0, 0x02, ""},
      {0x0080, 0x040C0, 0x02, "failed validating remote camera"},  // no GetLinkedThumbnail
      {0x0100, 0x00023, 0x08, "failed validating remote display"},
      {0x0001, 0x0002F, 0x01, "failed validating supported functions"},  // GetImagesList without pull
      {0x0201, 0x0000F, 0x01, "failed validating supported functions"},  // a feature above 0x1FF
      {0x0000, 0x00000, 0x00, "failed validating supported functions"},  // no service at all
      {0x0001, 0x0000F, 0x02, "failed validating capabilities"},         // capturing without the camera
      {0x0001, 0x0000F, 0x08, "failed validating capabilities"},         // displaying without the display
  };
  for (const Row& r : rows) {
    const char* why = nullptr;
    const BOOLEAN ok = bip_validate_responder(r.features, r.functions, r.capabilities, &why);
    EXPECT_EQ(ok, r.why[0] == '\0' ? TRUE : FALSE) << std::hex << r.features << "/" << r.functions;
    EXPECT_STREQ(why, r.why) << std::hex << r.features << "/" << r.functions;
  }
}

}  // namespace
