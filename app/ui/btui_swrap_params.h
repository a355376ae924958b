// The bounded reader of a script command's parameters, shared by the sample UI's script handlers.
#pragma once

#include <cstring>

#include "base/bt_types.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"

namespace btui {

// The parameters of a command message, read at offsets from the start of the message (the
// parameters begin at byte 8). A read past the length word or the buffer fails and marks the
// message short.
class Params {
 public:
  explicit Params(const BT_HDR* p_msg) : p_(reinterpret_cast<const UINT8*>(p_msg + 1)) {
    const UINT16 buf = GKI_get_buf_size(const_cast<BT_HDR*>(p_msg));
    const int room = buf > BT_HDR_SIZE ? buf - BT_HDR_SIZE : 0;
    size_ = p_msg->len < room ? p_msg->len : room;
  }
  // Whether bytes [offset, offset + n) of the message lie within the parameters.
  bool Has(int offset, int n) {
    if (offset - kHeader + n <= size_) return true;
    short_ = true;
    return false;
  }
  const UINT8* At(int offset) const { return p_ + offset - kHeader; }
  UINT8 U8(int offset) const { return *At(offset); }
  UINT16 U16(int offset) const { return static_cast<UINT16>(At(offset)[0] | At(offset)[1] << 8); }
  UINT32 U32(int offset) const {
    return static_cast<UINT32>(At(offset)[0] | At(offset)[1] << 8 | At(offset)[2] << 16 | At(offset)[3] << 24);
  }
  // A zero-terminated text starting at `offset`; null (and short) when no zero ends it in time.
  const char* Text(int offset) {
    if (!Has(offset, 1)) return nullptr;
    const void* p_end = std::memchr(At(offset), 0, static_cast<size_t>(size_ - (offset - kHeader)));
    if (p_end == nullptr) {
      short_ = true;
      return nullptr;
    }
    return reinterpret_cast<const char*>(At(offset));
  }
  // The text of a field of `field` bytes at `offset` into `p_out`: up to its zero, the parameters'
  // end, `field` - 1 or `size` - 1 bytes, whichever comes first (the field keeps room for its zero).
  // `*p_cut` tells whether the text went on past what was kept. FALSE (and short) when the field
  // starts beyond the parameters.
  bool CopyText(int offset, int field, char* p_out, size_t size, bool* p_cut = nullptr) {
    if (size == 0 || field <= 0 || !Has(offset, 1)) return false;
    int avail = size_ - (offset - kHeader);
    if (avail > field) avail = field;
    const size_t room = size - 1 < static_cast<size_t>(field - 1) ? size - 1 : static_cast<size_t>(field - 1);
    const UINT8* p = At(offset);
    const void* p_zero = std::memchr(p, 0, static_cast<size_t>(avail));
    const size_t len = p_zero != nullptr ? static_cast<size_t>(static_cast<const UINT8*>(p_zero) - p)
                                         : static_cast<size_t>(avail);
    const size_t take = len < room ? len : room;
    std::memcpy(p_out, p, take);
    p_out[take] = '\0';
    if (p_cut != nullptr) *p_cut = take < len || p_zero == nullptr;
    return true;
  }
  bool is_short() const { return short_; }

 private:
  static constexpr int kHeader = BT_HDR_SIZE;
  const UINT8* p_;
  int size_;
  bool short_ = false;
};

// A text field of command `cmd` into `out` (see Params::CopyText); a text cut to fit is logged
// under the handler's name `who`. FALSE when the field starts beyond the message.
template <size_t N>
bool CopyTextField(Params& p, const char* who, UINT16 cmd, int offset, int field, char (&out)[N]) {
  bool cut = false;
  if (!p.CopyText(offset, field, out, N, &cut)) return false;
  if (cut) APPL_TRACE_WARNING("%s: cmd %04x text at %d cut to its field", who, cmd, offset);
  return true;
}

}  // namespace btui
