// The XML parser core. Text is read byte by byte from the saved text of a cut statement (in the
// object parser's partial buffer) and then from the block; every statement either completes in
// this call, or is saved whole for the next one, or (a callback stopped) is reported again from its
// start by the next call. Values are decoded in place only once their statement is complete, so
// no text is ever decoded twice.
#include <cstring>

#include "xml/xml_api.h"
#include "xml/xml_int.h"

UINT8 xml_trace_level = BT_TRACE_LEVEL_ERROR;

namespace {

enum class Step : UINT8 { kDone, kIncomplete, kError, kStopped };

bool IsBlank(UINT8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0; }

void SetStatus(tXML_PARSER_STATE* p_st, UINT16 status) {
  if (p_st->status != XML_ST_STOPPED && status > p_st->status) p_st->status = status;
}

// ----- Reading -----------------------------------------------------------------------------------

// Moves from the end of the saved text to the block.
void Normalize(tXML_PARSER_STATE* p_st) {
  if (p_st->in_partial && p_st->p_pos >= p_st->p_partial_end) {
    p_st->in_partial = FALSE;
    p_st->p_pos = p_st->input.p_begin;
  }
}

// The byte at the read position, or -1 at the end of the data.
int Cur(tXML_PARSER_STATE* p_st) {
  Normalize(p_st);
  if (!p_st->in_partial && p_st->p_pos >= p_st->input.p_end) return -1;
  return *p_st->p_pos;
}

UINT8* Pos(tXML_PARSER_STATE* p_st) {
  Normalize(p_st);
  return p_st->p_pos;
}

void Advance(tXML_PARSER_STATE* p_st) {
  if (Cur(p_st) >= 0) ++p_st->p_pos;
}

// Skips blanks; FALSE at the end of the data.
bool SkipBlanks(tXML_PARSER_STATE* p_st) {
  for (int c = Cur(p_st); c >= 0; c = Cur(p_st)) {
    if (!IsBlank(static_cast<UINT8>(c))) return true;
    Advance(p_st);
  }
  return false;
}

// The position lies in the saved text of this call (read positions are taken normalized, so the
// end of the saved text is always the block's begin instead).
bool InSaved(const tXML_PARSER_STATE* p_st, const UINT8* p) {
  return p_st->p_partial_end != nullptr && p >= p_st->p_partial && p < p_st->p_partial_end;
}

void SetPos(tXML_PARSER_STATE* p_st, UINT8* p) {
  p_st->in_partial = p_st->p_partial_end != nullptr && p >= p_st->p_partial && p <= p_st->p_partial_end;
  p_st->p_pos = p;
}

// Length of the token from `start` to `end`. A token that began in the saved text and runs on into
// the block is cut where the saved text ends: it is never reported with bytes that are not its own.
UINT16 Span(const tXML_PARSER_STATE* p_st, const UINT8* start, const UINT8* end) {
  size_t n = 0;
  if (InSaved(p_st, start)) {
    n = (end >= start && end <= p_st->p_partial_end) ? static_cast<size_t>(end - start)
                                                     : static_cast<size_t>(p_st->p_partial_end - start);
  } else if (end >= start) {
    n = static_cast<size_t>(end - start);
  }
  return n > 0xFFFF ? 0xFFFF : static_cast<UINT16>(n);
}

// ----- Events ------------------------------------------------------------------------------------

void ClearRecord(tXML_EVT_RECORD* p_rec) {
  UINT8 stk[XML_STK_DEPTH];
  std::memcpy(stk, p_rec->stk, sizeof(stk));
  const UINT8 top = p_rec->top;
  *p_rec = tXML_EVT_RECORD{};
  std::memcpy(p_rec->stk, stk, sizeof(stk));
  p_rec->top = top;
}

UINT8 Notify(tXML_PARSER_STATE* p_st, UINT8 event) {
  if (p_st->p_cback == nullptr) return XML_CB_GO_ON;
  return p_st->p_cback(event, &p_st->rec, p_st->p_usr_data);
}

void Mark(tXML_PARSER_STATE* p_st) {
  p_st->p_resume = Pos(p_st);
  ClearRecord(&p_st->rec);
  Notify(p_st, XML_RESUME_MARK);
}

// Sends one event of a statement; maps the answer to the step that follows.
Step Send(tXML_PARSER_STATE* p_st, UINT8 event) {
  const UINT8 answer = Notify(p_st, event);
  if (answer == XML_CB_ABORT) return Step::kError;
  if (answer == XML_CB_STOP) return Step::kStopped;
  return Step::kDone;
}

// ----- References ------------------------------------------------------------------------------

bool IsRefChar(UINT8 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
}

// Value of a numeric reference body ("#65", "#x20AC"); 0 when it is not one or names no
// character (0, a surrogate, above 0x10FFFF).
UINT32 NumericRef(const UINT8* p, size_t n) {
  if (n < 2 || p[0] != '#') return 0;
  const bool hex = p[1] == 'x';
  size_t i = hex ? 2 : 1;
  if (i >= n) return 0;
  UINT32 v = 0;
  for (; i < n; ++i) {
    UINT32 d;
    const UINT8 c = p[i];
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return 0;
    }
    v = v * (hex ? 16 : 10) + d;
    if (v > 0x10FFFF) return 0;
  }
  if (v >= 0xD800 && v <= 0xDFFF) return 0;
  return v;
}

size_t PutUtf8(UINT8* p, UINT32 v) {
  if (v < 0x80) {
    p[0] = static_cast<UINT8>(v);
    return 1;
  }
  if (v < 0x800) {
    p[0] = static_cast<UINT8>(0xC0 | (v >> 6));
    p[1] = static_cast<UINT8>(0x80 | (v & 0x3F));
    return 2;
  }
  if (v < 0x10000) {
    p[0] = static_cast<UINT8>(0xE0 | (v >> 12));
    p[1] = static_cast<UINT8>(0x80 | ((v >> 6) & 0x3F));
    p[2] = static_cast<UINT8>(0x80 | (v & 0x3F));
    return 3;
  }
  p[0] = static_cast<UINT8>(0xF0 | (v >> 18));
  p[1] = static_cast<UINT8>(0x80 | ((v >> 12) & 0x3F));
  p[2] = static_cast<UINT8>(0x80 | ((v >> 6) & 0x3F));
  p[3] = static_cast<UINT8>(0x80 | (v & 0x3F));
  return 4;
}

struct NamedRef {
  const char* name;
  UINT8 len;
  UINT8 ch;
};
constexpr NamedRef kNamedRefs[] = {
    {"lt", 2, '<'}, {"gt", 2, '>'}, {"amp", 3, '&'}, {"apos", 4, '\''}, {"quot", 4, '"'},
};

}  // namespace

// Replaces references and line ends in place; returns the new length. Every replacement is no
// longer than its reference, so the text only shrinks. In attribute values a line end or a tab
// reads as a space; in character data a CR LF or a lone CR reads as LF.
UINT16 xml_decode_text(UINT8* p, UINT16 len, BOOLEAN attribute) {
  size_t w = 0;
  size_t r = 0;
  while (r < len) {
    const UINT8 c = p[r];
    if (c == '&') {
      size_t semi = r + 1;
      while (semi < len && IsRefChar(p[semi])) ++semi;
      if (semi < len && p[semi] == ';') {
        const UINT8* body = p + r + 1;
        const size_t n = semi - r - 1;
        bool done = false;
        for (const NamedRef& ref : kNamedRefs) {
          if (n == ref.len && std::memcmp(body, ref.name, n) == 0) {
            p[w++] = ref.ch;
            done = true;
            break;
          }
        }
        if (!done) {
          const UINT32 v = NumericRef(body, n);
          if (v != 0) {
            w += PutUtf8(p + w, v);
            done = true;
          }
        }
        if (done) {
          r = semi + 1;
          continue;
        }
        // Anything else stays as it is, its semicolon included.
        std::memmove(p + w, p + r, semi + 1 - r);
        w += semi + 1 - r;
        r = semi + 1;
        continue;
      }
      p[w++] = c;
      ++r;
    } else if (c == '\r') {
      p[w++] = attribute ? ' ' : '\n';
      r += (r + 1 < len && p[r + 1] == '\n') ? 2 : 1;
    } else if (attribute && (c == '\n' || c == '\t')) {
      p[w++] = ' ';
      ++r;
    } else {
      p[w++] = c;
      ++r;
    }
  }
  return static_cast<UINT16>(w);
}

namespace {

// ----- Statements --------------------------------------------------------------------------------

// Qualified name at the read position: prefix before the first ":", then the name. `kIncomplete`
// when the data ends inside it, `kError` when it is empty.
Step ParseQName(tXML_PARSER_STATE* p_st, tXML_ATTR_SPAN* p_out) {
  p_out->p_prefix = nullptr;
  p_out->prefix_len = 0;
  if (Cur(p_st) == ':') Advance(p_st);  // a leading ":" is dropped
  UINT8* start = Pos(p_st);
  bool prefixed = false;
  for (;;) {
    const int c = Cur(p_st);
    if (c < 0) return Step::kIncomplete;
    if (c == ':' && !prefixed && Pos(p_st) != start) {
      p_out->p_prefix = start;
      p_out->prefix_len = Span(p_st, start, Pos(p_st));
      prefixed = true;
      Advance(p_st);
      start = Pos(p_st);
      continue;
    }
    if (c == '=' || c == '/' || c == '>' || IsBlank(static_cast<UINT8>(c)) || (c == ':' && !prefixed)) break;
    Advance(p_st);
  }
  p_out->p_name = start;
  p_out->name_len = Span(p_st, start, Pos(p_st));
  return (prefixed || p_out->name_len > 0) ? Step::kDone : Step::kError;
}

// Looks for `seq` (at most 3 bytes) from the read position and leaves the byte after it current.
Step SkipPast(tXML_PARSER_STATE* p_st, const char* seq) {
  const size_t n = std::strlen(seq);
  char window[3] = {0, 0, 0};
  for (int c = Cur(p_st); c >= 0; c = Cur(p_st)) {
    Advance(p_st);
    window[0] = window[1];
    window[1] = window[2];
    window[2] = static_cast<char>(c);
    if (std::memcmp(window + 3 - n, seq, n) == 0) return Step::kDone;
  }
  return Step::kIncomplete;
}

void FillTagRecord(tXML_PARSER_STATE* p_st) {
  ClearRecord(&p_st->rec);
  p_st->rec.p_prefix = p_st->tag.p_prefix;
  p_st->rec.prefix_len = p_st->tag.prefix_len;
  p_st->rec.p_name = p_st->tag.p_name;
  p_st->rec.name_len = p_st->tag.name_len;
  p_st->rec.p_value = p_st->p_replay_lt;
}

// Reports a start tag whose attributes are decoded: its attributes and its end. On a stop the
// whole tag is reported again by the next call.
Step ReportTagBody(tXML_PARSER_STATE* p_st) {
  for (UINT8 i = 0; i < p_st->n_attrs; ++i) {
    const tXML_ATTR_SPAN& a = p_st->attrs[i];
    ClearRecord(&p_st->rec);
    p_st->rec.p_prefix = a.p_prefix;
    p_st->rec.prefix_len = a.prefix_len;
    p_st->rec.p_name = a.p_name;
    p_st->rec.name_len = a.name_len;
    p_st->rec.p_value = a.p_value;
    p_st->rec.value_len = a.value_len;
    const Step s = Send(p_st, XML_ATTRIBUTE);
    if (s != Step::kDone) return s;
  }
  ClearRecord(&p_st->rec);
  p_st->rec.flag = p_st->replay_empty ? 1 : 0;
  return Send(p_st, XML_TAG_END);
}

Step FinishTag(tXML_PARSER_STATE* p_st) {
  Step s = ReportTagBody(p_st);
  if (s == Step::kStopped) {
    p_st->replay = XML_REPLAY_TAG;
    return s;
  }
  if (s != Step::kDone) return s;
  p_st->replay = XML_REPLAY_NONE;
  SetPos(p_st, p_st->p_replay_after);
  p_st->phase = XML_PHASE_CONTENT;
  Mark(p_st);
  return Step::kDone;
}

// Start tag; the read position is at the first byte of its name, `lt` at its "<".
Step ParseStartTag(tXML_PARSER_STATE* p_st, UINT8* lt) {
  Step s = ParseQName(p_st, &p_st->tag);
  if (s != Step::kDone) return s;
  p_st->p_replay_lt = lt;
  FillTagRecord(p_st);
  s = Send(p_st, XML_TAG);
  if (s != Step::kDone) return s;

  p_st->n_attrs = 0;
  p_st->replay_empty = FALSE;
  for (;;) {
    if (!SkipBlanks(p_st)) return Step::kIncomplete;
    int c = Cur(p_st);
    if (c == '/') {
      Advance(p_st);
      c = Cur(p_st);
      if (c < 0) return Step::kIncomplete;
      if (c != '>') return Step::kError;
      Advance(p_st);
      p_st->replay_empty = TRUE;
      break;
    }
    if (c == '>') {
      Advance(p_st);
      break;
    }
    if (c == '=') return Step::kError;
    tXML_ATTR_SPAN attr{};
    s = ParseQName(p_st, &attr);
    if (s != Step::kDone) return s;
    if (!SkipBlanks(p_st)) return Step::kIncomplete;
    if (Cur(p_st) != '=') return Step::kError;
    Advance(p_st);
    if (!SkipBlanks(p_st)) return Step::kIncomplete;
    const int quote = Cur(p_st);
    if (quote != '"' && quote != '\'') return Step::kError;
    Advance(p_st);
    attr.p_value = Pos(p_st);
    for (c = Cur(p_st); c >= 0 && c != quote; c = Cur(p_st)) Advance(p_st);
    if (c < 0) return Step::kIncomplete;
    attr.value_len = Span(p_st, attr.p_value, Pos(p_st));
    Advance(p_st);
    if (p_st->n_attrs >= XML_MAX_ATTRS) return Step::kError;
    p_st->attrs[p_st->n_attrs++] = attr;
  }
  // The tag is complete: from here on it is never parsed again, so its values may be decoded.
  p_st->p_replay_after = Pos(p_st);
  for (UINT8 i = 0; i < p_st->n_attrs; ++i) {
    tXML_ATTR_SPAN& a = p_st->attrs[i];
    a.value_len = xml_decode_text(a.p_value, a.value_len, TRUE);
  }
  return FinishTag(p_st);
}

// End tag; the read position is at its "/".
Step ParseEndTag(tXML_PARSER_STATE* p_st) {
  Advance(p_st);
  tXML_ATTR_SPAN name{};
  Step s = ParseQName(p_st, &name);
  if (s != Step::kDone) return s;
  if (!SkipBlanks(p_st)) return Step::kIncomplete;
  if (Cur(p_st) != '>') return Step::kError;
  Advance(p_st);
  ClearRecord(&p_st->rec);
  p_st->rec.p_prefix = name.p_prefix;
  p_st->rec.prefix_len = name.prefix_len;
  p_st->rec.p_name = name.p_name;
  p_st->rec.name_len = name.name_len;
  s = Send(p_st, XML_ETAG);
  if (s != Step::kDone) return s;
  Mark(p_st);
  return Step::kDone;
}

// Declaration of the prolog (DOCTYPE and the like): skipped up to its ">", passing over quoted
// literals and an internal subset in brackets, whose declarations are never interpreted.
Step SkipPrologDecl(tXML_PARSER_STATE* p_st) {
  int quote = 0;
  UINT32 depth = 0;
  for (int c = Cur(p_st); c >= 0; c = Cur(p_st)) {
    Advance(p_st);
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '>' && depth == 0) {
      return Step::kDone;
    }
  }
  return Step::kIncomplete;
}

// After "<!": a comment, a CDATA section, or (in the prolog) a declaration.
Step ParseDecl(tXML_PARSER_STATE* p_st) {
  Advance(p_st);
  static const char kComment[] = "--";
  static const char kCdata[] = "[CDATA[";
  size_t i = 0;
  // Both openings start differently, so one byte decides which one is being matched.
  const int first = Cur(p_st);
  if (first < 0) return Step::kIncomplete;
  const char* opening = first == '-' ? kComment : first == '[' ? kCdata : nullptr;
  if (opening != nullptr) {
    for (; opening[i] != 0; ++i) {
      const int c = Cur(p_st);
      if (c < 0) return Step::kIncomplete;
      if (c != opening[i]) break;
      Advance(p_st);
    }
  }
  Step s;
  if (opening == kComment && kComment[i] == 0) {
    s = SkipPast(p_st, "-->");
  } else if (opening == kCdata && kCdata[i] == 0) {
    s = SkipPast(p_st, "]]>");
    if (s == Step::kDone) SetStatus(p_st, XML_ST_SKIPPED);
  } else if (p_st->phase == XML_PHASE_PROLOG) {
    s = SkipPrologDecl(p_st);
    if (s == Step::kDone) SetStatus(p_st, XML_ST_SKIPPED);
  } else {
    return Step::kError;
  }
  if (s == Step::kDone) Mark(p_st);
  return s;
}

// Bytes from the resume point to the end of the data: what a cut statement would save.
size_t SavedSize(tXML_PARSER_STATE* p_st) {
  const size_t block = static_cast<size_t>(p_st->input.p_end - p_st->input.p_begin);
  if (InSaved(p_st, p_st->p_resume)) {
    return static_cast<size_t>(p_st->p_partial_end - p_st->p_resume) + block;
  }
  return static_cast<size_t>(p_st->input.p_end - p_st->p_resume);
}

// The save store and the partial buffer both hold the text: the smaller one decides.
bool CanSave(tXML_PARSER_STATE* p_st) {
  const size_t cap = p_st->partial_cap < XML_PARTIAL_CAP ? p_st->partial_cap : XML_PARTIAL_CAP;
  return p_st->p_partial != nullptr && SavedSize(p_st) < cap;
}

Step ReportCharData(tXML_PARSER_STATE* p_st, UINT8* start, UINT8* end, UINT8 last) {
  UINT16 len = Span(p_st, start, end);
  while (len > 0 && IsBlank(start[len - 1])) --len;
  if (len == 0) return Step::kDone;
  len = xml_decode_text(start, len, FALSE);
  p_st->tag = tXML_ATTR_SPAN{};
  p_st->tag.p_value = start;
  p_st->tag.value_len = len;
  ClearRecord(&p_st->rec);
  p_st->rec.p_value = start;
  p_st->rec.value_len = len;
  p_st->rec.last = last;
  const Step s = Send(p_st, XML_CHARDATA);
  if (s == Step::kStopped) {
    p_st->replay = XML_REPLAY_CHARDATA;
    p_st->p_replay_after = end;
  }
  return s;
}

// Character data from the read position (a non-blank byte) up to the next "<". Text cut by the
// end of the block is saved like any cut statement while it is short enough; longer text is
// reported in pieces, each in one piece of memory (last flag 0 on all but the final one).
Step ParseCharData(tXML_PARSER_STATE* p_st) {
  UINT8* start = Pos(p_st);
  int c;
  for (c = Cur(p_st); c >= 0 && c != '<'; c = Cur(p_st)) Advance(p_st);
  if (c < 0 && CanSave(p_st)) return Step::kIncomplete;
  UINT8* end = c < 0 ? p_st->input.p_end : Pos(p_st);
  if (InSaved(p_st, start) && !InSaved(p_st, end) && end != p_st->p_partial_end) {
    const Step s = ReportCharData(p_st, start, p_st->p_partial_end, 0);
    if (s != Step::kDone) return s;
    // The first piece stands; a stop at the second one goes back to that one only.
    start = p_st->input.p_begin;
    p_st->p_resume = start;
    ClearRecord(&p_st->rec);
    Notify(p_st, XML_RESUME_MARK);
  }
  return ReportCharData(p_st, start, end, c < 0 ? 0 : 1);
}

Step Run(tXML_PARSER_STATE* p_st) {
  for (;;) {
    if (p_st->phase == XML_PHASE_PROLOG) {
      // Before the root element only markup counts.
      int c;
      for (c = Cur(p_st); c >= 0 && c != '<'; c = Cur(p_st)) Advance(p_st);
      if (c < 0) return Step::kDone;
    } else {
      if (!SkipBlanks(p_st)) return Step::kDone;
      if (Cur(p_st) != '<') {
        const Step s = ParseCharData(p_st);
        if (s != Step::kDone) return s;
        continue;
      }
    }
    UINT8* lt = Pos(p_st);
    Mark(p_st);
    Advance(p_st);
    const int c = Cur(p_st);
    if (c < 0) return Step::kIncomplete;
    Step s;
    if (c == '?') {
      s = SkipPast(p_st, "?>");
      if (s == Step::kDone) {
        SetStatus(p_st, XML_ST_SKIPPED);
        Mark(p_st);
      }
    } else if (c == '!') {
      s = ParseDecl(p_st);
    } else if (c == '/') {
      s = p_st->phase == XML_PHASE_PROLOG ? Step::kError : ParseEndTag(p_st);
    } else {
      s = ParseStartTag(p_st, lt);
    }
    if (s != Step::kDone) return s;
  }
}

// Replays the statement a callback stopped, once it was decoded.
Step Replay(tXML_PARSER_STATE* p_st) {
  if (p_st->replay == XML_REPLAY_TAG) {
    FillTagRecord(p_st);
    const Step s = Send(p_st, XML_TAG);
    if (s != Step::kDone) return s;
    return FinishTag(p_st);
  }
  ClearRecord(&p_st->rec);
  p_st->rec.p_value = p_st->tag.p_value;
  p_st->rec.value_len = p_st->tag.value_len;
  p_st->rec.last = 1;
  const Step s = Send(p_st, XML_CHARDATA);
  if (s != Step::kDone) return s;
  p_st->replay = XML_REPLAY_NONE;
  SetPos(p_st, p_st->p_replay_after);
  return Step::kDone;
}

// Saved text is read again: it goes to the partial buffer, followed by the block's bytes up to the
// end of the first tag that ends there, so that the cut statement's tokens lie in one piece of
// memory; reading then goes on in the block itself.
void RestoreSaved(tXML_PARSER_STATE* p_st) {
  const UINT16 cap = p_st->partial_cap < XML_PARTIAL_CAP ? p_st->partial_cap : XML_PARTIAL_CAP;
  const UINT16 kept = p_st->store_len < cap ? p_st->store_len : cap;
  std::memcpy(p_st->p_partial, p_st->store, kept);
  // Where the saved text stands: inside a tag or not, inside a quoted value or not.
  bool in_tag = false;
  UINT8 quote = 0;
  auto step = [&](UINT8 c) {
    if (!in_tag) {
      in_tag = c == '<';
    } else if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      in_tag = false;
      return true;
    }
    return false;
  };
  for (UINT16 i = 0; i < kept; ++i) step(p_st->store[i]);
  size_t more = 0;
  const size_t room = cap - kept;
  const size_t block = static_cast<size_t>(p_st->input.p_end - p_st->input.p_begin);
  while (more < block && more < room) {
    if (step(p_st->input.p_begin[more++])) break;
  }
  std::memcpy(p_st->p_partial + kept, p_st->input.p_begin, more);
  p_st->input.p_begin += more;
  p_st->p_partial_end = p_st->p_partial + kept + more;
  p_st->store_len = 0;
  p_st->in_partial = TRUE;
  p_st->p_pos = p_st->p_partial;
  XML_TRACE_DEBUG("retrieved PARTIAL data, %u bytes", static_cast<unsigned>(kept));
  ClearRecord(&p_st->rec);
  p_st->rec.flag = p_st->saved_status;
  p_st->rec.p_block = p_st->input.p_begin;
  p_st->rec.p_partial = p_st->p_partial;
  p_st->rec.partial_len = static_cast<UINT16>(kept + more);
  Notify(p_st, XML_COPY);
}

// The parse stopped inside the block.
UINT16 SaveStep(tXML_PARSER_STATE* p_st, Step step) {
  if (step == Step::kStopped) {
    SetStatus(p_st, XML_ST_STOPPED);
    p_st->stopped = TRUE;
    SetPos(p_st, p_st->p_resume);
    ClearRecord(&p_st->rec);
    p_st->rec.flag = XML_PARTIAL_STOP;
    p_st->rec.p_value = p_st->p_resume;
    Notify(p_st, XML_PARTIAL);
    return p_st->status;
  }
  if (step == Step::kError) {
    XML_TRACE_WARNING("XML_MulParse: syntax error, the object is not read further");
    p_st->failed = TRUE;
    SetStatus(p_st, XML_ST_ERROR);
    ClearRecord(&p_st->rec);
    p_st->rec.flag = XML_PARTIAL_DROPPED;
    Notify(p_st, XML_PARTIAL);
    return p_st->status;
  }
  SetStatus(p_st, XML_ST_ERROR);
  ClearRecord(&p_st->rec);
  if (!CanSave(p_st)) {
    if (p_st->p_partial != nullptr) XML_TRACE_WARNING("Insufficient temp buffer of size %u", p_st->partial_cap);
    p_st->in_partial = FALSE;
    p_st->rec.flag = XML_PARTIAL_DROPPED;
    Notify(p_st, XML_PARTIAL);
    return p_st->status;
  }
  size_t n = 0;
  const UINT8* from = p_st->p_resume;
  if (InSaved(p_st, from)) {
    n = static_cast<size_t>(p_st->p_partial_end - from);
    std::memmove(p_st->store, from, n);
    from = p_st->input.p_begin;
  }
  const size_t rest = static_cast<size_t>(p_st->input.p_end - from);
  std::memcpy(p_st->store + n, from, rest);
  p_st->store_len = static_cast<UINT16>(n + rest);
  p_st->store[p_st->store_len] = 0;
  p_st->saved_status = p_st->status;
  p_st->in_partial = FALSE;
  XML_TRACE_DEBUG("Store partial data, %u bytes", p_st->store_len);
  p_st->rec.flag = XML_PARTIAL_SAVED;
  p_st->rec.p_value = p_st->p_resume;
  Notify(p_st, XML_PARTIAL);
  SetStatus(p_st, XML_ST_PARTIAL);
  return p_st->status;
}

}  // namespace

void XML_MulInit(tXML_PARSER_STATE* p_st, tXML_CBACK* p_cback, void* p_usr_data) {
  std::memset(p_st, 0, sizeof(*p_st));
  p_st->p_cback = p_cback;
  p_st->p_usr_data = p_usr_data;
}

BOOLEAN XML_StackPush(tXML_EVT_RECORD* p_rec, UINT8 id) {
  if (p_rec->top + 1 >= XML_STK_DEPTH) return FALSE;
  p_rec->stk[++p_rec->top] = id;
  return TRUE;
}

UINT16 XML_MulParse(tXML_PARSER_STATE* p_st, tXML_INPUT* p_input) {
  if (p_st == nullptr || p_input == nullptr || p_input->p_begin == nullptr || p_input->p_end < p_input->p_begin) {
    return XML_ST_ERROR;
  }
  p_st->status = XML_ST_OK;
  if (p_st->failed) return XML_ST_ERROR;

  Step step = Step::kDone;
  if (p_st->stopped) {
    // Going on where a callback stopped: only with the block of that call, whose begin may have
    // moved past text copied to the partial buffer.
    p_st->stopped = FALSE;
    if (p_input->p_begin != p_st->p_block_begin) {
      p_st->failed = TRUE;
      return XML_ST_ERROR;
    }
    if (p_st->replay != XML_REPLAY_NONE) step = Replay(p_st);
  } else {
    if (p_st->in_partial) return XML_ST_UNREAD;
    p_st->input = *p_input;
    p_st->p_block_begin = p_input->p_begin;
    if (p_st->store_len > 0 && p_st->p_partial != nullptr) {
      RestoreSaved(p_st);
    } else {
      p_st->store_len = 0;
      p_st->p_partial_end = nullptr;
      p_st->in_partial = FALSE;
      p_st->p_pos = p_st->input.p_begin;
    }
    p_st->p_resume = Pos(p_st);
  }
  if (step == Step::kDone) step = Run(p_st);
  if (step != Step::kDone) return SaveStep(p_st, step);
  p_st->in_partial = FALSE;
  ClearRecord(&p_st->rec);
  Notify(p_st, XML_END_QUERY);
  XML_TRACE_DEBUG("XML_MulParse status:%u", p_st->status);
  return p_st->status;
}
