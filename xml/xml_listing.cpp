// The folder listing and the vCard listing with their writers, and the readers that turn a listing,
// a message listing or an event report arriving block by block into the caller's entries. A reader
// records the tokens of one block (as pointers into it) and turns them into entries afterwards, so a
// block's text is copied once, into the caller's storage.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "gki/gki.h"
#include "xml/xml_api.h"
#include "xml/xml_int.h"

namespace {

// ----- Writers -------------------------------------------------------------------------------------

class Writer {
 public:
  // A null buffer gets capacity 0, so the first non-empty Put fails and Finish reports FALSE;
  // callers need no null check of their own.
  Writer(char* p_buf, UINT16 cap) : p_buf_(p_buf), cap_(p_buf == nullptr ? 0 : cap) {}

  // Appends all n bytes or none. The first piece that does not fit clears ok_, and from then on
  // later pieces are refused too, even short ones that would still fit; otherwise the output could
  // have a hole in the middle. With cap_ 10 and len_ 8, a piece of 3 bytes fails because 3 > 2. No
  // NUL is written after the text.
  void Put(const char* p_text, size_t n) {
    if (!ok_ || n > static_cast<size_t>(cap_ - len_)) {
      ok_ = false;
      return;
    }
    std::memcpy(p_buf_ + len_, p_text, n);
    len_ = static_cast<UINT16>(len_ + n);
  }
  void Put(const char* p_text) { Put(p_text, std::strlen(p_text)); }

  // Text that a peer reads as an attribute value: the five markup characters become references.
  void PutEscaped(const char* p_text) {
    // A null text counts as empty, so an entry without a name is still written, with name="".
    for (; p_text != nullptr && *p_text != 0; ++p_text) {
      switch (*p_text) {
        case '"': Put("&quot;"); break;
        case '&': Put("&amp;"); break;
        case '\'': Put("&apos;"); break;
        case '<': Put("&lt;"); break;
        case '>': Put("&gt;"); break;
        // Passes a length of 1 because p_text points into the middle of a longer string; the
        // one-argument Put would append all the rest of it.
        default: Put(p_text, 1); break;
      }
    }
  }

  // Writes nothing unless the whole text fitted.
  BOOLEAN Finish(UINT16* p_len) {
    *p_len = ok_ ? len_ : 0;
    // On failure the length is 0, though the buffer may already hold the pieces that fitted before
    // the overflow. The caller must go by the length and not by the buffer's contents.
    return ok_ ? TRUE : FALSE;
  }

 private:
  char* p_buf_;
  UINT16 cap_;
  UINT16 len_ = 0;
  bool ok_ = true;
};

constexpr char kXmlDecl[] = "<?xml version=\"1.0\"?>\n";

// "." and ".." are left out of listings: the entry writers then produce no text but still succeed,
// so they return TRUE with a length of 0. A null name is not a dot entry.
bool IsDotEntry(const char* p_name) {
  return p_name != nullptr && (std::strcmp(p_name, ".") == 0 || std::strcmp(p_name, "..") == 0);
}

}  // namespace

BOOLEAN XML_FolderListHeader(char* p_buf, UINT16* p_len, BOOLEAN is_root) {
  // *p_len carries two meanings in the writers here: on entry the room in p_buf, on return the
  // bytes written. A caller that builds a listing piece by piece must set it to the remaining room
  // before each call and advance its buffer by the result.
  Writer w(p_buf, *p_len);
  w.Put(kXmlDecl);
  w.Put("<!DOCTYPE folder-listing SYSTEM \"obex-folder-listing.dtd\">\n<folder-listing version=\"1.0\">\n");
  if (!is_root) w.Put(" <parent-folder/>\n");
  return w.Finish(p_len);
}

BOOLEAN XML_FolderListEntry(char* p_buf, UINT16* p_len, const tXML_FOLDER_ITEM* p_item) {
  Writer w(p_buf, *p_len);
  if (!IsDotEntry(p_item->p_name)) {
    w.Put(p_item->is_folder ? " <folder name=\"" : " <file name=\"");
    w.PutEscaped(p_item->p_name);
    if (p_item->is_folder) {
      w.Put("\"/>\n");
    } else {
      // Large enough for both texts formatted into it: the size and permission part takes at most
      // 35 characters (a ten-digit size and "RWD"), the creation time 27. The name goes through
      // PutEscaped instead, since its length has no bound here.
      char text[96];
      std::snprintf(text, sizeof(text), "\" size=\"%u\" user-perm=\"R%s\"", static_cast<unsigned>(p_item->size),
                    p_item->read_only ? "" : "WD");
      w.Put(text);
      if (p_item->has_ctime) {
        // The remainders keep each number within its printed width, so the text has a fixed length
        // whatever the fields hold. 5 March 2024, 07:08:09 becomes "20240305T070809Z". The fields
        // are written as given, with no time zone conversion before the "Z".
        std::snprintf(text, sizeof(text), " created=\"%04u%02u%02uT%02u%02u%02uZ\"", p_item->year % 10000u,
                      p_item->month % 100u, p_item->day % 100u, p_item->hour % 100u, p_item->minute % 100u,
                      p_item->second % 100u);
        w.Put(text);
      }
      w.Put("/>\n");
    }
  }
  return w.Finish(p_len);
}

BOOLEAN XML_FolderListEnd(char* p_buf, UINT16* p_len) {
  Writer w(p_buf, *p_len);
  w.Put("</folder-listing>");
  return w.Finish(p_len);
}

BOOLEAN XML_VlistHeader(char* p_buf, UINT16* p_len) {
  Writer w(p_buf, *p_len);
  w.Put(kXmlDecl);
  w.Put("<!DOCTYPE vcard-listing SYSTEM \"vcard-listing.dtd\">\n<vCard-listing version=\"1.0\">\n");
  return w.Finish(p_len);
}

BOOLEAN XML_VlistEntry(char* p_buf, UINT16* p_len, const char* p_handle, const char* p_name) {
  Writer w(p_buf, *p_len);
  if (!IsDotEntry(p_handle)) {
    w.Put(" <card handle = \"");
    w.PutEscaped(p_handle);
    w.Put("\" name = \"");
    w.PutEscaped(p_name);
    w.Put("\"/>\n");
  }
  return w.Finish(p_len);
}

BOOLEAN XML_VlistEnd(char* p_buf, UINT16* p_len) {
  Writer w(p_buf, *p_len);
  w.Put("</vCard-listing>");
  return w.Finish(p_len);
}

// ----- Readers -------------------------------------------------------------------------------------

namespace {

// Each of the four id sets gives its root element the id 1. ListCallback is shared by them and
// recognises the root by this value alone, so a new id set has to keep to it.
constexpr UINT8 kRootId = 1;
// Value of entry_start when the open entry's first record is not in the current record array,
// because the entry began in an earlier block or an earlier round of parsing, or when no entry is
// open.
constexpr UINT16 kNoRecord = 0xFFFF;

// Folder listing ids.
constexpr UINT8 FL_LISTING = 1, FL_FILE = 2, FL_FOLDER = 3, FL_PARENT = 4, FL_NAME = 5, FL_SIZE = 6,
                FL_TYPE = 7, FL_MODIFIED = 8, FL_CREATED = 9, FL_ACCESSED = 10, FL_USER_PERM = 11,
                FL_GROUP_PERM = 12, FL_OTHER_PERM = 13, FL_GROUP = 14, FL_OWNER = 15, FL_VERSION = 16,
                FL_LANG = 17, FL_UNKNOWN = 18, FL_EMPTY_END = 19, FL_END = 20;
// vCard listing ids.
constexpr UINT8 VL_LISTING = 1, VL_CARD = 2, VL_HANDLE = 3, VL_NAME = 4, VL_VERSION = 5, VL_UNKNOWN = 6,
                VL_EMPTY_END = 7, VL_END = 8;

// Several names may share one id, as the two event report roots do; Lookup goes through the whole
// table and returns the id of whichever name matches.
struct IdName {
  UINT8 id;
  const char* name;
};

constexpr IdName kFolderNames[] = {
    {FL_LISTING, "folder-listing"}, {FL_FILE, "file"}, {FL_FOLDER, "folder"}, {FL_PARENT, "parent-folder"},
    {FL_NAME, "name"}, {FL_SIZE, "size"}, {FL_TYPE, "type"}, {FL_MODIFIED, "modified"},
    {FL_CREATED, "created"}, {FL_ACCESSED, "accessed"}, {FL_USER_PERM, "user-perm"},
    {FL_GROUP_PERM, "group-perm"}, {FL_OTHER_PERM, "other-perm"}, {FL_GROUP, "group"},
    {FL_OWNER, "owner"}, {FL_VERSION, "version"}, {FL_LANG, "xml:lang"},
};
constexpr IdName kVlistNames[] = {
    {VL_LISTING, "vCard-listing"}, {VL_CARD, "card"}, {VL_HANDLE, "handle"}, {VL_NAME, "name"},
    {VL_VERSION, "version"},
};

// Children permitted under an element; none under any element not listed.
struct Children {
  UINT8 parent;
  // The longest list in use has 17 ids (the attributes of "msg"), which leaves one place for the
  // terminating 0 that aggregate initialisation supplies. A longer list needs a larger array, or
  // the loop in Lookup would run past its end.
  UINT8 ids[18];  // 0-terminated
};
// Parent 0 stands for the empty element stack, whose slot 0 holds 0. Elements and attributes share
// these lists, since Lookup treats both as names permitted under the element on top.
constexpr Children kFolderChildren[] = {
    {0, {FL_LISTING, FL_FILE, FL_FOLDER, FL_PARENT}},
    {FL_LISTING, {FL_VERSION, FL_FILE, FL_FOLDER, FL_PARENT}},
    {FL_FILE, {FL_NAME, FL_SIZE, FL_TYPE, FL_MODIFIED, FL_CREATED, FL_ACCESSED, FL_USER_PERM, FL_GROUP_PERM,
               FL_OTHER_PERM, FL_GROUP, FL_OWNER, FL_LANG}},
    {FL_FOLDER, {FL_NAME, FL_SIZE, FL_TYPE, FL_MODIFIED, FL_CREATED, FL_ACCESSED, FL_USER_PERM, FL_GROUP_PERM,
                 FL_OTHER_PERM, FL_GROUP, FL_OWNER, FL_LANG}},
};
constexpr Children kVlistChildren[] = {
    {0, {VL_LISTING}},
    {VL_LISTING, {VL_VERSION, VL_CARD}},
    {VL_CARD, {VL_HANDLE, VL_NAME}},
};

// What differs between the listing formats, so that ListCallback and ListParse can serve them all.
// record_cap limits the records of one round and also decides in ListParse which buffer is
// requested for them.
struct ReaderKind {
  const IdName* names;
  size_t n_names;
  const Children* children;
  size_t n_children;
  // "unknown" is pushed for an element that is not permitted where it stands. It has no children
  // list, so everything nested in it is unknown too and a foreign subtree is passed over with the
  // depth still right. "empty_end" marks an element as closed, while "end" marks the ">" of a
  // start tag whose element stays open.
  UINT8 unknown, empty_end, end;
  UINT16 record_cap;
};

const ReaderKind kFolderKind = {kFolderNames, std::size(kFolderNames), kFolderChildren, std::size(kFolderChildren),
                                FL_UNKNOWN, FL_EMPTY_END, FL_END, XML_FOLDER_RECORDS};
const ReaderKind kVlistKind = {kVlistNames, std::size(kVlistNames), kVlistChildren, std::size(kVlistChildren),
                               VL_UNKNOWN, VL_EMPTY_END, VL_END, XML_VLIST_RECORDS};

// The whole record array lives in one GKI buffer, so raising a record count or enlarging the
// record must stop the build here before ListCallback can write past that buffer.
static_assert(sizeof(tXML_LIST_RECORD) * XML_FOLDER_RECORDS <= GKI_BUF4_SIZE, "folder records fit pool 4");
static_assert(sizeof(tXML_LIST_RECORD) * XML_VLIST_RECORDS <= GKI_BUF3_SIZE, "vCard records fit 2200 bytes");
static_assert(sizeof(tXML_LIST_RECORD) * XML_MAP_RECORDS <= GKI_BUF3_SIZE, "message records fit 2200 bytes");

// Whether prefix:name (or name alone) is exactly `text`.
bool NameIs(const tXML_EVT_RECORD* p_rec, const char* text) {
  // The total length is compared first, which keeps the memcmp calls and the index of the colon
  // inside `text`. For "xml:lang" the prefix has 3 bytes and the name 4, and 3 + 1 + 4 equals the
  // 8 of the text. The comparison is case-sensitive.
  const size_t n = std::strlen(text);
  if (p_rec->prefix_len == 0) return p_rec->name_len == n && std::memcmp(p_rec->p_name, text, n) == 0;
  return static_cast<size_t>(p_rec->prefix_len) + 1 + p_rec->name_len == n &&
         std::memcmp(p_rec->p_prefix, text, p_rec->prefix_len) == 0 && text[p_rec->prefix_len] == ':' &&
         std::memcmp(p_rec->p_name, text + p_rec->prefix_len + 1, p_rec->name_len) == 0;
}

// Id of the name among the children permitted under the top element; 0 when it is not one.
UINT8 Lookup(const ReaderKind& kind, const tXML_EVT_RECORD* p_rec) {
  // For a start tag this runs before the push, so the top is the parent of the new element; for an
  // attribute the top is the element that carries it. The same name can thus mean different things
  // by place: "type" is an attribute id under "file" but yields 0 directly under "folder-listing".
  const UINT8 parent = p_rec->stk[p_rec->top];
  for (size_t c = 0; c < kind.n_children; ++c) {
    if (kind.children[c].parent != parent) continue;
    for (const UINT8* id = kind.children[c].ids; *id != 0; ++id) {
      for (size_t i = 0; i < kind.n_names; ++i) {
        if (kind.names[i].id == *id && NameIs(p_rec, kind.names[i].name)) return *id;
      }
    }
  }
  return 0;
}

// The pointer is stored in the record as plain bytes; copying it out with memcpy avoids any demand
// on the alignment of that field.
UINT8* RecordValue(const tXML_LIST_RECORD& r) {
  UINT8* p = nullptr;
  std::memcpy(&p, r.value_ptr, sizeof(p));
  return p;
}

// Adds one record, or changes nothing and returns false when there is no array or it is full. The
// text itself is not copied: p_value must stay valid until Convert has dealt with the record,
// which is why a caller short of storage has to keep the block in place.
bool Append(tXML_LIST_BLOCK* b, UINT8* p_value, UINT16 len, UINT8 id, UINT8 depth) {
  if (b->p_records == nullptr || b->used >= b->record_cap) return false;
  tXML_LIST_RECORD& r = b->p_records[b->used++];
  std::memcpy(r.value_ptr, &p_value, sizeof(p_value));
  r.value_len = len;
  r.id = id;
  r.depth = depth;
  return true;
}

// The records are full. Unless the statement began on an empty buffer, stop: the records are
// turned into entries and the statement is parsed again. One that fills every record alone is
// malformed (no valid element has that many attributes this reader keeps).
UINT8 RecordsFull(const tXML_LIST_BLOCK* b) { return b->mark_used == 0 ? XML_CB_ABORT : XML_CB_STOP; }

// Removing the last element closes the root, and that is what sets `complete`, from which
// ListParse derives XML_OBJ_ST_DONE. With an empty stack nothing happens.
void Pop(tXML_EVT_RECORD* p_rec, tXML_LIST_BLOCK* b) {
  if (p_rec->top == 0) return;
  p_rec->stk[p_rec->top] = 0;
  --p_rec->top;
  if (p_rec->top == 0) b->complete = TRUE;
}

// Translates parser events into records and keeps the element stack. A start tag gives one record,
// each known attribute one, and the tag's end one. For a file in a folder listing the depths are 2
// for the start, 3 for its attributes and 2 again for its end; Convert pairs start and end by that
// number. XML_CB_STOP makes the parser pause at the current statement, XML_CB_ABORT makes it give
// up the object.
UINT8 ListCallback(const ReaderKind& kind, UINT8 event, tXML_EVT_RECORD* p_rec, tXML_LIST_BLOCK* b) {
  switch (event) {
    case XML_TAG: {
      UINT8 id = Lookup(kind, p_rec);
      if (id == 0) id = kind.unknown;
      // Slot 0 of the stack is the empty level, so at most XML_STK_DEPTH - 1 elements can be open.
      // Refusing a deeper one aborts the parse, and ListParse then reports XML_OBJ_ST_BAD unless
      // the entry array is full.
      if (!XML_StackPush(p_rec, id)) {
        XML_TRACE_WARNING("listing nested deeper than %u levels", XML_STK_DEPTH - 1);
        return XML_CB_ABORT;
      }
      if (id == kRootId) b->root_seen = TRUE;
      // The push above has already taken place when this append fails. The parser answers both a
      // stop and an abort with XML_PARTIAL, which takes the stack back to the last mark.
      if (!Append(b, nullptr, 0, id, p_rec->top)) return RecordsFull(b);
      return XML_CB_GO_ON;
    }
    case XML_TAG_END: {
      const bool empty = (p_rec->flag & 0xFF) == 1;
      // The record is added before Pop so that it carries the element's own depth, the same one
      // its start record has. After the pop it would carry the parent's depth and Convert would
      // not close the entry.
      if (!Append(b, nullptr, 0, empty ? kind.empty_end : kind.end, p_rec->top)) return RecordsFull(b);
      if (empty) Pop(p_rec, b);
      return XML_CB_GO_ON;
    }
    case XML_ATTRIBUTE: {
      const UINT8 id = Lookup(kind, p_rec);
      // Attributes that are not known here take up no record, so they cannot fill the array.
      if (id == 0) return XML_CB_GO_ON;
      if (!Append(b, p_rec->p_value, p_rec->value_len, id, static_cast<UINT8>(p_rec->top + 1))) {
        return RecordsFull(b);
      }
      return XML_CB_GO_ON;
    }
    case XML_ETAG:
      // An end tag with nothing open is passed over; there is no element it could close.
      if (p_rec->top == 0) return XML_CB_GO_ON;
      // A separate end tag ends the element as "/>" does.
      if (!Append(b, nullptr, 0, kind.empty_end, p_rec->top)) return RecordsFull(b);
      Pop(p_rec, b);
      return XML_CB_GO_ON;
    case XML_RESUME_MARK:
      // Snapshot of everything the events of one statement can change. The parser sends this event
      // before a markup statement and again after completing one, so the snapshot covers finished
      // statements alone.
      b->mark_used = b->used;
      b->mark_top = p_rec->top;
      std::memcpy(b->mark_stk, p_rec->stk, sizeof(b->mark_stk));
      b->mark_complete = b->complete;
      b->mark_root_seen = b->root_seen;
      return XML_CB_GO_ON;
    case XML_PARTIAL:
      // The statement since the last mark is void: it is reported again, or lost.
      b->used = b->mark_used;
      // The stack has to go back together with the record count. If 40 records stood at the mark
      // and a cut start tag with two attributes made them 43, the count returns to 40 and the
      // pushed element is removed; otherwise the repeated tag would be pushed a second time and
      // look like a child of itself.
      p_rec->top = b->mark_top;
      std::memcpy(p_rec->stk, b->mark_stk, sizeof(b->mark_stk));
      b->complete = b->mark_complete;
      b->root_seen = b->mark_root_seen;
      return XML_CB_GO_ON;
    default:
      return XML_CB_GO_ON;
  }
}

UINT8 FolderCallback(UINT8 event, tXML_EVT_RECORD* p_rec, void* p_usr) {
  return ListCallback(kFolderKind, event, p_rec, static_cast<tXML_LIST_BLOCK*>(p_usr));
}

UINT8 VlistCallback(UINT8 event, tXML_EVT_RECORD* p_rec, void* p_usr) {
  return ListCallback(kVlistKind, event, p_rec, static_cast<tXML_LIST_BLOCK*>(p_usr));
}

// The caller's text storage of one call.
struct Storage {
  // p_next is local to one call and moves on with each text, while p_left points at the caller's
  // own counter. The caller learns from the drop of that counter how much of its storage is now in
  // use by the entries.
  UINT8* p_next;
  UINT16* p_left;
};

// Copies a text (cut to the text limit) and its NUL; FALSE when it does not fit.
bool CopyText(Storage* s, const tXML_LIST_BLOCK* b, const tXML_LIST_RECORD& r, UINT8** pp_text, UINT16* p_len) {
  // The limit counts bytes without the NUL; a longer value is shortened and not refused.
  UINT16 len = r.value_len < b->text_limit ? r.value_len : b->text_limit;
  // Equality fails too, because the NUL needs a byte: a text of 5 bytes needs 6 left. On failure
  // neither the storage nor the entry has changed, so the same record can be tried again with
  // fresh storage.
  if (len >= *s->p_left) return false;
  const UINT8* p_value = RecordValue(r);
  if (len > 0) std::memcpy(s->p_next, p_value, len);
  s->p_next[len] = 0;
  *pp_text = s->p_next;
  *p_len = len;
  s->p_next += len + 1;
  *s->p_left = static_cast<UINT16>(*s->p_left - (len + 1));
  return true;
}

// Reads leading digits and stops at the first other byte, so "12KB" gives 12 and an empty value
// gives 0. A number beyond 32 bits gives 0xFFFFFFFF and does not wrap.
UINT32 ParseSize(const UINT8* p, UINT16 len) {
  UINT32 v = 0;
  for (UINT16 i = 0; i < len && p[i] >= '0' && p[i] <= '9'; ++i) {
    const UINT32 d = p[i] - '0';
    // Tests before multiplying. With v = 429496729 the digit 5 is still accepted and gives
    // 4294967295, while for the digit 6 the bound falls to 429496728 and the result saturates.
    if (v > (0xFFFFFFFFu - d) / 10) return 0xFFFFFFFFu;
    v = v * 10 + d;
  }
  return v;
}

// Looks at no more than the first three bytes, in any order, and accepts capitals alone: "RWD"
// sets all three bits, "R" one, and "rw" none.
UINT8 ParsePerm(const UINT8* p, UINT16 len) {
  UINT8 perm = 0;
  for (UINT16 i = 0; i < len && i < 3; ++i) {
    if (p[i] == 'R') perm |= XML_PERM_READ;
    if (p[i] == 'W') perm |= XML_PERM_WRITE;
    if (p[i] == 'D') perm |= XML_PERM_DELETE;
  }
  return perm;
}

// Leaves the cursor at record `index` with the rest pending, and reports `result`.
UINT8 StopAt(tXML_LIST_BLOCK* b, UINT16 index, UINT8 result) {
  b->p_cursor = b->p_records + index;
  b->pending = static_cast<UINT16>(b->used - index);
  return result;
}

// Turns the pending records into entries; the entry kept open between blocks lives in `e`.
template <typename Fill>
UINT8 Convert(tXML_LIST_BLOCK* b, UINT8 start_id_a, UINT8 start_id_b, UINT8 end_id, Fill fill) {
  // Until the root element has been seen there is nothing to deliver, for example when a block
  // holds no more than the prolog.
  if (!b->root_seen || b->pending == 0 || b->p_cursor == nullptr) return XML_OBJ_ST_NO_DATA;
  UINT16 index = static_cast<UINT16>(b->p_cursor - b->p_records);
  while (index < b->used) {
    const tXML_LIST_RECORD& r = b->p_records[index];
    if (r.id == start_id_a || r.id == start_id_b) {
      // Checked before the entry is opened, so that the fill function does not write behind the
      // array. An entry opened earlier is not affected: its slot was secured when it began.
      if (b->filled >= b->capacity) return StopAt(b, index, XML_OBJ_ST_FULL);
      b->entry_open = TRUE;
      b->entry_start = index;
      b->entry_depth = r.depth;
    } else if (r.id == end_id && b->entry_open && r.depth == b->entry_depth) {
      b->entry_open = FALSE;
      b->entry_start = kNoRecord;
      ++b->filled;
    }
    // Runs after the bookkeeping above: a start record finds its entry already open, and an end
    // record finds `filled` already advanced. The fill functions must therefore not write to the
    // entry on an end record.
    const UINT8 result = fill(r, index);
    if (result == XML_OBJ_ST_NO_ROOM) {
      // The entry starts again from its first record when that is still here, so that all its
      // texts lie in one storage area.
      return StopAt(b, b->entry_open && b->entry_start != kNoRecord ? b->entry_start : index, result);
    }
    // The other result that ends up here is XML_OBJ_ST_FULL from the parent folder, which needs a
    // slot although it is not one of the start ids.
    if (result != XML_OBJ_ST_EMPTY) return StopAt(b, index, result);
    ++index;
  }
  b->p_cursor = nullptr;
  b->pending = 0;
  return XML_OBJ_ST_EMPTY;
}

// Common body of the four parse calls. It alternates between parsing, which fills the record
// array, and `convert`, which empties it into entries, until the block is used up, the entries are
// full or the storage runs out. After XML_OBJ_ST_NO_ROOM the caller passes the same block again
// with new storage, and conversion goes on from the kept records. The count reported is the total
// since initialisation, not that of one call.
template <typename ConvertFn>
UINT8 ListParse(const ReaderKind& kind, tXML_PARSER_STATE* p_xml, tXML_LIST_BLOCK* b,
                UINT8* p_data, UINT16 len, UINT8* p_storage, UINT16* p_space_left, UINT16* p_count,
                ConvertFn convert) {
  // Calling without storage is the way to give up: it releases the record array that an earlier
  // XML_OBJ_ST_NO_ROOM left allocated. Neither the parser nor the count is touched.
  if (p_storage == nullptr || p_space_left == nullptr) {
    if (b->p_records != nullptr) GKI_freebuf(b->p_records);
    b->p_records = nullptr;
    b->p_cursor = nullptr;
    b->pending = 0;
    return XML_OBJ_ST_EMPTY;
  }
  if (p_data == nullptr || len == 0) return XML_OBJ_ST_NO_DATA;

  bool parse = true;
  // When the call starts with leftover records, the first round does not parse. The status of the
  // previous parse is then still needed to tell whether the block has more to read (stopped) or
  // ended in a cut statement (partial).
  UINT16 status = p_xml->status;
  if (b->pending > 0 && p_data != b->p_records_block) {
    // The records point into the block of the call that ran out of storage; another block means
    // that one is gone, and its pending entries with it.
    XML_TRACE_WARNING("listing: %u pending records dropped, the block changed", b->pending);
    b->pending = 0;
    b->p_cursor = nullptr;
  }
  // An array can still exist here when its pending records were dropped just above; it is used
  // again rather than allocated twice.
  if (b->pending == 0 || b->p_records == nullptr) {
    if (b->p_records == nullptr) {
      b->p_records = static_cast<tXML_LIST_RECORD*>(
          kind.record_cap == XML_FOLDER_RECORDS ? GKI_getpoolbuf(4) : GKI_getbuf(GKI_BUF3_SIZE));
      // Returned before the parser has seen the block, so no input is lost and the same block can
      // be passed again later.
      if (b->p_records == nullptr) return XML_OBJ_ST_NO_BUF;
    }
  } else {
    parse = false;  // records left by a full storage: finish them before reading on
  }
  Storage s{p_storage, p_space_left};
  // The range stays the same through all rounds. A stopped parser remembers its own position and
  // compares the begin passed here with that of the stopped call; a different one makes it fail.
  tXML_INPUT input{0, p_data, p_data + len};
  UINT8 result;
  for (;;) {
    if (parse) {
      b->used = 0;
      // Must be reset together with `used`. A resumed parser may replay the stopped tag without
      // sending a new mark, and an XML_PARTIAL would then restore a count from the previous round.
      // A value of 0 also tells RecordsFull that the statement had the whole array to itself.
      b->mark_used = 0;
      b->record_cap = kind.record_cap;
      b->entry_start = kNoRecord;
      b->p_records_block = p_data;
      status = XML_MulParse(p_xml, &input);
      b->pending = b->used;
      b->p_cursor = b->p_records;
    }
    parse = true;
    result = convert(&s);
    // All records are converted, but the block ended inside a statement whose beginning the parser
    // has saved; the caller has to supply the next block.
    if (result == XML_OBJ_ST_EMPTY && status == XML_ST_PARTIAL) result = XML_OBJ_ST_PARTIAL;
    if (result == XML_OBJ_ST_FULL || result == XML_OBJ_ST_NO_ROOM) break;
    // Another round is needed just when the parser paused because the records were full; they are
    // converted now, so the array can be filled again from the same block.
    if (status != XML_ST_STOPPED) break;
  }
  // The array is kept for XML_OBJ_ST_NO_ROOM alone, where unconverted records remain. For the same
  // reason neither XML_OBJ_ST_BAD nor XML_OBJ_ST_DONE replaces that result: they are reported once
  // the remaining records have been delivered. XML_OBJ_ST_DONE is decided last, so a closed root
  // outranks a syntax error behind it.
  if (result != XML_OBJ_ST_NO_ROOM) {
    GKI_freebuf(b->p_records);
    b->p_records = nullptr;
    b->p_cursor = nullptr;
    b->pending = 0;
    if (p_xml->failed && result != XML_OBJ_ST_FULL) result = XML_OBJ_ST_BAD;
    // A full entry array is reported even when the listing closed in the same block.
    if (b->complete && result != XML_OBJ_ST_FULL) result = XML_OBJ_ST_DONE;
  }
  *p_count = b->filled;
  return result;
}

// XML_MulInit clears the parser state, so the partial buffer must be set after it. The parser
// keeps a pointer to `b`, so the state has to stay at its address from here on. The memset forgets
// p_records without freeing it: after XML_OBJ_ST_NO_ROOM, finish or make the clean-up call before
// initialising again.
void ListInit(tXML_PARSER_STATE* p_xml, tXML_LIST_BLOCK* b, tXML_CBACK* p_cback, void* p_entries, UINT16 capacity) {
  XML_MulInit(p_xml, p_cback, b);
  std::memset(b, 0, sizeof(*b));
  p_xml->p_partial = b->partial;
  p_xml->partial_cap = XML_PARTIAL_CAP;
  b->p_entries = p_entries;
  b->capacity = capacity;
  b->text_limit = XML_TEXT_LIMIT;
  b->entry_start = kNoRecord;
}

}  // namespace

void XML_FolderInit(tXML_FOLDER_STATE* p_st, tXML_FOLDER_ENTRY* p_entries, UINT16 capacity) {
  ListInit(&p_st->xml, &p_st->obj, FolderCallback, p_entries, capacity);
}

UINT8 XML_FolderParse(tXML_FOLDER_STATE* p_st, UINT8* p_data, UINT16 len, UINT8* p_storage,
                      UINT16* p_space_left, UINT16* p_count) {
  tXML_LIST_BLOCK* b = &p_st->obj;
  auto* entries = static_cast<tXML_FOLDER_ENTRY*>(b->p_entries);
  auto convert = [&](Storage* s) {
    return Convert(b, FL_FILE, FL_FOLDER, FL_EMPTY_END, [&](const tXML_LIST_RECORD& r, UINT16) -> UINT8 {
      // Open entries and ".." are only written below the capacity, checked before.
      tXML_FOLDER_ENTRY* entry = b->filled < b->capacity ? &entries[b->filled] : nullptr;
      // With the array full, other records such as the end of the last entry or of the listing are
      // harmless and skipped. The parent folder would need a slot of its own, and Convert checks
      // the capacity for files and folders but not for it.
      if (entry == nullptr) return r.id == FL_PARENT ? XML_OBJ_ST_FULL : XML_OBJ_ST_EMPTY;
      switch (r.id) {
        case FL_FILE:
        case FL_FOLDER:
          *entry = tXML_FOLDER_ENTRY{};
          entry->kind = r.id == FL_FILE ? XML_FOLDER_KIND_FILE : XML_FOLDER_KIND_FOLDER;
          return XML_OBJ_ST_EMPTY;
        case FL_NAME:
          if (!b->entry_open) return XML_OBJ_ST_EMPTY;
          return CopyText(s, b, r, &entry->p_name, &entry->name_len) ? XML_OBJ_ST_EMPTY : XML_OBJ_ST_NO_ROOM;
        case FL_SIZE:
          if (b->entry_open) entry->size = ParseSize(RecordValue(r), r.value_len);
          return XML_OBJ_ST_EMPTY;
        case FL_USER_PERM:
          if (b->entry_open) entry->user_perm = ParsePerm(RecordValue(r), r.value_len);
          return XML_OBJ_ST_EMPTY;
        case FL_PARENT: {
          if (b->entry_open) return XML_OBJ_ST_EMPTY;  // not permitted inside an entry anyway
          // Two dots and the NUL. The test comes before the entry is cleared, and since no entry
          // is open, Convert resumes at this very record.
          if (*s->p_left < 3) return XML_OBJ_ST_NO_ROOM;
          *entry = tXML_FOLDER_ENTRY{};
          std::memcpy(s->p_next, "..", 3);
          entry->p_name = s->p_next;
          entry->name_len = 2;
          entry->kind = XML_FOLDER_KIND_FOLDER;
          s->p_next += 3;
          *s->p_left = static_cast<UINT16>(*s->p_left - 3);
          // The parent folder is finished at once and takes its slot without going through
          // entry_open, so its end record later closes nothing. It counts in *p_count like a file
          // or folder.
          ++b->filled;
          return XML_OBJ_ST_EMPTY;
        }
        default:
          return XML_OBJ_ST_EMPTY;
      }
    });
  };
  return ListParse(kFolderKind, &p_st->xml, b, p_data, len, p_storage, p_space_left, p_count, convert);
}

void XML_VlistInit(tXML_VLIST_STATE* p_st, tXML_VLIST_ENTRY* p_entries, UINT16 capacity) {
  ListInit(&p_st->xml, &p_st->obj, VlistCallback, p_entries, capacity);
}

UINT8 XML_VlistParse(tXML_VLIST_STATE* p_st, UINT8* p_data, UINT16 len, UINT8* p_storage, UINT16* p_space_left,
                     UINT16* p_count) {
  tXML_LIST_BLOCK* b = &p_st->obj;
  auto* entries = static_cast<tXML_VLIST_ENTRY*>(b->p_entries);
  auto convert = [&](Storage* s) {
    // Both start ids are the same because a vCard listing has one kind of entry.
    return Convert(b, VL_CARD, VL_CARD, VL_EMPTY_END, [&](const tXML_LIST_RECORD& r, UINT16) -> UINT8 {
      // The pointer is null once the last slot is finished; the records that follow, down to the
      // end of the listing, then have nowhere to go and are ignored.
      tXML_VLIST_ENTRY* entry = b->filled < b->capacity ? &entries[b->filled] : nullptr;
      if (entry == nullptr) return XML_OBJ_ST_EMPTY;
      switch (r.id) {
        case VL_CARD:
          *entry = tXML_VLIST_ENTRY{};
          return XML_OBJ_ST_EMPTY;
        case VL_HANDLE:
          if (!b->entry_open) return XML_OBJ_ST_EMPTY;
          return CopyText(s, b, r, &entry->p_handle, &entry->handle_len) ? XML_OBJ_ST_EMPTY : XML_OBJ_ST_NO_ROOM;
        case VL_NAME:
          if (!b->entry_open) return XML_OBJ_ST_EMPTY;
          return CopyText(s, b, r, &entry->p_name, &entry->name_len) ? XML_OBJ_ST_EMPTY : XML_OBJ_ST_NO_ROOM;
        default:
          return XML_OBJ_ST_EMPTY;
      }
    });
  };
  return ListParse(kVlistKind, &p_st->xml, b, p_data, len, p_storage, p_space_left, p_count, convert);
}

// ----- Message listing and event report ------------------------------------------------------------

namespace {

// Message listing ids: the listing, its messages and their attributes in entry field order.
constexpr UINT8 ML_LISTING = 1, ML_MSG = 2, ML_FIRST_FIELD = 3, ML_VERSION = 20, ML_UNKNOWN = 21, ML_EMPTY_END = 23,
                ML_END = 24;
// Event report ids: both roots share one id; "version" on an event is known and kept nowhere.
constexpr UINT8 ER_REPORT = 1, ER_EVENT = 3, ER_TYPE = 4, ER_FIRST_FIELD = 4, ER_VERSION = 9, ER_UNKNOWN = 19,
                ER_EMPTY_END = 21, ER_END = 22;

// The ids 3 to 19 run without a gap in the order of kMlFields, because MlField turns an id into an
// index by subtracting 3: "subject" has id 4 and index 1. A new attribute has to be inserted in
// both tables and in kMlChildren.
constexpr IdName kMlNames[] = {
    {ML_LISTING, "MAP-msg-listing"}, {ML_MSG, "msg"}, {3, "handle"}, {4, "subject"}, {5, "datetime"},
    {6, "sender_name"}, {7, "sender_addressing"}, {8, "replyto_addressing"}, {9, "recipient_name"},
    {10, "recipient_addressing"}, {11, "type"}, {12, "size"}, {13, "text"}, {14, "reception_status"},
    {15, "attachment_size"}, {16, "priority"}, {17, "read"}, {18, "sent"}, {19, "protected"},
    {ML_VERSION, "version"},
};
constexpr IdName kErNames[] = {
    {ER_REPORT, "MAP-event-report"}, {ER_REPORT, "CTN-event-report"}, {ER_EVENT, "event"}, {ER_TYPE, "type"},
    {5, "handle"}, {6, "folder"}, {7, "old_folder"}, {8, "msg_type"}, {ER_VERSION, "version"}, {10, "datetime"},
    {11, "subject"}, {12, "sender_name"}, {13, "priority"}, {14, "cal_type"}, {15, "summary"}, {16, "update"},
    {17, "originator_name"}, {18, "originator_address"},
};
constexpr Children kMlChildren[] = {
    {0, {ML_LISTING}},
    {ML_LISTING, {ML_VERSION, ML_MSG}},
    {ML_MSG, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
};
// "version" is not listed under the report, so there it leaves no record; on an event it does get
// one, which ErField then maps to no field.
constexpr Children kErChildren[] = {
    {0, {ER_REPORT}},
    {ER_REPORT, {ER_EVENT}},
    {ER_EVENT, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
};

const ReaderKind kMlKind = {kMlNames, std::size(kMlNames), kMlChildren, std::size(kMlChildren),
                            ML_UNKNOWN, ML_EMPTY_END, ML_END, XML_MAP_RECORDS};
const ReaderKind kErKind = {kErNames, std::size(kErNames), kErChildren, std::size(kErChildren),
                            ER_UNKNOWN, ER_EMPTY_END, ER_END, XML_MAP_RECORDS};

UINT8 MlCallback(UINT8 event, tXML_EVT_RECORD* p_rec, void* p_usr) {
  return ListCallback(kMlKind, event, p_rec, static_cast<tXML_LIST_BLOCK*>(p_usr));
}

UINT8 ErCallback(UINT8 event, tXML_EVT_RECORD* p_rec, void* p_usr) {
  return ListCallback(kErKind, event, p_rec, static_cast<tXML_LIST_BLOCK*>(p_usr));
}

// Names the length and the pointer of one text in an entry. With tables of these pairs, MapParse
// can fill both entry types without a case for each attribute.
template <typename Entry>
struct Field {
  UINT16 Entry::*len;
  UINT8* Entry::*ptr;
};

constexpr Field<tXML_ML_ENTRY> kMlFields[XML_ML_FIELDS] = {
    {&tXML_ML_ENTRY::handle_len, &tXML_ML_ENTRY::p_handle},
    {&tXML_ML_ENTRY::subject_len, &tXML_ML_ENTRY::p_subject},
    {&tXML_ML_ENTRY::datetime_len, &tXML_ML_ENTRY::p_datetime},
    {&tXML_ML_ENTRY::sender_name_len, &tXML_ML_ENTRY::p_sender_name},
    {&tXML_ML_ENTRY::sender_addressing_len, &tXML_ML_ENTRY::p_sender_addressing},
    {&tXML_ML_ENTRY::replyto_addressing_len, &tXML_ML_ENTRY::p_replyto_addressing},
    {&tXML_ML_ENTRY::recipient_name_len, &tXML_ML_ENTRY::p_recipient_name},
    {&tXML_ML_ENTRY::recipient_addressing_len, &tXML_ML_ENTRY::p_recipient_addressing},
    {&tXML_ML_ENTRY::type_len, &tXML_ML_ENTRY::p_type},
    {&tXML_ML_ENTRY::size_len, &tXML_ML_ENTRY::p_size},
    {&tXML_ML_ENTRY::text_len, &tXML_ML_ENTRY::p_text},
    {&tXML_ML_ENTRY::reception_status_len, &tXML_ML_ENTRY::p_reception_status},
    {&tXML_ML_ENTRY::attachment_size_len, &tXML_ML_ENTRY::p_attachment_size},
    {&tXML_ML_ENTRY::priority_len, &tXML_ML_ENTRY::p_priority},
    {&tXML_ML_ENTRY::read_len, &tXML_ML_ENTRY::p_read},
    {&tXML_ML_ENTRY::sent_len, &tXML_ML_ENTRY::p_sent},
    {&tXML_ML_ENTRY::protected_len, &tXML_ML_ENTRY::p_protected},
};

// Event attribute ids 4-8 and 10-18 in entry field order; "version" (9) has no field.
constexpr Field<tXML_EVT_RPT_ENTRY> kErFields[XML_EVT_RPT_FIELDS] = {
    {&tXML_EVT_RPT_ENTRY::type_len, &tXML_EVT_RPT_ENTRY::p_type},
    {&tXML_EVT_RPT_ENTRY::handle_len, &tXML_EVT_RPT_ENTRY::p_handle},
    {&tXML_EVT_RPT_ENTRY::folder_len, &tXML_EVT_RPT_ENTRY::p_folder},
    {&tXML_EVT_RPT_ENTRY::old_folder_len, &tXML_EVT_RPT_ENTRY::p_old_folder},
    {&tXML_EVT_RPT_ENTRY::msg_type_len, &tXML_EVT_RPT_ENTRY::p_msg_type},
    {&tXML_EVT_RPT_ENTRY::datetime_len, &tXML_EVT_RPT_ENTRY::p_datetime},
    {&tXML_EVT_RPT_ENTRY::subject_len, &tXML_EVT_RPT_ENTRY::p_subject},
    {&tXML_EVT_RPT_ENTRY::sender_name_len, &tXML_EVT_RPT_ENTRY::p_sender_name},
    {&tXML_EVT_RPT_ENTRY::priority_len, &tXML_EVT_RPT_ENTRY::p_priority},
    {&tXML_EVT_RPT_ENTRY::cal_type_len, &tXML_EVT_RPT_ENTRY::p_cal_type},
    {&tXML_EVT_RPT_ENTRY::summary_len, &tXML_EVT_RPT_ENTRY::p_summary},
    {&tXML_EVT_RPT_ENTRY::update_len, &tXML_EVT_RPT_ENTRY::p_update},
    {&tXML_EVT_RPT_ENTRY::originator_name_len, &tXML_EVT_RPT_ENTRY::p_originator_name},
    {&tXML_EVT_RPT_ENTRY::originator_address_len, &tXML_EVT_RPT_ENTRY::p_originator_address},
};

// The field of an attribute id; -1 for ids that fill nothing.
int MlField(UINT8 id) { return id >= ML_FIRST_FIELD && id < ML_VERSION ? id - ML_FIRST_FIELD : -1; }
int ErField(UINT8 id) {
  // The gap at id 9 shifts the later ids by one: 8 gives index 4, 10 gives 5 and 18 gives 13, the
  // last of the 14 fields. Start, end and unknown ids give -1.
  if (id < ER_FIRST_FIELD || id >= ER_UNKNOWN || id == ER_VERSION) return -1;
  return id < ER_VERSION ? id - ER_FIRST_FIELD : id - ER_FIRST_FIELD - 1;
}

// Shared by the message listing and the event report, which differ in their tables and ids alone.
// Attribute values are delivered as text, numbers and yes/no values included; a value the peer did
// not send keeps the null pointer and zero length set when the entry was opened.
template <typename State, typename Entry, size_t N>
UINT8 MapParse(const char* p_who, const ReaderKind& kind, State* p_st, UINT8 entry_id, UINT8 end_id,
               const Field<Entry> (&fields)[N], int (*field_of)(UINT8), UINT8* p_data, UINT16 len,
               UINT8* p_storage, UINT16* p_space_left, UINT16* p_count) {
  tXML_LIST_BLOCK* b = &p_st->obj;
  // Traces the clean-up request; the release itself happens in ListParse, which tests the same two
  // pointers.
  if (p_storage == nullptr || p_space_left == nullptr) XML_TRACE_DEBUG("%s Clean up left over!", p_who);
  auto* entries = static_cast<Entry*>(b->p_entries);
  auto convert = [&](Storage* s) {
    return Convert(b, entry_id, entry_id, end_id, [&](const tXML_LIST_RECORD& r, UINT16) -> UINT8 {
      Entry* entry = b->filled < b->capacity ? &entries[b->filled] : nullptr;
      if (entry == nullptr) return XML_OBJ_ST_EMPTY;
      if (r.id == entry_id) {
        *entry = Entry{};
        return XML_OBJ_ST_EMPTY;
      }
      const int f = field_of(r.id);
      if (f < 0 || !b->entry_open) return XML_OBJ_ST_EMPTY;
      return CopyText(s, b, r, &(entry->*fields[f].ptr), &(entry->*fields[f].len)) ? XML_OBJ_ST_EMPTY
                                                                                   : XML_OBJ_ST_NO_ROOM;
    });
  };
  return ListParse(kind, &p_st->xml, b, p_data, len, p_storage, p_space_left, p_count, convert);
}

}  // namespace

void XML_MlInit(tXML_ML_STATE* p_st, tXML_ML_ENTRY* p_entries, UINT16 max_entries) {
  XML_TRACE_DEBUG("[xml ml] XML_MlInit");
  ListInit(&p_st->xml, &p_st->obj, MlCallback, p_entries, max_entries);
}

UINT8 XML_MlParse(tXML_ML_STATE* p_st, UINT8* p_data, UINT16 len, UINT8* p_storage, UINT16* p_space_left,
                  UINT16* p_count) {
  return MapParse("[xml ml] XML_MlParse()", kMlKind, p_st, ML_MSG, ML_EMPTY_END, kMlFields, MlField, p_data, len,
                  p_storage, p_space_left, p_count);
}

void XML_EvtRptInit(tXML_EVT_RPT_STATE* p_st, tXML_EVT_RPT_ENTRY* p_entries, UINT16 max_entries) {
  XML_TRACE_DEBUG("[xml evt_rpt] XML_EvtRptInit");
  ListInit(&p_st->xml, &p_st->obj, ErCallback, p_entries, max_entries);
}

UINT8 XML_EvtRptParse(tXML_EVT_RPT_STATE* p_st, UINT8* p_data, UINT16 len, UINT8* p_storage, UINT16* p_space_left,
                      UINT16* p_count) {
  return MapParse("[xml evt_rpt] XML_EvtRptParse()", kErKind, p_st, ER_EVENT, ER_EMPTY_END, kErFields, ErField,
                  p_data, len, p_storage, p_space_left, p_count);
}
