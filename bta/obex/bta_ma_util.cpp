// The bMessage model, the text streams, the MAP name tables and the message handle conversions.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "bta/obex/bta_ma_api.h"
#include "bta/obex/bta_ma_co.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"

// ----- File call-outs -------------------------------------------------------------------------------

namespace {

// The defaults report failure for each call, so a file stream opened before the application
// installs its table gets the no-file status.
int def_open(const char*, int) { return -1; }
int def_read(int, void*, UINT32) { return -1; }
int def_write(int, const void*, UINT32) { return -1; }
int def_close(int) { return -1; }

constexpr tBTA_MA_CO_FUNCS kDefaults = {def_open, def_read, def_write, def_close};

}  // namespace

// Set from a constant, so the defaults are in place before any code runs and a start-up install is
// not overwritten.
tBTA_MA_CO_FUNCS bta_ma_co_funcs = kDefaults;

// Replaces all four entries at once, which drops whatever the application installed.
void bta_ma_co_funcs_reset() { bta_ma_co_funcs = kDefaults; }

// The table is read at each call, so a newly installed function takes effect at once. The pointers
// are not tested for null: an install has to set all four.
int bta_ma_co_open(const char* p_path, int oflags) { return bta_ma_co_funcs.open(p_path, oflags); }
int bta_ma_co_read(int fd, void* p_buf, UINT32 nbytes) { return bta_ma_co_funcs.read(fd, p_buf, nbytes); }
int bta_ma_co_write(int fd, const void* p_buf, UINT32 nbytes) { return bta_ma_co_funcs.write(fd, p_buf, nbytes); }
int bta_ma_co_close(int fd) { return bta_ma_co_funcs.close(fd); }

// ----- Model ----------------------------------------------------------------------------------------

namespace {

// A zero-filled record.
template <typename T>
T* NewRecord() {
  void* p = GKI_getbuf(static_cast<UINT16>(sizeof(T)));
  if (p == nullptr) {
    APPL_TRACE_ERROR("Unable to allocate buffer for size=%", static_cast<int>(sizeof(T)));
    return nullptr;
  }
  // The rest of the model relies on this: links, texts and the read cursor of a new record start
  // as null, and its numbers as 0.
  std::memset(p, 0, sizeof(T));
  return static_cast<T*>(p);
}

// A copy with its terminating zero; null for a null text or when no buffer is available.
char* CopyText(const char* p_text) {
  if (p_text == nullptr) return nullptr;
  const size_t len = std::strlen(p_text);
  // The buffer size is passed as 16 bits. A text of 65534 characters plus its zero just fits; a
  // longer one is refused rather than cut by the cast.
  if (len + 1 > 0xFFFF) return nullptr;
  char* p = static_cast<char*>(GKI_getbuf(static_cast<UINT16>(len + 1)));
  if (p == nullptr) {
    APPL_TRACE_ERROR("Unable to allocate buffer for size=%", static_cast<int>(len + 1));
    return nullptr;
  }
  std::memcpy(p, p_text, len + 1);
  return p;
}

// Accepts null, because the folder, a property's value and its parameter are all optional.
void FreeText(char* p) {
  if (p != nullptr) GKI_freebuf(p);
}

// Releases a whole chain of vCards. Each card holds an array of property lists, one list per
// property kind, and these go before the card that holds their heads.
void FreeVcards(tBTA_MA_BMSG_VCARD* p_vcard) {
  while (p_vcard != nullptr) {
    for (tBTA_MA_VCARD_PROP* p_prop : p_vcard->p_prop) {
      while (p_prop != nullptr) {
        // The link is read before the record is released; afterwards its memory may no longer be
        // touched. The other loops here follow the same order.
        tBTA_MA_VCARD_PROP* p_next = p_prop->p_next;
        FreeText(p_prop->p_param);
        FreeText(p_prop->p_value);
        GKI_freebuf(p_prop);
        p_prop = p_next;
      }
    }
    tBTA_MA_BMSG_VCARD* p_next = p_vcard->p_next;
    GKI_freebuf(p_vcard);
    p_vcard = p_next;
  }
}

// Works from the inside out: the texts of a content part, the part itself, then the body that
// holds the list.
void FreeBody(tBTA_MA_BMSG_BODY* p_body) {
  if (p_body == nullptr) return;
  for (tBTA_MA_BMSG_CONTENT* p_content = p_body->p_content; p_content != nullptr;) {
    for (tBTA_MA_BMSG_MESSAGE* p_msg = p_content->p_message; p_msg != nullptr;) {
      tBTA_MA_BMSG_MESSAGE* p_next = p_msg->p_next;
      FreeText(p_msg->p_text);
      GKI_freebuf(p_msg);
      p_msg = p_next;
    }
    tBTA_MA_BMSG_CONTENT* p_next = p_content->p_next;
    GKI_freebuf(p_content);
    p_content = p_next;
  }
  GKI_freebuf(p_body);
}

// Nested envelopes first, then the body, then the recipients; iterative, whatever the depth.
void FreeEnvelope(tBTA_MA_BMSG_ENVELOPE* p_env) {
  while (p_env != nullptr) {
    // Saved before the envelope is released. The walk goes from the outer envelope inwards along
    // p_next_env, so deep nesting uses no extra stack.
    tBTA_MA_BMSG_ENVELOPE* p_next = p_env->p_next_env;
    FreeBody(p_env->p_body);
    FreeVcards(p_env->p_recip);
    GKI_freebuf(p_env);
    p_env = p_next;
  }
}

// Walks the address of each link rather than the records, so an empty list needs no special case.
// The new record's p_next must be null, which NewRecord ensures. The walk takes time in proportion
// to the list's length.
template <typename T>
void AppendTo(T** pp_first, T* p_new) {
  while (*pp_first != nullptr) pp_first = &(*pp_first)->p_next;
  *pp_first = p_new;
}

}  // namespace

// The caller owns the message and gives it back with BTA_MaBmsgFree, which also releases
// everything added to it through the functions below.
tBTA_MA_BMSG* BTA_MaBmsgCreate(void) {
  tBTA_MA_BMSG* p = NewRecord<tBTA_MA_BMSG>();
  if (p == nullptr) APPL_TRACE_ERROR("BTA_MaBmsgCreate failed");
  return p;
}

// Releases the whole tree, so pointers obtained from any getter on this message are invalid
// afterwards.
void BTA_MaBmsgFree(tBTA_MA_BMSG* p_bmsg) {
  if (p_bmsg == nullptr) return;
  FreeText(p_bmsg->p_folder);
  FreeVcards(p_bmsg->p_orig);
  FreeEnvelope(p_bmsg->p_envelope);
  GKI_freebuf(p_bmsg);
}

// A message has one outer envelope. A second call releases the first with all it holds, so
// pointers into the old one must not be used again. If no buffer is available the message is left
// without an envelope.
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgAddEnvToBmsg(tBTA_MA_BMSG* p_bmsg) {
  if (p_bmsg == nullptr) return nullptr;
  FreeEnvelope(p_bmsg->p_envelope);
  p_bmsg->p_envelope = NewRecord<tBTA_MA_BMSG_ENVELOPE>();
  return p_bmsg->p_envelope;
}

// Each envelope nests at most one other. Calling this again on the same envelope replaces the
// nested one and everything inside it.
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgAddEnvToEnv(tBTA_MA_BMSG_ENVELOPE* p_env) {
  if (p_env == nullptr) return nullptr;
  FreeEnvelope(p_env->p_next_env);
  p_env->p_next_env = NewRecord<tBTA_MA_BMSG_ENVELOPE>();
  return p_env->p_next_env;
}

// Replaces an existing body with its contents, as the envelope functions do.
tBTA_MA_BMSG_BODY* BTA_MaBmsgAddBodyToEnv(tBTA_MA_BMSG_ENVELOPE* p_env) {
  if (p_env == nullptr) return nullptr;
  FreeBody(p_env->p_body);
  p_env->p_body = NewRecord<tBTA_MA_BMSG_BODY>();
  return p_env->p_body;
}

// Unlike the body, contents add up: each call appends a further part, kept in the order of the
// calls.
tBTA_MA_BMSG_CONTENT* BTA_MaBmsgAddContentToBody(tBTA_MA_BMSG_BODY* p_body) {
  if (p_body == nullptr) return nullptr;
  tBTA_MA_BMSG_CONTENT* p = NewRecord<tBTA_MA_BMSG_CONTENT>();
  if (p != nullptr) AppendTo(&p_body->p_content, p);
  return p;
}

// Adds a copy of the text as the next piece of this content, so the caller keeps its own buffer.
// Nothing is returned: when a buffer is missing, the content stays as it was.
void BTA_MaBmsgAddMsgContent(tBTA_MA_BMSG_CONTENT* p_content, const char* p_text) {
  if (p_content == nullptr || p_text == nullptr) return;
  char* p_copy = CopyText(p_text);
  if (p_copy == nullptr) return;
  tBTA_MA_BMSG_MESSAGE* p_msg = NewRecord<tBTA_MA_BMSG_MESSAGE>();
  if (p_msg == nullptr) {
    // The copy is not linked to anything yet, so it has to be released here or it would be lost.
    FreeText(p_copy);
    return;
  }
  p_msg->p_text = p_copy;
  // p_last makes the append independent of the number of pieces, which matters when a long message
  // arrives in many. It is null exactly while the list is empty.
  if (p_content->p_last == nullptr) {
    p_content->p_message = p_msg;
  } else {
    p_content->p_last->p_next = p_msg;
  }
  p_content->p_last = p_msg;
}

// Originators form a list in the order of the calls; the first one is what
// BTA_MaBmsgGetOrigFromBmsg returns.
tBTA_MA_BMSG_VCARD* BTA_MaBmsgAddOrigToBmsg(tBTA_MA_BMSG* p_bmsg) {
  if (p_bmsg == nullptr) return nullptr;
  tBTA_MA_BMSG_VCARD* p = NewRecord<tBTA_MA_BMSG_VCARD>();
  if (p != nullptr) AppendTo(&p_bmsg->p_orig, p);
  return p;
}

tBTA_MA_BMSG_VCARD* BTA_MaBmsgAddRecipToEnv(tBTA_MA_BMSG_ENVELOPE* p_env) {
  if (p_env == nullptr) return nullptr;
  tBTA_MA_BMSG_VCARD* p = NewRecord<tBTA_MA_BMSG_VCARD>();
  if (p != nullptr) AppendTo(&p_env->p_recip, p);
  return p;
}

// The property kind is the index into the card's array of lists, hence the range check. Repeated
// properties of one kind, such as two phone numbers, are kept in the order of the calls.
tBTA_MA_VCARD_PROP* BTA_MaBmsgAddVcardProp(tBTA_MA_BMSG_VCARD* p_vcard, tBTA_MA_VCARD_PROPERTY prop,
                                           const char* p_value, const char* p_param) {
  if (p_vcard == nullptr || prop >= BTA_MA_VCARD_PROP_MAX) return nullptr;
  tBTA_MA_VCARD_PROP* p = NewRecord<tBTA_MA_VCARD_PROP>();
  if (p == nullptr) return nullptr;
  // Both texts are copied, and either may end up null, because none was given or because no buffer
  // was available. The property is added all the same, so readers must expect null.
  p->p_value = CopyText(p_value);
  p->p_param = CopyText(p_param);
  AppendTo(&p_vcard->p_prop[prop], p);
  return p;
}

// This setter and the ones below ignore a null record, so the result of a failed add can be passed
// on without a test.
void BTA_MaBmsgSetReadSts(tBTA_MA_BMSG* p_bmsg, UINT8 read_status) {
  if (p_bmsg != nullptr) p_bmsg->read_status = read_status;
}
void BTA_MaBmsgSetMsgType(tBTA_MA_BMSG* p_bmsg, tBTA_MA_MSG_TYPE msg_type) {
  if (p_bmsg != nullptr) p_bmsg->msg_type = msg_type;
}
// A null folder leaves the present one in place. Otherwise the old text is released first, so
// p_folder must not point to it, and the folder becomes null if the copy fails.
void BTA_MaBmsgSetFolder(tBTA_MA_BMSG* p_bmsg, const char* p_folder) {
  if (p_bmsg == nullptr || p_folder == nullptr) return;
  FreeText(p_bmsg->p_folder);
  p_bmsg->p_folder = CopyText(p_folder);
}
// Setting a part id also marks the body as multipart, so that a part id of 0 can be told from none
// having been set.
void BTA_MaBmsgSetBodyPartid(tBTA_MA_BMSG_BODY* p_body, UINT16 part_id) {
  if (p_body == nullptr) return;
  p_body->part_id = part_id;
  p_body->is_multipart = TRUE;
}
void BTA_MaBmsgSetBodyEncoding(tBTA_MA_BMSG_BODY* p_body, tBTA_MA_BMSG_ENCODING encoding) {
  if (p_body != nullptr) p_body->encoding = encoding;
}
void BTA_MaBmsgSetBodyCharset(tBTA_MA_BMSG_BODY* p_body, tBTA_MA_CHARSET charset) {
  if (p_body != nullptr) p_body->charset = charset;
}
void BTA_MaBmsgSetBodyLanguage(tBTA_MA_BMSG_BODY* p_body, tBTA_MA_BMSG_LANGUAGE language) {
  if (p_body != nullptr) p_body->language = language;
}
void BTA_MaBmsgSetVcardVersion(tBTA_MA_BMSG_VCARD* p_vcard, tBTA_MA_VCARD_VERSION version) {
  if (p_vcard != nullptr) p_vcard->version = version;
}

// The getters accept null and answer with 0, null, FALSE or the unknown charset, so calls can be
// chained down the tree. Returned pointers still belong to the message.
UINT8 BTA_MaBmsgGetReadSts(const tBTA_MA_BMSG* p) { return p != nullptr ? p->read_status : 0; }
tBTA_MA_MSG_TYPE BTA_MaBmsgGetMsgType(const tBTA_MA_BMSG* p) { return p != nullptr ? p->msg_type : 0; }
const char* BTA_MaBmsgGetFolder(const tBTA_MA_BMSG* p) { return p != nullptr ? p->p_folder : nullptr; }
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetOrigFromBmsg(const tBTA_MA_BMSG* p) { return p != nullptr ? p->p_orig : nullptr; }
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetNextVcard(const tBTA_MA_BMSG_VCARD* p) { return p != nullptr ? p->p_next : nullptr; }
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgGetEnv(const tBTA_MA_BMSG* p) { return p != nullptr ? p->p_envelope : nullptr; }
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgGetNextEnv(const tBTA_MA_BMSG_ENVELOPE* p) {
  return p != nullptr ? p->p_next_env : nullptr;
}
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetRecipFromEnv(const tBTA_MA_BMSG_ENVELOPE* p) {
  return p != nullptr ? p->p_recip : nullptr;
}
tBTA_MA_BMSG_BODY* BTA_MaBmsgGetBodyFromEnv(const tBTA_MA_BMSG_ENVELOPE* p) {
  return p != nullptr ? p->p_body : nullptr;
}
tBTA_MA_BMSG_CONTENT* BTA_MaBmsgGetContentFromBody(const tBTA_MA_BMSG_BODY* p) {
  return p != nullptr ? p->p_content : nullptr;
}
tBTA_MA_BMSG_CONTENT* BTA_MaBmsgGetNextContent(const tBTA_MA_BMSG_CONTENT* p) {
  return p != nullptr ? p->p_next : nullptr;
}
// Starts a walk over the text pieces. The position is kept in the content record itself, so only
// one walk per content can run at a time, and the parameter cannot be const.
const char* BTA_MaBmsgGetMsgContent(tBTA_MA_BMSG_CONTENT* p) {
  if (p == nullptr) return nullptr;
  p->p_cursor = p->p_message;
  return p->p_cursor != nullptr ? p->p_cursor->p_text : nullptr;
}
// Continues the walk begun by BTA_MaBmsgGetMsgContent. Before that call, and after the last piece,
// the cursor is null and so is the result, however often it is asked.
const char* BTA_MaBmsgGetNextMsgContent(tBTA_MA_BMSG_CONTENT* p) {
  if (p == nullptr || p->p_cursor == nullptr) return nullptr;
  p->p_cursor = p->p_cursor->p_next;
  return p->p_cursor != nullptr ? p->p_cursor->p_text : nullptr;
}
UINT16 BTA_MaBmsgGetBodyPartid(const tBTA_MA_BMSG_BODY* p) { return p != nullptr ? p->part_id : 0; }
BOOLEAN BTA_MaBmsgIsBodyMultiPart(const tBTA_MA_BMSG_BODY* p) { return p != nullptr ? p->is_multipart : FALSE; }
tBTA_MA_BMSG_ENCODING BTA_MaBmsgGetBodyEncoding(const tBTA_MA_BMSG_BODY* p) { return p != nullptr ? p->encoding : 0; }
tBTA_MA_BMSG_LANGUAGE BTA_MaBmsgGetBodyLanguage(const tBTA_MA_BMSG_BODY* p) { return p != nullptr ? p->language : 0; }
tBTA_MA_CHARSET BTA_MaBmsgGetBodyCharset(const tBTA_MA_BMSG_BODY* p) {
  return p != nullptr ? p->charset : BTA_MA_CHARSET_UNKNOWN;
}
tBTA_MA_VCARD_VERSION BTA_MaBmsgGetVcardVersion(const tBTA_MA_BMSG_VCARD* p) { return p != nullptr ? p->version : 0; }
// Returns the first property of that kind; BTA_MaBmsgGetNextVcardProp leads to the others.
tBTA_MA_VCARD_PROP* BTA_MaBmsgGetVcardProp(const tBTA_MA_BMSG_VCARD* p, tBTA_MA_VCARD_PROPERTY prop) {
  return p != nullptr && prop < BTA_MA_VCARD_PROP_MAX ? p->p_prop[prop] : nullptr;
}
tBTA_MA_VCARD_PROP* BTA_MaBmsgGetNextVcardProp(const tBTA_MA_VCARD_PROP* p) {
  return p != nullptr ? p->p_next : nullptr;
}
const char* BTA_MaBmsgGetVcardPropValue(const tBTA_MA_VCARD_PROP* p) { return p != nullptr ? p->p_value : nullptr; }
const char* BTA_MaBmsgGetVcardPropParam(const tBTA_MA_VCARD_PROP* p) { return p != nullptr ? p->p_param : nullptr; }

// ----- Streams --------------------------------------------------------------------------------------

BOOLEAN BTA_MaInitMemStream(tBTA_MA_STREAM* p_stream, UINT8* p_buffer, UINT16 size) {
  if (p_stream == nullptr) return FALSE;
  p_stream->type = BTA_MA_STREAM_TYPE_MEM;
  p_stream->status = BTA_MA_STATUS_OK;
  // Without a buffer the size is forced to 0, so any write of one byte or more fails instead of
  // going through a null pointer.
  p_stream->size = p_buffer != nullptr ? size : 0;
  p_stream->fd = -1;
  p_stream->p_buffer = p_buffer;
  // p_next is the write position. Its distance from p_buffer is the number of bytes used, and must
  // stay within size.
  p_stream->p_next = p_buffer;
  return TRUE;
}

// On failure the stream is still fully set up, with no descriptor and the no-file status, so later
// writes are refused and closing it does nothing.
BOOLEAN BTA_MaInitFileStream(tBTA_MA_STREAM* p_stream, const char* p_path, int oflags) {
  if (p_stream == nullptr) {
    APPL_TRACE_ERROR("Invalid stream pointer");
    return FALSE;
  }
  p_stream->type = BTA_MA_STREAM_TYPE_FILE;
  p_stream->status = BTA_MA_STATUS_OK;
  p_stream->size = 0;
  p_stream->p_buffer = nullptr;
  p_stream->p_next = nullptr;
  p_stream->fd = p_path != nullptr ? bta_ma_co_open(p_path, oflags) : -1;
  if (p_stream->fd < 0) {
    // Any negative result from the call-out is turned into -1, the one value that stands for no
    // open file.
    p_stream->fd = -1;
    p_stream->status = BTA_MA_STATUS_NO_FILE;
    APPL_TRACE_ERROR("Unable to open file %s", p_path != nullptr ? p_path : "");
  }
  return p_stream->status == BTA_MA_STATUS_OK ? TRUE : FALSE;
}

// Does nothing and returns 0 for a memory stream or a file that is not open; otherwise passes on
// the result of the call-out.
int BTA_MaCloseStream(tBTA_MA_STREAM* p_stream) {
  if (p_stream == nullptr || p_stream->type != BTA_MA_STREAM_TYPE_FILE || p_stream->fd < 0) return 0;
  const int result = bta_ma_co_close(p_stream->fd);
  // Cleared even when closing failed, so a second call cannot close a descriptor that may by then
  // belong to another file.
  p_stream->fd = -1;
  return result;
}

// The single point through which all text reaches a stream. It alone knows whether the target is a
// file or memory.
BOOLEAN bta_ma_stream_buf(tBTA_MA_STREAM* p_stream, const UINT8* p_data, UINT16 len) {
  if (p_stream == nullptr || p_data == nullptr) return FALSE;
  // A failure is permanent until the stream is set up again. This lets callers make many writes
  // and test the status once, and prevents later text from following a gap.
  if (p_stream->status != BTA_MA_STATUS_OK) return FALSE;
  if (p_stream->type == BTA_MA_STREAM_TYPE_FILE) {
    // A short write loses the message's tail: the stream fails rather than report it whole.
    if (len > 0 && bta_ma_co_write(p_stream->fd, p_data, len) != len) {
      APPL_TRACE_ERROR("bta_ma_stream: write of %u bytes failed", len);
      p_stream->status = BTA_MA_STATUS_FAIL;
    }
  } else {
    // With a size of 100 and 95 bytes used, room is 5. Writing 8 bytes then copies 5, moves p_next
    // to the end and fails the stream.
    const UINT16 room = static_cast<UINT16>(p_stream->size - (p_stream->p_next - p_stream->p_buffer));
    const UINT16 n = len <= room ? len : room;
    if (n > 0) std::memcpy(p_stream->p_next, p_data, n);
    p_stream->p_next += n;
    if (n < len) p_stream->status = BTA_MA_STATUS_FAIL;
  }
  return p_stream->status == BTA_MA_STATUS_OK ? TRUE : FALSE;
}

BOOLEAN bta_ma_stream_str(tBTA_MA_STREAM* p_stream, const char* p_text) {
  if (p_text == nullptr) return FALSE;
  const size_t len = std::strlen(p_text);
  // The length is handed on as 16 bits. Without this test the cast would shorten a longer text and
  // the loss would go unnoticed.
  if (len > 0xFFFF) {
    if (p_stream != nullptr) p_stream->status = BTA_MA_STATUS_FAIL;
    return FALSE;
  }
  return bta_ma_stream_buf(p_stream, reinterpret_cast<const UINT8*>(p_text), static_cast<UINT16>(len));
}

// The largest 32-bit value, 4294967295, needs 10 digits and a zero, so 16 bytes are enough.
BOOLEAN bta_ma_stream_value(tBTA_MA_STREAM* p_stream, UINT32 value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(value));
  return bta_ma_stream_str(p_stream, text);
}

BOOLEAN bta_ma_stream_boolean_yes_no(tBTA_MA_STREAM* p_stream, BOOLEAN flag) {
  return bta_ma_stream_str(p_stream, flag ? "yes" : "no");
}

// Writes the handle as lower-case hexadecimal without its leading zero bytes. Whole bytes are
// skipped, not single digits: a handle ending in 01 2A, with zeros before, becomes 012a.
BOOLEAN bta_ma_stream_handle(tBTA_MA_STREAM* p_stream, const tBTA_MA_MSG_HANDLE handle) {
  int i = 0;
  while (i < BTA_MA_HANDLE_SIZE && handle[i] == 0) ++i;
  for (; i < BTA_MA_HANDLE_SIZE; ++i) {
    char text[3];
    std::snprintf(text, sizeof(text), "%02x", handle[i]);
    if (!bta_ma_stream_str(p_stream, text)) return FALSE;
  }
  return bta_ma_stream_ok(p_stream);
}

// Copies the text in runs: ordinary characters are only passed over, and a run is written when a
// special character or the end is met. For a<b it writes a, then the reference for the less-than
// sign, then b. Null writes nothing and is no failure.
BOOLEAN bta_ma_stream_escaped(tBTA_MA_STREAM* p_stream, const char* p_text) {
  if (p_text == nullptr) return bta_ma_stream_ok(p_stream);
  const char* p_run = p_text;
  for (const char* p = p_text;; ++p) {
    const char* p_ref = nullptr;
    switch (*p) {
      case '"': p_ref = "&quot;"; break;
      case '&': p_ref = "&amp;"; break;
      case '\'': p_ref = "&apos;"; break;
      case '<': p_ref = "&lt;"; break;
      case '>': p_ref = "&gt;"; break;
      default: break;
    }
    // The terminating zero must get past this test, otherwise the last run would not be written
    // and the loop would read on past the text.
    if (p_ref == nullptr && *p != 0) continue;
    if (p > p_run) bta_ma_stream_buf(p_stream, reinterpret_cast<const UINT8*>(p_run), static_cast<UINT16>(p - p_run));
    if (*p == 0) break;
    bta_ma_stream_str(p_stream, p_ref);
    // The next run begins after the special character, since its reference has been written in its
    // place.
    p_run = p + 1;
  }
  return bta_ma_stream_ok(p_stream);
}

// A null stream counts as failed, so the text builders can pass their argument through without
// testing it first.
BOOLEAN bta_ma_stream_ok(const tBTA_MA_STREAM* p_stream) {
  return p_stream != nullptr && p_stream->status == BTA_MA_STATUS_OK ? TRUE : FALSE;
}

// Counts the bytes in the buffer, no terminator included. After an overflow it still gives the
// part that fitted, so test the status before using it as a length.
UINT16 bta_ma_stream_used_size(const tBTA_MA_STREAM* p_stream) {
  if (p_stream == nullptr || p_stream->type != BTA_MA_STREAM_TYPE_MEM) return 0;
  return static_cast<UINT16>(p_stream->p_next - p_stream->p_buffer);
}

// ----- Names ----------------------------------------------------------------------------------------

namespace {

struct TypeName {
  tBTA_MA_MSG_TYPE type;
  const char* name;
};
// Each row carries its code, so unlike the tables below this one may be reordered without changing
// a meaning.
constexpr TypeName kMsgTypes[] = {
    {BTA_MA_MSG_TYPE_EMAIL, "EMAIL"},
    {BTA_MA_MSG_TYPE_SMS_GSM, "SMS_GSM"},
    {BTA_MA_MSG_TYPE_SMS_CDMA, "SMS_CDMA"},
    {BTA_MA_MSG_TYPE_MMS, "MMS"},
};
// In this and the following name tables the position is the code: UTF-8 is charset 1, G-UCS2 is
// encoding 3, ENGLISH is language 5. Inserting or moving an entry changes the code of those after
// it, so the order has to match the constants.
constexpr const char* kCharsets[] = {"native", "UTF-8"};
constexpr const char* kEncodings[] = {"8BIT",    "G-7BIT",    "G-7BITEXT", "G-UCS2",  "G-8BIT",
                                      "C-8BIT",  "C-EPM",     "C-7ASCII",  "C-IA5",   "C-UNICODE",
                                      "C-SJIS",  "C-KOREAN",  "C-LATINHEB", "C-LATIN"};
constexpr const char* kLanguages[] = {"",       "UNKNOWN", "SPANISH",  "TURKISH", "PORTUGUESE", "ENGLISH",
                                      "FRENCH", "JAPANESE", "KOREAN", "CHINESE", "HEBREW"};
// Indexed by event type. The names are sent as they stand, so their spelling and case matter.
constexpr const char* kEvtTypes[] = {"NewMessage",      "DeliverySuccess", "SendingSuccess", "DeliveryFailure",
                                     "SendingFailure",  "MemoryFull",      "MemoryAvailable", "MessageDeleted",
                                     "MessageShift",    "ReadStatusChanged"};
constexpr const char* kRcvStatuses[] = {"complete", "fractioned", "notification"};

// Folds only the letters a to z, so the result does not depend on the locale.
bool EqualNoCase(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  // The loop ends when either text does; they are equal only if both ended together. UTF and UTF-8
  // therefore differ.
  return *a == *b;
}

// Turns a name into its position in the table. N comes from the array itself, so a longer table
// needs no change here. When nothing matches, *p_out is left as it was, and a default set by the
// caller survives.
template <size_t N>
BOOLEAN FindName(const char* const (&table)[N], const char* p_text, UINT8* p_out, bool any_case) {
  if (p_text == nullptr || p_out == nullptr) return FALSE;
  for (size_t i = 0; i < N; ++i) {
    if (any_case ? EqualNoCase(table[i], p_text) : std::strcmp(table[i], p_text) == 0) {
      *p_out = static_cast<UINT8>(i);
      return TRUE;
    }
  }
  return FALSE;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Up to n hexadecimal digits; stops at the first other character.
UINT32 HexValue(const char* p, size_t n) {
  UINT32 v = 0;
  // Each digit moves the value up four bits: 1A gives 1, then 16 + 10 = 26. More than eight digits
  // would push the first ones out of the 32 bits.
  for (size_t i = 0; i < n && HexDigit(p[i]) >= 0; ++i) v = (v << 4) | static_cast<UINT32>(HexDigit(p[i]));
  return v;
}

// Most significant byte first, whatever the byte order of the processor: 0x01020304 is stored as
// 01 02 03 04.
void PutBe32(UINT8* p, UINT32 v) {
  p[0] = static_cast<UINT8>(v >> 24);
  p[1] = static_cast<UINT8>(v >> 16);
  p[2] = static_cast<UINT8>(v >> 8);
  p[3] = static_cast<UINT8>(v);
}

}  // namespace

// Returns null for a type that has no row; the listing and report writers treat that as a failure
// of the whole text.
const char* bta_ma_msg_typ_to_string(tBTA_MA_MSG_TYPE msg_type) {
  for (const TypeName& t : kMsgTypes)
    if (t.type == msg_type) return t.name;
  return nullptr;
}

// The match is exact, including case, and *p_type is written only when it succeeds.
BOOLEAN bta_ma_str_to_msg_typ(const char* p_text, tBTA_MA_MSG_TYPE* p_type) {
  if (p_text == nullptr || p_type == nullptr) return FALSE;
  for (const TypeName& t : kMsgTypes) {
    if (std::strcmp(t.name, p_text) == 0) {
      *p_type = t.type;
      return TRUE;
    }
  }
  return FALSE;
}

// Peers write the charset in either case ("native", "NATIVE"); both mean the same.
BOOLEAN bta_ma_str_to_charset(const char* p_text, tBTA_MA_CHARSET* p_charset) {
  return FindName(kCharsets, p_text, p_charset, true);
}

BOOLEAN bta_ma_str_to_encoding(const char* p_text, tBTA_MA_BMSG_ENCODING* p_encoding) {
  return FindName(kEncodings, p_text, p_encoding, false);
}

BOOLEAN bta_ma_str_to_language(const char* p_text, tBTA_MA_BMSG_LANGUAGE* p_language) {
  return FindName(kLanguages, p_text, p_language, false);
}

// The range test also guards the array access: a code beyond the table gives null, which the
// caller has to handle.
const char* bta_ma_encoding_to_string(tBTA_MA_BMSG_ENCODING encoding) {
  return encoding < std::size(kEncodings) ? kEncodings[encoding] : nullptr;
}

const char* bta_ma_language_to_string(tBTA_MA_BMSG_LANGUAGE language) {
  return language < std::size(kLanguages) ? kLanguages[language] : nullptr;
}

const char* bta_ma_evt_typ_to_string(tBTA_MA_EVT_TYPE evt_type) {
  return evt_type < std::size(kEvtTypes) ? kEvtTypes[evt_type] : nullptr;
}

const char* bta_ma_rcv_status_to_string(UINT8 rcv_status) {
  return rcv_status < std::size(kRcvStatuses) ? kRcvStatuses[rcv_status] : nullptr;
}

// Reads a handle of up to BTA_MA_HANDLE_TEXT_LEN digits, aligned to the right, so leading zeros
// may be left out. That makes it accept what bta_ma_stream_handle writes.
BOOLEAN bta_mse_convert_hex_str_to_64bit_handle(const char* p_text, tBTA_MA_MSG_HANDLE handle) {
  APPL_TRACE_DEBUG("bta_mse_convert_hex_str_to_64bit_handle");
  // Cleared before any test, so the caller finds a zero handle, not old bytes, when FALSE is
  // returned.
  std::memset(handle, 0, BTA_MA_HANDLE_SIZE);
  if (p_text == nullptr) return FALSE;
  const size_t len = std::strlen(p_text);
  if (len > BTA_MA_HANDLE_TEXT_LEN) return FALSE;
  // The last eight digits form the low half and those before them the high half. For 0123456789
  // the high half is 01 and the low half 23456789, giving the bytes 00 00 00 01 23 45 67 89. With
  // exactly eight digits the high half is 0.
  if (len >= 8) {
    PutBe32(handle, HexValue(p_text, len - 8));
    PutBe32(handle + 4, HexValue(p_text + len - 8, 8));
  } else {
    PutBe32(handle + 4, HexValue(p_text, len));
  }
  return TRUE;
}

// Computes the length the framed parts will take without building them. A null body, or one with
// no content, gives 0.
UINT32 bta_ma_get_body_length(const tBTA_MA_BMSG_BODY* p_body) {
  // "BEGIN:MSG" CR LF, and CR LF "END:MSG" CR LF around each part's text.
  constexpr UINT32 kPartFrame = 22;
  UINT32 total = 0;
  for (const tBTA_MA_BMSG_CONTENT* p_content = p_body != nullptr ? p_body->p_content : nullptr; p_content != nullptr;
       p_content = p_content->p_next) {
    // The frame counts once per content, however many pieces its text has: pieces of 5 and 3 bytes
    // give 22 + 5 + 3 = 30. A content without text still adds 22.
    total += kPartFrame;
    for (const tBTA_MA_BMSG_MESSAGE* p_msg = p_content->p_message; p_msg != nullptr; p_msg = p_msg->p_next) {
      // Counts bytes, not characters, so a UTF-8 letter stored in two bytes adds 2.
      const UINT32 len = p_msg->p_text != nullptr ? static_cast<UINT32>(std::strlen(p_msg->p_text)) : 0;
      total += len;
      APPL_TRACE_DEBUG("total=%d len=%d text=%s", static_cast<int>(total), static_cast<int>(len),
                       p_msg->p_text != nullptr ? p_msg->p_text : "");
    }
  }
  APPL_TRACE_DEBUG("bta_ma_get_body_length len=%d", static_cast<int>(total));
  return total;
}
