// The text writer of the imaging and printing objects: whole pieces or nothing, never past the
// cursor's end.
#include <cstring>

#include "xml/xml_api.h"

namespace {

// Builds one piece in a local buffer and copies it only when all of it fits.
class Piece {
 public:
  void Put(const char* p) {
    if (p != nullptr) PutN(p, std::strlen(p));
  }
  // Once a part does not fit, too_long_ stays set. Shorter parts may still be added afterwards,
  // but CopyTo then refuses the whole piece.
  void PutN(const char* p, size_t n) {
    if (len_ + n > sizeof(text_)) {
      too_long_ = true;
      return;
    }
    std::memcpy(text_ + len_, p, n);
    len_ += n;
  }
  // Needs a non-null string. One character can grow to six bytes, so the length of the source does
  // not tell whether the piece fits.
  void PutEscaped(const char* p) {
    for (; *p != 0; ++p) {
      switch (*p) {
        case '&': Put("&amp;"); break;
        case '<': Put("&lt;"); break;
        case '>': Put("&gt;"); break;
        case '"': Put("&quot;"); break;
        case '\'': Put("&apos;"); break;
        default: PutN(p, 1); break;
      }
    }
  }
  UINT8 CopyTo(tXML_BUF* p_buf) const {
    // The cursor is compared with the end before the subtraction is cast: a negative difference
    // would turn into a huge size and pass as room.
    if (too_long_ || p_buf->p_cur == nullptr || p_buf->p_cur > p_buf->p_end ||
        static_cast<size_t>(p_buf->p_end - p_buf->p_cur) < len_) {
      p_buf->overflow = TRUE;
      return 1;
    }
    std::memcpy(p_buf->p_cur, text_, len_);
    p_buf->p_cur += len_;
    return 0;
  }

 private:
  // Limits a piece to 1600 bytes even when the packet has more room.
  char text_[1600];
  size_t len_ = 0;
  bool too_long_ = false;
};

}  // namespace

UINT8 xml_buf_add_tag(tXML_BUF* p_buf, const char* p_prefix, const char* p_name, BOOLEAN open,
                      BOOLEAN keep_open) {
  if (p_buf == nullptr || p_name == nullptr) return 1;
  Piece piece;
  piece.Put(open ? "<" : "</");
  if (p_prefix != nullptr) {
    piece.Put(p_prefix);
    piece.Put(":");
  }
  piece.Put(p_name);
  // With keep_open, "<p:name" is left unfinished for xml_buf_add_attr to continue and close.
  if (!keep_open) piece.Put(open ? ">" : ">\n");
  return piece.CopyTo(p_buf);
}

UINT8 xml_buf_add_attr(tXML_BUF* p_buf, const char* p_prefix, const char* p_name, const char* p_value,
                       UINT8 end) {
  if (p_buf == nullptr) return 1;
  Piece piece;
  if (p_name == nullptr || p_value == nullptr) {
    // Returns 1 without setting overflow, so a result of 1 alone does not mean that the room ran
    // out.
    if (end != XML_ATTR_EMPTY) return 1;
    piece.Put("/>\n");
    return piece.CopyTo(p_buf);
  }
  piece.Put(" ");
  if (p_prefix != nullptr) {
    piece.Put(p_prefix);
    piece.Put(":");
  }
  piece.Put(p_name);
  piece.Put("=\"");
  piece.PutEscaped(p_value);
  switch (end) {
    case XML_ATTR_CONT: piece.Put("\""); break;
    case XML_ATTR_CLOSE: piece.Put("\">\n"); break;
    case XML_ATTR_EMPTY: piece.Put("\"/>\n"); break;
    default: break;
  }
  return piece.CopyTo(p_buf);
}

UINT8 xml_buf_add_text(tXML_BUF* p_buf, const char* p_text) {
  if (p_buf == nullptr || p_text == nullptr) return 1;
  Piece piece;
  // Copied without escaping, unlike attribute values, so markup characters in the text reach the
  // packet unchanged.
  piece.Put(p_text);
  return piece.CopyTo(p_buf);
}
