// A connected AVRCP controller sends the AV source's target whatever it likes: pass-through,
// group-navigation, vendor-dependent and metadata commands and responses of any type, subunit and
// length, UNIT and SUBUNIT INFO, browsing PDUs; the channel opens, closes and times out under any
// handle (blocks beyond the eight too), the peer's record search ends, and the application sends
// its own commands and metadata answers; pass-through and metadata commands also reach the AV
// source application's target, which answers them, browsing a small tree of folders and items made
// at start-up and playing its items on the peer's audio entry (PlayItem, AddToNowPlaying). AVRCP
// below is scripted and keeps nothing. The input: one
// byte for the local features, then chunks {kind, arg, length, bytes}. At the end the module is
// disabled: every GKI buffer must be back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_rc.h"
#include "bta/av/bta_av_int.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "main/layers.h"
#include "tests/fuzz/avrc_fuzz_peer.h"
#include "tests/fuzz/fuzz_stack.h"

namespace {

using avrcfuzz::Deliver;
using avrcfuzz::Drain;
using avrcfuzz::kPeer;
using avrcfuzz::Touch;
constexpr UINT8 kAvrcHandles = BTA_AV_NUM_RCB + 2;  // two beyond the blocks reach the edges

std::string g_root;  // the program folder with the tree

// test_files/av of the program folder: player settings, an item's metadata, folders 00, 02 and
// 05 with an item in the now-playing list and in 05, items at the root and a file that is no item.
void MakeTree() {
  char name[] = "/tmp/fuzz_bta_av_rc_XXXXXX";
  if (mkdtemp(name) == nullptr) std::abort();
  g_root = name;
  const std::string av = g_root + "/test_files/av";
  const auto write = [&](const std::string& file, const char* text) {
    std::filesystem::create_directories(std::filesystem::path(av + "/" + file).parent_path());
    std::ofstream(av + "/" + file, std::ios::binary) << text;
  };
  write("metadata.dat",
        "PAS_MAX_ATTRIB_NUM=2\nPAS_EQUALIZER_ID=1\nPAS_EQUALIZER_NAME=<Equalizer>\nPAS_EQUALIZER_1=<off>\n"
        "PAS_EQUALIZER_2=<on>\nPAS_EQUALIZER_CUR_SEL=1\nPAS_REPEAT_ID=2\nPAS_REPEAT_NAME=<Repeat>\n"
        "PAS_REPEAT_1=<off>\nPAS_REPEAT_2=<single>\nPAS_REPEAT_CUR_SEL=1\n");
  write("song20.md", "MEDIA_TITLE=<Deep>\nMEDIA_ARTIST=<Band>\nMEDIA_PLAYING_TIME=<180000>\n");
  std::filesystem::create_directories(av + "/00play_lists");
  write("05rock/y00000020.txt", "x.mp3\r\nsong20.dat\r\n");
  write("05rock/06jazz/z00000030.txt", "z.mp3\nsong20.dat\n");
  write("02now_playing/n00000001.txt", "a.mp3\nsong20.dat\n");
  write("x00000010.txt", "song10.mp3\r\nsong20.dat\r\n");
  write("x00000011.txt", "song11.mp3\r\nmissing.dat\r\n");
  write("song1.txt", "no item\n");
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
  });
}

// The application reads every byte it is given.
void OnAv(tBTA_AV_EVT event, tBTA_AV* p) {
  switch (event) {
    case BTA_AV_REMOTE_CMD_EVT:
      Touch(p->remote_cmd.p_data, p->remote_cmd.len);
      btapp_rc_pass_cmd(&p->remote_cmd);
      break;
    case BTA_AV_VENDOR_CMD_EVT:
    case BTA_AV_VENDOR_RSP_EVT: Touch(p->vendor_cmd.p_data, p->vendor_cmd.len); break;
    case BTA_AV_META_MSG_EVT:
      Touch(p->meta_msg.p_data, p->meta_msg.len);
      btapp_rc_handler(event, &p->meta_msg);
      break;
    default: break;
  }
}

// The iteration runs in the fuzz task (FuzzInTask), so that what the module posts lands in a
// mailbox it can take it from.
void RunIteration(const uint8_t* data, size_t size) {
  if (size == 0) return;
  bta_sys_init();
  bta_sys_set_trace_level(0);
  const UINT32 before = avrcfuzz::BuffersInUse();
  avrcfuzz::Install(kAvrcHandles);
  // Target and controller always; vendor, metadata and browsing as the first byte says.
  const tBTA_AV_FEAT features = static_cast<tBTA_AV_FEAT>(BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT |
                                                          (data[0] & (BTA_AV_FEAT_VENDOR | BTA_AV_FEAT_BROWSE |
                                                                      BTA_AV_FEAT_METADATA)));
  // The target's features: metadata, and with the first byte's top bit advanced control and
  // browsing too.
  btui_cfg.av_features = (data[0] & 0x80) ? 0x0251 : 0x0041;
  std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", g_root.c_str());
  std::memset(&btapp_rc_cb, 0, sizeof btapp_rc_cb);
  std::memset(&btui_av_cb, 0, sizeof btui_av_cb);
  btapp_rc_init();
  BTA_AvEnable(0, features, OnAv);
  Drain();
  const UINT8 acp = bta_av_rc_create(&bta_av_cb, AVRC_CONN_ACP, 0, BTA_AV_RC_ONLY_LIDX);
  bta_av_rc_ctrl_cback(acp, AVRC_OPEN_IND_EVT, 0, const_cast<UINT8*>(kPeer));
  Drain();
  // The peer's audio entry with its AVRCP link, so that a played item goes to its stream; the
  // first byte's bit 0 says whether that stream is open.
  btui_av_cb.num_audio = 1;
  tBTUI_AV_AUDIO_ENT& ent = btui_av_cb.audio[0];
  ent.av_handle = 0x41;
  ent.in_use = 1;
  ent.rc_open = 1;
  ent.rc_handle = acp;
  std::memcpy(ent.bd_addr, kPeer, BD_ADDR_LEN);
  btapp_rc_reset_ent(&ent);
  if (data[0] & 0x01) btui_av_cb.audio_open_mask = 1u << 1;

  size_t pos = 1;
  while (pos + 3 <= size) {
    const uint8_t kind = data[pos];
    const uint8_t arg = data[pos + 1];
    size_t len = data[pos + 2];
    pos += 3;
    if (len > size - pos) len = size - pos;
    const uint8_t* bytes = data + pos;
    pos += len;
    // Mostly the open channel; now and then another handle, a block beyond the eight included.
    const UINT8 handle = (kind & 0x80) ? static_cast<UINT8>((kind >> 4) & 0x07) % kAvrcHandles : acp;
    const UINT8 label = arg >> 4;
    switch (kind % 9) {
      case 0: Deliver(bta_av_rc_msg_cback, handle, label, AVRC_OP_PASS_THRU, arg, bytes, len); break;
      case 1:
      case 2: Deliver(bta_av_rc_msg_cback, handle, label, AVRC_OP_VENDOR, arg, bytes, len); break;
      case 3: Deliver(bta_av_rc_msg_cback, handle, label, AVRC_OP_BROWSE, arg, bytes, len); break;
      case 4:
        Deliver(bta_av_rc_msg_cback, handle, label, (arg & 1) ? AVRC_OP_UNIT_INFO : AVRC_OP_SUB_INFO, arg, bytes, len);
        break;
      case 5: {
        static const UINT8 kEvents[] = {AVRC_OPEN_IND_EVT, AVRC_CLOSE_IND_EVT, AVRC_CMD_TIMEOUT_EVT,
                                        AVRC_BROWSE_OPEN_IND_EVT};
        bta_av_rc_ctrl_cback(handle, kEvents[arg & 3], label, const_cast<UINT8*>(kPeer));
        break;
      }
      case 6:
        avrcfuzz::EndSearch(arg & 1);
        break;
      case 7:
        switch (arg & 3) {
          case 0: BTA_AvRemoteCmd(handle, label, len > 0 ? bytes[0] : AVRC_ID_PLAY, arg >> 7); break;
          case 1: BTA_AvVendorCmd(handle, label, arg >> 4, bytes, static_cast<UINT16>(len), 0); break;
          case 2: BTA_AvVendorRsp(handle, label, arg >> 4, bytes, static_cast<UINT16>(len), 0x001958); break;
          default: BTA_AvCloseRc(handle); break;
        }
        break;
      default: {
        BT_HDR* p_pkt = avrcfuzz::Packet(bytes, len, AVRC_META_CMD_OFFSET);
        if (p_pkt == nullptr) break;
        p_pkt->event = AVRC_OP_VENDOR;
        if (arg & 1) BTA_AvMetaRsp(handle, label, AVRC_RSP_IMPL_STBL, p_pkt);
        else BTA_AvMetaCmd(handle, label, AVRC_CMD_STATUS, p_pkt);
        break;
      }
    }
    Drain();
  }

  // The end: a search still running ends, the module is disabled.
  avrcfuzz::EndSearch(TRUE);
  Drain();
  // As the disable message reaches the module (the API call takes the module's registration
  // away before it posts, and the system manager hands nothing to an unregistered module).
  auto* p_disable = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR)));
  if (p_disable != nullptr) {
    *p_disable = BT_HDR{BTA_AV_API_DISABLE_EVT, 0, 0, 0};
    bta_av_hdl_event(p_disable);
    GKI_freebuf(p_disable);
  }
  Drain();
  std::memset(&bta_av_cb, 0, sizeof(bta_av_cb));
  if (avrcfuzz::BuffersInUse() != before) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  corvane_reset_layers();
  corvane_install_layers();
  MakeTree();
  FuzzInTask::Start(RunIteration);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInTask::Run(data, size);
  return 0;
}
