// Arbitrary text through the imaging XML reader, cut into blocks of arbitrary sizes with a small
// entry limit; whatever it read is then written again by the builders into small rooms, part by
// part. A second mode fills the builders' records with arbitrary bytes (texts without terminators)
// and builds every object from them.
//
// Input: mode byte (bit 0: records from raw bytes), entry limit byte, block-size seed byte, then
// the text or the record bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gki/gki.h"
#include "stack/bip/bip_api.h"

namespace {

struct Blocks {
  uint32_t state;
  size_t Next() {
    state = state * 1103515245u + 12345u;
    const uint32_t r = state >> 16;
    return (r & 3) == 0 ? 1 + r % 700 : 1 + r % 24;
  }
};

// Builds one continued object into rooms of `room` bytes until it is done or fails.
template <typename F>
void BuildAll(F build, size_t room) {
  std::vector<UINT8> body(room);
  tBIP_BLD_CONT cont = {};
  for (int parts = 0; parts < 10000; ++parts) {
    tXML_BUF cur = {body.data(), body.data() + body.size(), FALSE};
    const UINT8 st = build(&cur, &cont);
    if (cur.p_cur < body.data() || cur.p_cur > body.data() + body.size()) std::abort();
    if (st != BIP_BLD_CONTINUE) return;
  }
  std::abort();  // a continued object must end
}

void BuildEverything(const tBIP_XML_OBJ& obj, size_t room) {
  BuildAll([&](tXML_BUF* b, tBIP_BLD_CONT* c) { return bip_bld_img_caps(&obj.caps, b, c); }, room);
  BuildAll([&](tXML_BUF* b, tBIP_BLD_CONT* c) { return bip_bld_img_list(&obj.list, b, c); }, room);
  BuildAll([&](tXML_BUF* b, tBIP_BLD_CONT* c) { return bip_bld_img_props(&obj.props, b, c); }, room);
  std::vector<UINT8> hdr(room);
  tXML_BUF cur = {hdr.data(), hdr.data() + hdr.size(), FALSE};
  bip_bld_image_desc(&obj.image_desc, BIP_FMT_OPT_GET_IMAGE, &cur);
  bip_bld_image_desc(&obj.image_desc, BIP_FMT_OPT_PUT_IMAGE, &cur);
  bip_bld_handles_desc(&obj.filter, &cur);
  bip_bld_attach_desc(&obj.attach_desc, &cur);
  if (cur.p_cur > hdr.data() + hdr.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    GKI_init();
    GKI_unlock();
    started = true;
  }
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const UINT16 max_entries = data[1];
  Blocks blocks = {data[2]};
  data += 3;
  size -= 3;
  const size_t room = 60 + data[-1] * 4;

  if (mode & 1) {
    // Records straight from the bytes: every text may lack its terminator; tables stay out.
    tBIP_XML_OBJ obj;
    std::memset(&obj, 0, sizeof(obj));
    std::memcpy(&obj, data, size < sizeof(obj) ? size : sizeof(obj));
    obj.caps.p_img_formats = nullptr;
    obj.caps.p_attach_formats = nullptr;
    obj.list.p_entries = nullptr;
    obj.props.p_variants = nullptr;
    obj.props.p_attachments = nullptr;
    BuildEverything(obj, room);
    return 0;
  }

  std::vector<UINT8> text(data, data + size);
  static tBIP_XP_STATE st;
  tBIP_XML_OBJ obj;
  bip_xp_init(&st, &obj, max_entries);
  UINT8 result = BIP_XP_MORE;
  for (size_t at = 0; at < text.size() && result == BIP_XP_MORE;) {
    size_t n = blocks.Next();
    if (n > text.size() - at) n = text.size() - at;
    result = bip_xp_parse(&st, text.data() + at, static_cast<UINT16>(n));
    at += n;
  }
  if (obj.list.num_entries > max_entries || obj.caps.num_img_formats > max_entries ||
      obj.props.num_attachments > max_entries) {
    std::abort();
  }
  BuildEverything(obj, room);
  bip_xml_free(&obj);
  return 0;
}
