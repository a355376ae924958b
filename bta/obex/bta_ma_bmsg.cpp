// The bMessage text: the writer and the reader. The reader takes the text one byte at a time from
// a stream (memory or file) into 100-byte work buffers, and never recurses deeper than the
// envelopes may nest.
#include <cstring>

#include "bta/obex/bta_ma_api.h"
#include "bta/obex/bta_ma_co.h"
#include "bta/sys/bta_sys.h"

namespace {

// ----- Writer ---------------------------------------------------------------------------------------

// Every line but the first begins with CR LF; the object ends with one.
class LineWriter {
 public:
  explicit LineWriter(tBTA_MA_STREAM* p_stream) : p_stream_(p_stream) {}

  // The break goes before the line rather than after it, so a caller may keep adding to the
  // current line with bta_ma_stream_str, as Value and WriteProp do. Write results are ignored here
  // because the stream keeps its failed status, which BTA_MaBuildMapBmsgObj checks once at the
  // end.
  void Line(const char* p_head, const char* p_tail = nullptr) {
    if (!first_) bta_ma_stream_str(p_stream_, "\r\n");
    first_ = false;
    bta_ma_stream_str(p_stream_, p_head);
    if (p_tail != nullptr) bta_ma_stream_str(p_stream_, p_tail);
  }
  void Value(const char* p_head, UINT32 value) {
    Line(p_head);
    bta_ma_stream_value(p_stream_, value);
  }
  tBTA_MA_STREAM* stream() const { return p_stream_; }
  // Marks the stream itself as failed, so later writes add nothing and BTA_MaBuildMapBmsgObj
  // reports the failure.
  void Fail() { p_stream_->status = BTA_MA_STATUS_FAIL; }

 private:
  // Borrowed from the caller; the writer neither closes nor frees it.
  tBTA_MA_STREAM* p_stream_;
  bool first_ = true;
};

// The order must follow the tBTA_MA_VCARD_PROPERTY codes: the writer indexes this table with them,
// and Reader::Vcard turns a matching index back into the code.
constexpr const char* kPropNames[BTA_MA_VCARD_PROP_MAX] = {"N", "FN", "TEL", "EMAIL"};

// A null p_prop writes the bare name, such as "N:". With the parameter "CELL" and the value "123",
// TEL becomes "TEL;CELL:123". Parameter and value are written as they stand, without escaping.
void WriteProp(LineWriter* w, const char* p_name, const tBTA_MA_VCARD_PROP* p_prop) {
  w->Line(p_name);
  if (p_prop != nullptr && p_prop->p_param != nullptr) {
    bta_ma_stream_str(w->stream(), ";");
    bta_ma_stream_str(w->stream(), p_prop->p_param);
  }
  bta_ma_stream_str(w->stream(), ":");
  if (p_prop != nullptr && p_prop->p_value != nullptr) bta_ma_stream_str(w->stream(), p_prop->p_value);
}

void WriteVcards(LineWriter* w, const tBTA_MA_BMSG_VCARD* p_vcard) {
  for (; p_vcard != nullptr; p_vcard = p_vcard->p_next) {
    const bool v30 = p_vcard->version != BTA_MA_VCARD_VERSION_21;
    w->Line("BEGIN:VCARD");
    w->Line("VERSION:", v30 ? "3.0" : "2.1");
    for (UINT8 i = 0; i < BTA_MA_VCARD_PROP_MAX; ++i) {
      // N always; FN too in a 3.0 card: written bare when the card has none.
      const bool mandatory = i == BTA_MA_VCARD_PROP_N || (v30 && i == BTA_MA_VCARD_PROP_FN);
      const tBTA_MA_VCARD_PROP* p_prop = p_vcard->p_prop[i];
      if (p_prop == nullptr && mandatory) WriteProp(w, kPropNames[i], nullptr);
      for (; p_prop != nullptr; p_prop = p_prop->p_next) {
        const bool has_value = p_prop->p_value != nullptr && p_prop->p_value[0] != 0;
        // An optional property without a value is dropped, while a mandatory one is written even
        // when empty.
        if (has_value || mandatory) WriteProp(w, kPropNames[i], p_prop);
      }
    }
    w->Line("END:VCARD");
  }
}

void WriteBody(LineWriter* w, const tBTA_MA_BMSG_BODY* p_body) {
  w->Line("BEGIN:BBODY");
  if (p_body->part_id != 0) w->Value("PARTID:", p_body->part_id);
  // ENCODING is written for the native charset alone. A body whose charset is neither native nor
  // UTF-8 gets no ENCODING and no CHARSET line.
  if (p_body->charset == BTA_MA_CHARSET_NATIVE) {
    const char* p_enc = bta_ma_encoding_to_string(p_body->encoding);
    w->Line("ENCODING:", p_enc != nullptr ? p_enc : "");
    w->Line("CHARSET:native");
  } else if (p_body->charset == BTA_MA_CHARSET_UTF_8) {
    w->Line("CHARSET:UTF-8");
  }
  if (p_body->language != BTA_MA_BMSG_LANG_UNSPECIFIED) {
    const char* p_lang = bta_ma_language_to_string(p_body->language);
    w->Line("LANGUAGE:", p_lang != nullptr ? p_lang : "");
  }
  // LENGTH comes before the text, so it is computed from the model and must agree with what the
  // loop below writes. Per part that is "BEGIN:MSG" and its break (11 bytes), the text, then a
  // break, "END:MSG" and its break (11 more): "Hello" gives 22 + 5 = 27.
  w->Value("LENGTH:", bta_ma_get_body_length(p_body));
  for (const tBTA_MA_BMSG_CONTENT* p_content = p_body->p_content; p_content != nullptr;
       p_content = p_content->p_next) {
    // The line break after "BEGIN:MSG" is there even for an empty text: it is counted in LENGTH.
    w->Line("BEGIN:MSG");
    // An empty line writes just the CR LF, which puts the text on a line of its own. The break
    // after the text comes from the Line call for "END:MSG".
    w->Line("");
    for (const tBTA_MA_BMSG_MESSAGE* p_msg = p_content->p_message; p_msg != nullptr; p_msg = p_msg->p_next) {
      if (p_msg->p_text != nullptr) bta_ma_stream_str(w->stream(), p_msg->p_text);
    }
    w->Line("END:MSG");
  }
  w->Line("END:BBODY");
}

// Walks down the nesting in a loop and closes the envelopes afterwards, so depth must equal the
// number of BENV lines opened: three nested envelopes give three BEGIN lines, then three END
// lines. An envelope with a body ends the descent, and its p_next_env is then not written.
void WriteEnvelopes(LineWriter* w, const tBTA_MA_BMSG_ENVELOPE* p_env) {
  UINT8 depth = 0;
  for (; p_env != nullptr; p_env = p_env->p_body != nullptr ? nullptr : p_env->p_next_env) {
    // Tested before the BEGIN line is written, so a fourth envelope leaves no trace of its own.
    // The END lines are skipped too, as the failed stream would not take them.
    if (++depth > BTA_MA_BMSG_MAX_ENV_DEPTH) {
      APPL_TRACE_ERROR("BTA_MaBuildMapBmsgObj: envelopes nested deeper than %d", BTA_MA_BMSG_MAX_ENV_DEPTH);
      w->Fail();
      return;
    }
    w->Line("BEGIN:BENV");
    WriteVcards(w, p_env->p_recip);
    if (p_env->p_body != nullptr) WriteBody(w, p_env->p_body);
  }
  for (; depth > 0; --depth) w->Line("END:BENV");
}

// ----- Reader ---------------------------------------------------------------------------------------

constexpr UINT16 kWorkSize = 100;  // tag, value and message-text work buffers

// A recursive-descent reader with one method per block. Each is entered after its BEGIN line has
// been consumed and returns true once its END line is consumed too, so the caller goes on at the
// next line. All levels share tag_ and value_, so their contents must be used before the next Tag
// or Value call.
class Reader {
 public:
  Reader(tBTA_MA_STREAM* p_stream, tBTA_MA_BMSG* p_bmsg) : p_stream_(p_stream), p_bmsg_(p_bmsg) {}

  tBTA_MA_STATUS Parse();

 private:
  bool Byte(UINT8* p_c) {
    // One byte per read keeps the file position exactly at the parse position; a read error and
    // the end of the file both count as the end.
    if (p_stream_->type == BTA_MA_STREAM_TYPE_FILE) return bta_ma_co_read(p_stream_->fd, p_c, 1) == 1;
    if (p_stream_->p_next == nullptr || p_stream_->p_next >= p_stream_->p_buffer + p_stream_->size) return false;
    *p_c = *p_stream_->p_next++;
    return true;
  }

  // The name before ":" into tag_; its length, 0 when there is none (CR, end of stream, too long).
  UINT16 Tag() {
    UINT16 n = 0;
    tag_[0] = 0;
    UINT8 c;
    while (Byte(&c)) {
      if (n == 0 && (c == ' ' || c == '\t')) continue;
      // An empty line therefore gives no tag, which ends the calling block's loop and makes the
      // parse fail.
      if (c == '\r') return 0;
      if (c == ':') {
        tag_[n] = 0;
        return n;
      }
      // The last byte is kept for the terminator, so a name may have up to 99 characters.
      if (n == kWorkSize - 1) return 0;
      tag_[n++] = static_cast<char>(c);
    }
    return 0;
  }

  // The rest of the line into value_, its CR LF dropped. FALSE at the end of the stream or for a
  // line longer than the buffer.
  bool Value() {
    UINT16 n = 0;
    value_[0] = 0;
    UINT8 c;
    while (Byte(&c)) {
      if (c == '\r') {
        value_[n] = 0;
        // Consumes the LF as well, so that the next Tag starts on the new line. A stream that ends
        // right after the CR gives false. An empty value is valid and leaves "" in value_.
        return Byte(&c);
      }
      if (n == kWorkSize - 1) {
        APPL_TRACE_ERROR("bta_ma_parse_map_bmsg_obj - line longer than %d", kWorkSize - 1);
        return false;
      }
      value_[n++] = static_cast<char>(c);
    }
    return false;
  }

  // A property this reader does not keep: its line is passed over whole.
  bool SkipLine() {
    // Nothing is stored, so the line may be longer than the work buffers. Tag has already consumed
    // the name and its colon.
    UINT8 c;
    while (Byte(&c))
      if (c == '\n') return true;
    return false;
  }

  bool TagIs(const char* p) const { return std::strcmp(tag_, p) == 0; }
  bool ValueIs(const char* p) const { return std::strcmp(value_, p) == 0; }

  bool Envelope(tBTA_MA_BMSG_ENVELOPE* p_env, UINT8 depth);
  bool Body(tBTA_MA_BMSG_BODY* p_body);
  bool Vcard(tBTA_MA_BMSG_VCARD* p_vcard);
  bool Content(tBTA_MA_BMSG_CONTENT* p_content);

  tBTA_MA_STREAM* p_stream_;
  tBTA_MA_BMSG* p_bmsg_;
  char tag_[kWorkSize];
  char value_[kWorkSize];
};

tBTA_MA_STATUS Reader::Parse() {
  // The tests must run in this order, since each Tag or Value call moves the stream on. A text
  // that does not open with BEGIN:BMSG is refused before the bMessage is touched.
  if (Tag() == 0 || !TagIs("BEGIN") || !Value() || !ValueIs("BMSG")) return BTA_MA_STATUS_FAIL;
  // Leaving this loop means that no further tag could be read, which is a failure: success comes
  // from the END branch alone.
  while (Tag() != 0) {
    if (TagIs("VERSION")) {
      if (!Value() || !ValueIs("1.0")) return BTA_MA_STATUS_FAIL;
    } else if (TagIs("STATUS")) {
      if (!Value()) return BTA_MA_STATUS_FAIL;
      // Anything other than exactly "READ" counts as unread.
      BTA_MaBmsgSetReadSts(p_bmsg_, ValueIs("READ") ? 1 : 0);
    } else if (TagIs("TYPE")) {
      if (!Value()) return BTA_MA_STATUS_FAIL;
      tBTA_MA_MSG_TYPE type;
      // A type name that is not known leaves the message type as it was, and reading goes on.
      if (bta_ma_str_to_msg_typ(value_, &type)) BTA_MaBmsgSetMsgType(p_bmsg_, type);
    } else if (TagIs("FOLDER")) {
      if (!Value()) return BTA_MA_STATUS_FAIL;
      BTA_MaBmsgSetFolder(p_bmsg_, value_);
    } else if (TagIs("BEGIN")) {
      if (!Value()) return BTA_MA_STATUS_FAIL;
      if (ValueIs("VCARD")) {
        // A card at this level is the originator's; cards inside an envelope are recipients and
        // are added by Envelope.
        if (!Vcard(BTA_MaBmsgAddOrigToBmsg(p_bmsg_))) return BTA_MA_STATUS_FAIL;
      } else if (ValueIs("BENV")) {
        if (!Envelope(BTA_MaBmsgAddEnvToBmsg(p_bmsg_), 1)) return BTA_MA_STATUS_FAIL;
      } else {
        APPL_TRACE_ERROR("bta_ma_parse_map_bmsg_obj - Invalid BEGIN: '%s'", value_);
      }
    } else if (TagIs("END")) {
      return Value() ? BTA_MA_STATUS_OK : BTA_MA_STATUS_FAIL;
    } else {
      APPL_TRACE_ERROR("bta_ma_parse_map_bmsg_obj - Invalid tag: '%s'", tag_);
      if (!SkipLine()) return BTA_MA_STATUS_FAIL;
    }
  }
  return BTA_MA_STATUS_FAIL;
}

// depth is the level of p_env itself, 1 for the outermost. A null p_env, from an add that failed,
// stops the whole parse.
bool Reader::Envelope(tBTA_MA_BMSG_ENVELOPE* p_env, UINT8 depth) {
  if (p_env == nullptr) return false;
  while (Tag() != 0) {
    if (TagIs("BEGIN")) {
      if (!Value()) return false;
      if (ValueIs("VCARD")) {
        if (!Vcard(BTA_MaBmsgAddRecipToEnv(p_env))) return false;
      } else if (ValueIs("BENV")) {
        // Checked before the nested envelope is added: at depth 3 another BENV fails the parse,
        // which bounds the recursion at three calls whatever the input holds.
        if (depth >= BTA_MA_BMSG_MAX_ENV_DEPTH) {
          APPL_TRACE_ERROR("bta_ma_parse_envelope - envelopes nested deeper than %d", BTA_MA_BMSG_MAX_ENV_DEPTH);
          return false;
        }
        if (!Envelope(BTA_MaBmsgAddEnvToEnv(p_env), static_cast<UINT8>(depth + 1))) return false;
      } else if (ValueIs("BBODY")) {
        if (!Body(BTA_MaBmsgAddBodyToEnv(p_env))) return false;
      } else {
        APPL_TRACE_ERROR("bta_ma_parse_envelope - Invalid BEGIN: '%s'", value_);
      }
    } else if (TagIs("END")) {
      return Value();
    } else {
      APPL_TRACE_ERROR("bta_ma_parse_envelope - Invalid tag: '%s'", tag_);
      if (!SkipLine()) return false;
    }
  }
  return false;
}

bool Reader::Body(tBTA_MA_BMSG_BODY* p_body) {
  if (p_body == nullptr) return false;
  while (Tag() != 0) {
    if (TagIs("PARTID")) {
      if (!Value()) return false;
      UINT32 id = 0;
      // Stops at the first character that is not a digit, so "12x" gives 12 and a text without
      // digits gives 0. The cast below keeps the low 16 bits: 65537 becomes 1.
      for (const char* p = value_; *p >= '0' && *p <= '9'; ++p) id = id * 10 + static_cast<UINT32>(*p - '0');
      BTA_MaBmsgSetBodyPartid(p_body, static_cast<UINT16>(id));
    } else if (TagIs("ENCODING")) {
      if (!Value()) return false;
      if (!bta_ma_str_to_encoding(value_, &p_body->encoding))
        APPL_TRACE_ERROR("bta_ma_parse_body - Invalid ENCODING: '%s'", value_);
    } else if (TagIs("CHARSET")) {
      if (!Value()) return false;
      if (!bta_ma_str_to_charset(value_, &p_body->charset))
        APPL_TRACE_ERROR("bta_ma_parse_body - invalid CHARSET: '%s'", value_);
    } else if (TagIs("LANGUAGE")) {
      if (!Value()) return false;
      if (!bta_ma_str_to_language(value_, &p_body->language))
        APPL_TRACE_ERROR("bta_ma_parse_body - Invalid LANGUAGE: '%s'", value_);
    } else if (TagIs("LENGTH")) {
      // The value is read past but not used; Content finds the end of the text by its END:MSG
      // line.
      if (!Value()) return false;
    } else if (TagIs("BEGIN")) {
      if (!Value()) return false;
      if (ValueIs("MSG")) {
        if (!Content(BTA_MaBmsgAddContentToBody(p_body))) return false;
      } else {
        APPL_TRACE_ERROR("bta_ma_parse_body - Invalid BEGIN: '%s'", value_);
      }
    } else if (TagIs("END")) {
      return Value();
    } else {
      APPL_TRACE_ERROR("bta_ma_parse_body - Invalid tag: '%s'", tag_);
      if (!SkipLine()) return false;
    }
  }
  return false;
}

bool Reader::Vcard(tBTA_MA_BMSG_VCARD* p_vcard) {
  if (p_vcard == nullptr) return false;
  while (Tag() != 0) {
    if (TagIs("VERSION")) {
      if (!Value()) return false;
      if (ValueIs("3.0")) {
        p_vcard->version = BTA_MA_VCARD_VERSION_30;
      } else if (ValueIs("2.1")) {
        p_vcard->version = BTA_MA_VCARD_VERSION_21;
      } else {
        // The card is still read to its END, so that its lines are not taken for the message's.
        APPL_TRACE_ERROR("bta_ma_parse_vcard - Invalid vcard version: '%s'", value_);
      }
      // VERSION is handled apart because it sets a field of the card and is not one of the
      // properties in kPropNames.
      continue;
    }
    if (TagIs("END")) return Value();
    int prop = -1;
    const char* p_param = nullptr;
    for (UINT8 i = 0; i < BTA_MA_VCARD_PROP_MAX; ++i)
      if (TagIs(kPropNames[i])) prop = i;
    // The whole text before the colon is in tag_, parameters included, so "TEL;CELL" does not
    // match the plain name above. p_param skips the semicolons and points at "CELL"; a "TEL;" with
    // nothing behind it is passed over as an unknown tag.
    if (prop < 0 && std::strncmp(tag_, "TEL;", 4) == 0) {
      p_param = tag_ + 3;
      while (*p_param == ';') ++p_param;
      if (*p_param != 0) prop = BTA_MA_VCARD_PROP_TEL;
    }
    if (prop < 0) {
      APPL_TRACE_ERROR("bta_ma_parse_vcard - Invalid tag: '%s'", tag_);
      if (!SkipLine()) return false;
      continue;
    }
    // p_param points into tag_, which Value leaves alone; a Tag call before the property is added
    // would overwrite it.
    if (!Value()) return false;
    BTA_MaBmsgAddVcardProp(p_vcard, static_cast<tBTA_MA_VCARD_PROPERTY>(prop), value_, p_param);
  }
  return false;
}

// The text between the "BEGIN:MSG" line and the line break before "END:MSG", without the leading
// spaces and tabs of its lines, appended in pieces of at most 100 bytes.
bool Reader::Content(tBTA_MA_BMSG_CONTENT* p_content) {
  if (p_content == nullptr) return false;
  static constexpr char kEnd[] = "END:MSG\r\n";
  constexpr UINT16 kEndLen = sizeof(kEnd) - 1;
  // kLineStart skips blanks and looks for the terminator, kMatching is inside a possible
  // terminator, kAfterCr waits for the LF of a line break, and kInText is within a line. The
  // terminator is recognised at the start of a line only, so "xEND:MSG" stays text.
  enum { kLineStart, kMatching, kAfterCr, kInText } state = kLineStart;
  // The extra byte lets append put its terminator behind a full 100 bytes.
  char buf[kWorkSize + 1];
  UINT16 len = 0;
  // Bytes beyond keep are pending: a line break, perhaps followed by part of kEnd, that is text
  // only if more text follows. For "Hi", CR LF, "END:MSG", CR LF, keep stays 2 while len grows to
  // 13, so just "Hi" is appended.
  UINT16 keep = 0;     // bytes of buf that belong to the text
  UINT16 matched = 0;  // bytes of kEnd matched at the start of this line
  UINT8 c;
  auto append = [&](UINT16 n) {
    // The byte under the terminator may be the first pending one, which is still needed after a
    // flush, so it is put back.
    const char saved = buf[n];
    buf[n] = 0;
    BTA_MaBmsgAddMsgContent(p_content, buf);
    buf[n] = saved;
  };
  while (Byte(&c)) {
    if (state == kLineStart && (c == ' ' || c == '\t')) continue;
    bool handled = false;
    if (state == kLineStart || state == kMatching) {
      if (static_cast<char>(c) == kEnd[matched]) {
        buf[len++] = static_cast<char>(c);
        state = kMatching;
        if (++matched == kEndLen) {
          // keep is 0 for an empty text, or when a flush has already handed over all the text;
          // then there is nothing left to add.
          if (keep > 0) append(keep);
          return true;
        }
        handled = true;
      } else {
        // Not the end after all: the previous line break and what matched belong to the text.
        keep = len;
        matched = 0;
      }
    }
    if (!handled) {
      // A line ends at CR LF; a bare LF inside a line is text.
      buf[len++] = static_cast<char>(c);
      if (c == '\r') {
        state = kAfterCr;
      } else if (c == '\n' && state != kInText) {
        state = kLineStart;
      } else {
        state = kInText;
        keep = len;
      }
    }
    if (len == kWorkSize) {
      if (keep == 0) {
        APPL_TRACE_ERROR("bta_ma_parse_content - work buffer too small");
        return false;
      }
      // Flushes the settled text and moves the pending bytes to the front. If the 100 bytes end in
      // CR LF, 98 are appended, and len becomes 2 and keep 0. matched needs no change, as it
      // counts bytes of kEnd and not a place in buf.
      append(keep);
      std::memmove(buf, buf + keep, len - keep);
      len = static_cast<UINT16>(len - keep);
      keep = 0;
    }
  }
  // The stream ended before the terminator: pieces already flushed stay in the content part, while
  // what is still in buf is not added.
  return false;
}

}  // namespace

tBTA_MA_STATUS BTA_MaBuildMapBmsgObj(const tBTA_MA_BMSG* p_bmsg, tBTA_MA_STREAM* p_stream) {
  if (p_bmsg == nullptr || p_stream == nullptr) return BTA_MA_STATUS_FAIL;
  LineWriter w(p_stream);
  w.Line("BEGIN:BMSG");
  w.Line("VERSION:1.0");
  w.Line("STATUS:", p_bmsg->read_status ? "READ" : "UNREAD");
  const char* p_type = bta_ma_msg_typ_to_string(p_bmsg->msg_type);
  w.Line("TYPE:", p_type != nullptr ? p_type : "");
  w.Line("FOLDER:", p_bmsg->p_folder != nullptr ? p_bmsg->p_folder : "");
  WriteVcards(&w, p_bmsg->p_orig);
  if (p_bmsg->p_envelope != nullptr) WriteEnvelopes(&w, p_bmsg->p_envelope);
  w.Line("END:BMSG");
  // Line writes breaks only in front of lines, so the last line needs its own; Reader::Value
  // requires it to accept the closing END.
  bta_ma_stream_str(p_stream, "\r\n");
  // The first failed write anywhere above shows up here. A type without a name does not count as a
  // failure: its TYPE line is written empty.
  const tBTA_MA_STATUS status = bta_ma_stream_ok(p_stream) ? BTA_MA_STATUS_OK : BTA_MA_STATUS_FAIL;
  APPL_TRACE_EVENT("BTA_MA_STATUS =%d (0-OK) BTA_MaBuildMapBmsgObj", status);
  return status;
}

tBTA_MA_STATUS BTA_MaParseMapBmsgObj(tBTA_MA_BMSG* p_bmsg, tBTA_MA_STREAM* p_stream) {
  APPL_TRACE_DEBUG("BTA_MaParseMapBmsgObj");
  tBTA_MA_STATUS status = BTA_MA_STATUS_FAIL;
  // Reading starts at the stream's current position, and the Reader with its work buffers lives
  // just for this call. A null argument gives BTA_MA_STATUS_FAIL.
  if (p_bmsg != nullptr && p_stream != nullptr) status = Reader(p_stream, p_bmsg).Parse();
  APPL_TRACE_DEBUG("BTA_MaParseMapBmsgObj status=%d(0-OK)", status);
  return status;
}
