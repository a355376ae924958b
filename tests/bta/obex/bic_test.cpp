// The imaging client in one stack: XML results collected across responses and reported once, and
// the image format check. The initiator's events are fed through its callback as the imaging layer
// would give them; the user's connection is set up in the control block (no wire is needed here).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bta/obex/bta_bic_int.h"
#include "tests/support/bta_fixture.h"

namespace {

using btatest::BtaFixture;
using btatest::EventLog;
using btatest::TraceRecorder;

tBIP_IMAGE_FORMAT Fmt(const char* enc, UINT16 w1, UINT16 h1, UINT16 w2 = 0, UINT16 h2 = 0) {
  tBIP_IMAGE_FORMAT f = {};
  std::snprintf(f.encoding, sizeof f.encoding, "%s", enc);
  f.pixel = {w1, h1, w2, h2};
  return f;
}

// What the user saw of event 10: the variants' widths in order.
void UserCback(tBTA_BIC_EVT event, tBTA_BIC* p_data) {
  std::string s = std::to_string(event);
  if (event == BTA_BIC_CAPS_EVT) s += ":" + std::to_string(p_data->get.rsp_code);
  if (event == BTA_BIC_PROPS_EVT) {
    const tBIP_IMAGE_PROPS* p = p_data->get.p_props;
    s += ":" + std::to_string(p_data->get.rsp_code);
    if (p != nullptr) {
      s += ":" + std::string(p->handle) + ":" + p->native.encoding;
      for (UINT8 i = 0; i < p->num_variants; ++i) s += "," + std::to_string(p->p_variants[i].pixel.w1);
    }
    BTA_BicFreeXmlData(event, p_data);
  }
  EventLog::Add(s);
}

class BicTest : public BtaFixture {
 protected:
  // User 0 is connected for image push with a GetImageProperties outstanding.
  void ConnectWithPropsPending() {
    InBtu([] {
      BTA_BicInit();
      tBTA_BIC_CB& cb = bta_bic_cb;
      cb.users[0] = {UserCback, 1, TRUE};
      cb.p_active = &cb.users[0];
      cb.state = BTA_BIC_CONNECTED_ST;
      cb.service = BIP_SVC_IMAGE_PUSH;
      cb.b_op = BIP_OP_GET_PROPS;
      cb.evt_code = BTA_BIC_PROPS_EVT;
      cb.p_evt_data = static_cast<tBTA_BIC_GET*>(std::calloc(1, sizeof(tBTA_BIC_GET)));
    });
    OnApp([] {
      static const tBTA_SYS_REG kReg = {bta_bic_hdl_event, nullptr};
      GKI_lock();
      bta_sys_set_registration(BTA_ID_BIC, &kReg);
      GKI_unlock();
    });
  }
  // One response's event: the initiator's object holds every variant read so far.
  void Part(const std::vector<tBIP_IMAGE_FORMAT>& so_far, bool final, UINT8 code = 0x20) {
    InBtu([&] {
      tBIP_XML_OBJ obj = {};
      obj.kind = BIP_XML_IMG_PROPS;
      std::snprintf(obj.props.handle, sizeof obj.props.handle, "1000005");
      obj.props.native = Fmt("JPEG", 1280, 960);
      obj.props.num_variants = static_cast<UINT8>(so_far.size());
      obj.props.p_variants = const_cast<tBIP_IMAGE_FORMAT*>(so_far.data());
      tBIP_GET_RESULT r = {};
      r.b_op = BIP_OP_GET_PROPS;
      r.rsp_code = final ? code : 0x90;
      r.final = final;
      r.p_obj = &obj;
      bta_bic_ip_cback(bip_op_event(BIP_HANDLE_INITIATOR, BIP_OP_GET_PROPS), &r, final);
    });
  }
};

// A properties object that spans three responses reaches the user once, after the last, with the
// variants of every response appended in order and nothing repeated. A request of the user's while
// it runs is refused at once (event 8 with 0x50) and leaves it alone. A part with no record to
// merge into (no request outstanding) is refused with its trace and reaches no user.
TEST_F(BicTest, PropertiesOverThreeResponsesReachTheUserOnce) {
  ConnectWithPropsPending();
  std::vector<tBIP_IMAGE_FORMAT> v;
  for (UINT16 w : {101, 102, 103}) v.push_back(Fmt("JPEG", w, 50));
  Part(v, false);
  for (UINT16 w : {104, 105}) v.push_back(Fmt("JPEG", w, 50));
  Part(v, false);
  EXPECT_TRUE(EventLog::Take().empty());
  auto* p_req = reinterpret_cast<tBTA_BIC_API_REQ*>(NewMsg(BTA_BIC_API_REQ_EVT, sizeof(tBTA_BIC_API_REQ)));
  p_req->handle = 0;
  p_req->b_op = BIP_OP_GET_CAPS;
  Post(&p_req->hdr);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"8:80"}));
  v.push_back(Fmt("JPEG", 106, 50));
  Part(v, true);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"10:32:1000005:JPEG,101,102,103,104,105,106"}));

  TraceRecorder::Clear();
  Part(v, false);
  EXPECT_TRUE(EventLog::Take().empty());
  EXPECT_EQ(TraceRecorder::Count("bta_bic_save_evt_data p_cb->p_evt_data is NULL"), 1);
}

// An object whose GET fails after some parts reaches the user as the failure alone: no record.
TEST_F(BicTest, AFailedPropertiesGetHandsOverNoRecord) {
  ConnectWithPropsPending();
  std::vector<tBIP_IMAGE_FORMAT> v = {Fmt("JPEG", 101, 50)};
  Part(v, false);
  Part(v, true, 0x40);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"10:64"}));
}

// Whether the responder takes an image: by encoding and pixel against the preferred format (when
// present) and each image format. All-zero pixels take any size; a fixed pixel takes only its own
// size; a range takes sizes inside it, bounds included, and never an image without a size.
TEST(BicFormatCheck, EncodingAndPixelAgainstEachFormat) {
  tBIP_IMAGE_FORMAT formats[] = {Fmt("JPEG", 640, 480), Fmt("GIF", 0, 0), Fmt("PNG", 100, 100, 800, 600)};
  tBIP_IMAGING_CAPS caps = {};
  caps.num_img_formats = 3;
  caps.p_img_formats = formats;
  tBIP_IMAGING_CAPS preferred_only = {};
  preferred_only.elem_flags = BIP_CAPS_PREF_FORMAT;
  preferred_only.preferred = Fmt("JPEG", 320, 240);
  tBIP_IMAGING_CAPS preferred_not_given = preferred_only;
  preferred_not_given.elem_flags = 0;
  const tBIP_IMAGE_FORMAT jpeg_vga = Fmt("JPEG", 640, 480);
  struct Row {
    const char* name;
    const tBIP_IMAGING_CAPS* caps;
    tBIP_IMAGE_FORMAT image;
    bool no_image;
    BOOLEAN expected;
  } rows[] = {
      {"no capabilities", nullptr, jpeg_vga, false, TRUE},
      {"no image", &caps, jpeg_vga, true, FALSE},
      {"fixed pixel, same size", &caps, jpeg_vga, false, TRUE},
      {"fixed pixel, other size", &caps, Fmt("JPEG", 641, 480), false, FALSE},
      {"other encoding", &caps, Fmt("BMP", 640, 480), false, FALSE},
      {"any size", &caps, Fmt("GIF", 4000, 3000), false, TRUE},
      {"range, inside", &caps, Fmt("PNG", 400, 300), false, TRUE},
      {"range, lower bound", &caps, Fmt("PNG", 100, 100), false, TRUE},
      {"range, upper bound", &caps, Fmt("PNG", 800, 600), false, TRUE},
      {"range, below", &caps, Fmt("PNG", 99, 300), false, FALSE},
      {"range, above", &caps, Fmt("PNG", 400, 601), false, FALSE},
      {"range, no size", &caps, Fmt("PNG", 0, 0), false, FALSE},
      {"preferred format", &preferred_only, Fmt("JPEG", 320, 240), false, TRUE},
      {"preferred format not flagged", &preferred_not_given, Fmt("JPEG", 320, 240), false, FALSE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(BTA_BicCheckImageFormat(r.caps, r.no_image ? nullptr : &r.image), r.expected);
  }
}

}  // namespace
