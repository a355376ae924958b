// The imaging XML objects: their builders (whole elements or nothing, so that a body cut by the
// end of the room always ends at an element boundary) and their reader on the XML parser core.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "stack/bip/bip_int.h"

// Turns imaging records into XML text and XML text back into records. On the way out, attributes
// are gathered in an Elem and written to a tXML_BUF; the capabilities, listing and properties
// builders keep their place in a tBIP_BLD_CONT, so a later call goes on where the last one
// stopped, while the three descriptor builders give a complete object or none. On the way in,
// bip_xp_init ties a parser state to a record, bip_xp_parse feeds it data piece by piece, and
// Callback collects a start tag until a resume mark lets Take store it. The tables of a record are
// heap memory, which bip_xml_free releases.
UINT8 bip_trace_level = BT_TRACE_LEVEL_ERROR;

namespace {

// ----- Building -----------------------------------------------------------------------------------

constexpr const char* kVersion = "1.0";

// One element: its attributes are gathered first (only those set), then written in one go.
class Elem {
 public:
  // Element and attribute names are kept as pointers and must outlive the Elem. Values are copied
  // into pool_, so a caller may pass a local text buffer.
  explicit Elem(const char* p_name) : p_name_(p_name) {}

  // A text field, cut to its capacity (never read past it).
  void Text(const char* p_attr, const char* p_value, size_t cap) {
    if (p_value == nullptr) return;
    // The capacity counts the NUL, so at most cap - 1 characters are taken: the version "1.0" is
    // passed with 4 and keeps its three characters. A field filled to its last byte without a NUL
    // loses that byte.
    const size_t len = strnlen(p_value, cap > 0 ? cap - 1 : 0);
    if (len == 0) return;
    Store(p_attr, p_value, len);
  }
  // Text drops an empty value, so an attribute that must appear with nothing in it has to come
  // through here.
  void Empty(const char* p_attr) { Store(p_attr, "", 0); }
  void Number(const char* p_attr, UINT32 value) {
    // Zero stands for "not set" and leaves the attribute out. The largest value, 4294967295, needs
    // ten digits and a NUL, which text holds.
    if (value == 0) return;
    char text[16];
    const int n = std::snprintf(text, sizeof(text), "%u", static_cast<unsigned>(value));
    Store(p_attr, text, static_cast<size_t>(n));
  }
  // An attribute for a cleared flag is left out instead of being written as "0"; the reader
  // agrees, since it sets a flag on the value "1" and on nothing else.
  void Flag(const char* p_attr, UINT8 set) {
    if (set) Store(p_attr, "1", 1);
  }

  // "<name attrs/>\n" (empty) or "<name attrs>\n"; all of it or nothing (FALSE).
  bool Write(tXML_BUF* p_buf, bool empty) const {
    // An element that lost an attribute in Store is refused as a whole, so it can't go out
    // incomplete. The overflow mark of the buffer stays as it was in this case.
    if (too_many_) return false;
    // The work is done on a copy of the buffer descriptor. Bytes may land behind p_cur when the
    // room runs out, but p_cur itself moves only after the whole element fitted, so the next write
    // covers them.
    tXML_BUF t = *p_buf;
    t.overflow = FALSE;
    xml_buf_add_tag(&t, nullptr, p_name_, TRUE, TRUE);
    for (int i = 0; i < n_attrs_; ++i) {
      // Only the last attribute carries the end of the tag. With two attributes and empty set,
      // index 0 gets XML_ATTR_CONT and index 1 gets XML_ATTR_EMPTY.
      const UINT8 end = i + 1 < n_attrs_ ? XML_ATTR_CONT : (empty ? XML_ATTR_EMPTY : XML_ATTR_CLOSE);
      xml_buf_add_attr(&t, nullptr, attrs_[i].p_name, pool_ + attrs_[i].offset, end);
    }
    // Without attributes the loop above never ran, so the tag is still open and must be ended
    // here.
    if (n_attrs_ == 0) {
      if (empty) {
        xml_buf_add_attr(&t, nullptr, nullptr, nullptr, XML_ATTR_EMPTY);
      } else {
        xml_buf_add_text(&t, ">\n");
      }
    }
    if (t.overflow) {
      p_buf->overflow = TRUE;
      return false;
    }
    p_buf->p_cur = t.p_cur;
    return true;
  }

 private:
  void Store(const char* p_attr, const char* p_value, size_t len) {
    // The extra byte is for the NUL that ends the value in the pool. With 630 bytes used, a value
    // of 9 characters still fits (630 + 9 + 1 = 640) and one of 10 doesn't.
    if (n_attrs_ == kMaxAttrs || used_ + len + 1 > sizeof(pool_)) {
      too_many_ = true;
      return;
    }
    std::memcpy(pool_ + used_, p_value, len);
    pool_[used_ + len] = 0;
    attrs_[n_attrs_++] = {p_attr, used_};
    used_ += len + 1;
  }

  // The widest element built here, DPOF-options, can set seven attributes. Raise this before
  // adding more than one to it, or Write will refuse the element.
  static constexpr int kMaxAttrs = 8;
  struct Attr {
    const char* p_name;
    // A position in pool_ and not a pointer, so it stays right if the Elem is copied.
    size_t offset;
  };
  const char* p_name_;
  Attr attrs_[kMaxAttrs] = {};
  int n_attrs_ = 0;
  char pool_[640] = {};
  size_t used_ = 0;
  bool too_many_ = false;
};

bool RootStart(tXML_BUF* p_buf, const char* p_name) {
  Elem root(p_name);
  root.Text("version", kVersion, 4);
  return root.Write(p_buf, false);
}

bool RootEnd(tXML_BUF* p_buf, const char* p_name) { return xml_buf_add_tag(p_buf, nullptr, p_name, FALSE, FALSE) == 0; }

// The null for an unlisted value is what makes Elem::Text leave the transformation out. The
// longest word, "stretch", has seven characters, hence the capacity of 8 at the calls.
const char* TransformText(UINT8 transform) {
  switch (transform) {
    case BIP_TRANS_STRETCH: return "stretch";
    case BIP_TRANS_FILL: return "fill";
    case BIP_TRANS_CROP: return "crop";
    default: return nullptr;
  }
}

bool PixelSet(const tBIP_PIXEL& px) { return px.w1 != 0 || px.h1 != 0 || px.w2 != 0 || px.h2 != 0; }

// A format element; `which` names the builder in the traces.
UINT8 BuildFormat(const char* p_name, const tBIP_IMAGE_FORMAT* p_fmt, UINT8 options, tXML_BUF* p_buf,
                  const char* which) {
  if (p_fmt == nullptr || p_buf == nullptr) return BIP_BLD_INVALID;
  Elem e(p_name);
  e.Text("encoding", p_fmt->encoding, sizeof(p_fmt->encoding));
  // The result tells the caller what to do: BIP_BLD_INVALID means that this format can never be
  // built and nothing was written, while BIP_BLD_CONTINUE means that the element wasn't written
  // and may be tried again with more room.
  if (strnlen(p_fmt->encoding, sizeof(p_fmt->encoding)) == 0) {
    BIP_TRACE_ERROR("encoding is required (%s)", which);
    return BIP_BLD_INVALID;
  }
  if (!PixelSet(p_fmt->pixel)) {
    // An unset pixel is handled by the options in this order: written as an empty attribute,
    // refused, or left out. The empty form wins if both option bits are set.
    if (options & BIP_FMT_EMPTY_PIXEL) {
      e.Empty("pixel");
    } else if (options & BIP_FMT_PIXEL_REQUIRED) {
      BIP_TRACE_ERROR("pixel is required (%s)", which);
      return BIP_BLD_INVALID;
    }
  } else {
    // The longest text is a full range of 16-bit numbers, "65535*65535-65535*65535", which takes
    // 24 bytes with its NUL.
    char text[32];
    if (bip_conv_pixel(&p_fmt->pixel, (options & BIP_FMT_RANGE) != 0, text, sizeof(text))) {
      // If the conversion fails and the pixel isn't required, the element is still written, just
      // without that attribute.
      e.Text("pixel", text, sizeof(text));
    } else if (options & BIP_FMT_PIXEL_REQUIRED) {
      BIP_TRACE_ERROR("bad pixel (%s)", which);
      return BIP_BLD_INVALID;
    }
  }
  // The two transformation options differ only in where the attribute stands, before or after the
  // size, because attributes are written in the order they are stored.
  if (options & BIP_FMT_TRANSFORM_1ST) e.Text("transformation", TransformText(p_fmt->transform), 8);
  e.Number((options & BIP_FMT_SIZE) ? "size" : "maxsize", p_fmt->size);
  if (options & BIP_FMT_TRANSFORM) e.Text("transformation", TransformText(p_fmt->transform), 8);
  return e.Write(p_buf, true) ? BIP_BLD_DONE : BIP_BLD_CONTINUE;
}

void AttachmentAttrs(Elem* e, const tBIP_ATTACHMENT& a, bool with_modified) {
  e->Text("content-type", a.content_type, sizeof(a.content_type));
  e->Text("charset", a.charset, sizeof(a.charset));
  e->Text("name", a.name, sizeof(a.name));
  e->Number("size", a.size);
  e->Text("created", a.created, sizeof(a.created));
  if (with_modified) e->Text("modified", a.modified, sizeof(a.modified));
}

// The room is used up: go on in the next response, unless nothing at all fitted.
UINT8 Short(const tXML_BUF* p_buf, const UINT8* p_start) {
  // A call that wrote nothing would fail in the same way with the same room, so it reports
  // BIP_BLD_INVALID and the caller doesn't ask forever. The start is that of this call, not of the
  // whole object.
  return p_buf->p_cur == p_start ? BIP_BLD_INVALID : BIP_BLD_CONTINUE;
}

// A time range "from-to", or "from" alone.
void Range(Elem* e, const char* p_attr, const char* p_from, const char* p_to, char* p_text, size_t size) {
  const int from_len = static_cast<int>(strnlen(p_from, BIP_TIME_SIZE - 1));
  const int to_len = static_cast<int>(strnlen(p_to, BIP_TIME_SIZE - 1));
  if (from_len == 0 && to_len == 0) return;
  if (to_len == 0) {
    std::snprintf(p_text, size, "%.*s", from_len, p_from);
  } else {
    // With no start time the text begins with the dash, "-to", which Split reads back as an empty
    // from part.
    std::snprintf(p_text, size, "%.*s-%.*s", from_len, p_from, to_len, p_to);
  }
  e->Text(p_attr, p_text, size);
}

}  // namespace

// Writes "w*h" or, if allowed, "w1*h1-w2*h2". A second size that is present but not allowed is
// ignored and the first one is written alone. On failure with a usable buffer the text is left
// empty.
BOOLEAN bip_conv_pixel(const tBIP_PIXEL* p_pixel, BOOLEAN range_allowed, char* p_text, size_t size) {
  if (p_pixel == nullptr || p_text == nullptr || size == 0) return FALSE;
  const tBIP_PIXEL& px = *p_pixel;
  if (range_allowed && px.w2 != 0 && px.h2 != 0) {
    char h1[8];
    // A lower bound with a width but no height gets "*" as its height: 160, 0, 1600, 1200 gives
    // "160**-1600*1200". If both are zero the numbers are written, giving "0*0-1600*1200".
    if (px.h1 == 0 && px.w1 != 0) {
      std::snprintf(h1, sizeof(h1), "*");
    } else {
      std::snprintf(h1, sizeof(h1), "%u", px.h1);
    }
    std::snprintf(p_text, size, "%u*%s-%u*%u", px.w1, h1, px.w2, px.h2);
    return TRUE;
  }
  // A single size is judged by its height alone, so a zero width passes and is written as 0.
  if (px.h1 != 0) {
    std::snprintf(p_text, size, "%u*%u", px.w1, px.h1);
    return TRUE;
  }
  BIP_TRACE_ERROR("bad pixel");
  p_text[0] = 0;
  return FALSE;
}

// Stricter than bip_conv_pixel for ranges: a lower bound of 0, 0 falls through to the last branch
// and is refused, where the other function writes "0*0-...". A single size needs a height here
// too.
BOOLEAN bip_conv_filter_pixel(const tBIP_PIXEL* p_pixel, char* p_text, size_t size) {
  if (p_pixel == nullptr || p_text == nullptr || size == 0) return FALSE;
  const tBIP_PIXEL& px = *p_pixel;
  if (px.w2 != 0 && px.h2 != 0 && px.h1 != 0) {
    std::snprintf(p_text, size, "%u*%u-%u*%u", px.w1, px.h1, px.w2, px.h2);
  } else if (px.w2 != 0 && px.h2 != 0 && px.w1 != 0) {
    std::snprintf(p_text, size, "%u**-%u*%u", px.w1, px.w2, px.h2);
  } else if (px.h1 != 0) {
    std::snprintf(p_text, size, "%u*%u", px.w1, px.h1);
  } else {
    BIP_TRACE_ERROR("bad pixel");
    p_text[0] = 0;
    return FALSE;
  }
  return TRUE;
}

UINT8 bip_bld_image_fmt_elm(const char* p_name, const tBIP_IMAGE_FORMAT* p_fmt, UINT8 options, tXML_BUF* p_buf) {
  return BuildFormat(p_name, p_fmt, options, p_buf, "img-fmt");
}

UINT8 bip_bld_img_desc_elm(const char* p_name, const tBIP_IMAGE_FORMAT* p_fmt, UINT8 options, tXML_BUF* p_buf) {
  return BuildFormat(p_name, p_fmt, options, p_buf, "img-desc");
}

// A resumable state machine: group is the section and index the entry within it. The caller starts
// with both at zero (kStart) and passes the same p_cont again after BIP_BLD_CONTINUE. Both move on
// only after their output is in the buffer, so an element that didn't fit is the first one tried
// next time.
UINT8 bip_bld_img_caps(const tBIP_IMAGING_CAPS* p_caps, tXML_BUF* p_buf, tBIP_BLD_CONT* p_cont) {
  if (p_caps == nullptr || p_buf == nullptr || p_cont == nullptr) return BIP_BLD_INVALID;
  static constexpr char kRoot[] = "imaging-capabilities";
  const UINT8* p_start = p_buf->p_cur;
  enum : UINT8 { kStart, kPreferred, kFormats, kAttach, kFilter, kDpof, kEnd, kDone };
  for (;;) {
    switch (p_cont->group) {
      case kStart:
        if (!RootStart(p_buf, kRoot)) return Short(p_buf, p_start);
        break;
      case kPreferred:
        if (p_caps->elem_flags & BIP_CAPS_PREF_FORMAT) {
          const UINT8 st = bip_bld_image_fmt_elm("preferred-format", &p_caps->preferred, BIP_FMT_OPT_PREFERRED, p_buf);
          // Only a lack of room stops the builder. BIP_BLD_INVALID is passed over, so a preferred
          // format without an encoding is left out and the rest of the object is still built.
          if (st == BIP_BLD_CONTINUE) return Short(p_buf, p_start);
        }
        break;
      case kFormats:
        // The index lives in p_cont and not in a local, so a return from inside the loop leaves it
        // at the entry that didn't fit. Entries that can't be built are stepped over.
        for (; p_caps->p_img_formats != nullptr && p_cont->index < p_caps->num_img_formats; ++p_cont->index) {
          const UINT8 st = bip_bld_image_fmt_elm("image-formats", &p_caps->p_img_formats[p_cont->index],
                                                 BIP_FMT_OPT_IMAGE_FORMATS, p_buf);
          if (st == BIP_BLD_CONTINUE) return Short(p_buf, p_start);
        }
        break;
      case kAttach:
        for (; p_caps->p_attach_formats != nullptr && p_cont->index < p_caps->num_attach_formats; ++p_cont->index) {
          const tBIP_ATTACH_FORMAT& f = p_caps->p_attach_formats[p_cont->index];
          if (strnlen(f.content_type, sizeof(f.content_type)) == 0) {
            BIP_TRACE_ERROR("content type is required (img-caps:attfmt)");
            // The loop's own increment still runs here, so the entry is passed over for good and
            // not met again on a later call.
            continue;
          }
          Elem e("attachment-formats");
          e.Text("content-type", f.content_type, sizeof(f.content_type));
          e.Text("charset", f.charset, sizeof(f.charset));
          if (!e.Write(p_buf, true)) return Short(p_buf, p_start);
        }
        break;
      case kFilter:
        // The element is written whenever its bit is set, even if none of the flags below is; it
        // then has no attributes.
        if (p_caps->elem_flags & BIP_CAPS_FILTERING) {
          Elem e("filtering-parameters");
          e.Flag("created", p_caps->filter_created);
          e.Flag("modified", p_caps->filter_modified);
          e.Flag("encoding", p_caps->filter_encoding);
          e.Flag("pixel", p_caps->filter_pixel);
          if (!e.Write(p_buf, true)) return Short(p_buf, p_start);
        }
        break;
      case kDpof:
        if (p_caps->elem_flags & BIP_CAPS_DPOF) {
          Elem e("DPOF-options");
          e.Flag("standard-print", p_caps->dpof_standard);
          e.Flag("index-print", p_caps->dpof_index);
          e.Flag("multiple-image-print", p_caps->dpof_multiple_image);
          e.Flag("specific-size-print", p_caps->dpof_specific_size);
          e.Number("number-sets", p_caps->number_sets);
          e.Flag("character-stamp", p_caps->character_stamp);
          e.Flag("trimming", p_caps->trimming);
          if (!e.Write(p_buf, true)) return Short(p_buf, p_start);
        }
        break;
      case kEnd:
        if (!RootEnd(p_buf, kRoot)) return Short(p_buf, p_start);
        break;
      default:
        // Reached once group has passed kEnd. A further call with the same p_cont also lands here
        // and writes nothing.
        return BIP_BLD_DONE;
    }
    ++p_cont->group;
    // The next section counts its entries from zero; an index left over from the formats would
    // make the attachment loop skip entries.
    p_cont->index = 0;
  }
}

UINT8 bip_bld_img_list(const tBIP_IMAGES_LIST* p_list, tXML_BUF* p_buf, tBIP_BLD_CONT* p_cont) {
  if (p_list == nullptr || p_buf == nullptr || p_cont == nullptr) return BIP_BLD_INVALID;
  static constexpr char kRoot[] = "images-listing";
  const UINT8* p_start = p_buf->p_cur;
  enum : UINT8 { kStart, kEntries, kEnd, kDone };
  for (;;) {
    switch (p_cont->group) {
      case kStart:
        if (!RootStart(p_buf, kRoot)) return Short(p_buf, p_start);
        break;
      case kEntries:
        for (; p_list->p_entries != nullptr && p_cont->index < p_list->num_entries; ++p_cont->index) {
          const tBIP_LIST_ENTRY& entry = p_list->p_entries[p_cont->index];
          // An entry without a handle is left out silently. A list with no usable entries still
          // gives the root element with nothing inside.
          if (strnlen(entry.handle, sizeof(entry.handle)) == 0) continue;
          Elem e("image");
          e.Text("handle", entry.handle, sizeof(entry.handle));
          e.Text("created", entry.created, sizeof(entry.created));
          e.Text("modified", entry.modified, sizeof(entry.modified));
          if (!e.Write(p_buf, true)) return Short(p_buf, p_start);
        }
        break;
      case kEnd:
        if (!RootEnd(p_buf, kRoot)) return Short(p_buf, p_start);
        break;
      default:
        return BIP_BLD_DONE;
    }
    ++p_cont->group;
    p_cont->index = 0;
  }
}

UINT8 bip_bld_img_props(const tBIP_IMAGE_PROPS* p_props, tXML_BUF* p_buf, tBIP_BLD_CONT* p_cont) {
  if (p_props == nullptr || p_buf == nullptr || p_cont == nullptr) return BIP_BLD_INVALID;
  // Without a handle there is nothing to describe: the result is BIP_BLD_DONE with the buffer
  // untouched, so the caller must not take that result as proof of output.
  if (strnlen(p_props->handle, sizeof(p_props->handle)) == 0) return BIP_BLD_DONE;
  static constexpr char kRoot[] = "image-properties";
  const UINT8* p_start = p_buf->p_cur;
  enum : UINT8 { kStart, kNative, kVariants, kAttachments, kEnd, kDone };
  for (;;) {
    switch (p_cont->group) {
      case kStart: {
        // The native format decides whether the object can be built at all.
        UINT8 scratch[256];
        // A trial build into a throwaway buffer, before the root start is written. Running out of
        // scratch room gives BIP_BLD_CONTINUE and doesn't count as a failure here, since only
        // BIP_BLD_INVALID means the format itself is unusable.
        tXML_BUF probe = {scratch, scratch + sizeof(scratch), FALSE};
        if (bip_bld_image_fmt_elm("native", &p_props->native, BIP_FMT_OPT_NATIVE, &probe) == BIP_BLD_INVALID) {
          BIP_TRACE_ERROR("Failed to build the native format for image-properties object");
          return BIP_BLD_INVALID;
        }
        Elem root(kRoot);
        root.Text("version", kVersion, 4);
        root.Text("handle", p_props->handle, sizeof(p_props->handle));
        root.Text("friendly-name", p_props->friendly_name, sizeof(p_props->friendly_name));
        if (!root.Write(p_buf, false)) return Short(p_buf, p_start);
        break;
      }
      case kNative:
        // Unlike the variants, the native format may not be skipped. Its validity was settled in
        // kStart, so with an unchanged record what stops it here is the room; the record must
        // therefore stay the same between calls.
        if (bip_bld_image_fmt_elm("native", &p_props->native, BIP_FMT_OPT_NATIVE, p_buf) != BIP_BLD_DONE) {
          return Short(p_buf, p_start);
        }
        break;
      case kVariants:
        for (; p_props->p_variants != nullptr && p_cont->index < p_props->num_variants; ++p_cont->index) {
          const UINT8 st = bip_bld_image_fmt_elm("variant", &p_props->p_variants[p_cont->index],
                                                 BIP_FMT_OPT_VARIANT, p_buf);
          if (st == BIP_BLD_CONTINUE) return Short(p_buf, p_start);
        }
        break;
      case kAttachments:
        for (; p_props->p_attachments != nullptr && p_cont->index < p_props->num_attachments; ++p_cont->index) {
          Elem e("attachment");
          AttachmentAttrs(&e, p_props->p_attachments[p_cont->index], true);
          if (!e.Write(p_buf, true)) return Short(p_buf, p_start);
        }
        break;
      case kEnd:
        if (!RootEnd(p_buf, kRoot)) return Short(p_buf, p_start);
        break;
      default:
        return BIP_BLD_DONE;
    }
    ++p_cont->group;
    p_cont->index = 0;
  }
}

UINT8 bip_bld_image_desc(const tBIP_IMAGE_FORMAT* p_fmt, UINT8 options, tXML_BUF* p_buf) {
  if (p_fmt == nullptr) {
    BIP_TRACE_DEBUG("empty image descriptor");
    return BIP_BLD_INVALID;
  }
  if (p_buf == nullptr) return BIP_BLD_INVALID;
  static constexpr char kRoot[] = "image-descriptor";
  // Root start, image and root end go through a copy that replaces *p_buf at the very end. There
  // is no way to resume a descriptor, so missing room gives BIP_BLD_INVALID and p_cur stays where
  // it was.
  tXML_BUF t = *p_buf;
  if (!RootStart(&t, kRoot) || bip_bld_img_desc_elm("image", p_fmt, options, &t) != BIP_BLD_DONE ||
      !RootEnd(&t, kRoot)) {
    return BIP_BLD_INVALID;
  }
  *p_buf = t;
  return BIP_BLD_DONE;
}

UINT8 bip_bld_handles_desc(const tBIP_FILTER* p_filter, tXML_BUF* p_buf) {
  if (p_filter == nullptr || p_buf == nullptr) return BIP_BLD_INVALID;
  // No filter at all is a valid request: it succeeds and writes nothing, not even an empty root.
  if (p_filter->flags == 0) return BIP_BLD_DONE;
  static constexpr char kRoot[] = "image-handles-descriptor";
  Elem e("filtering-parameters");
  // These are filled only under their flag, and Elem copies what it is given, so none is read
  // unfilled.
  char created[2 * BIP_TIME_SIZE], modified[2 * BIP_TIME_SIZE], pixel[40];
  if (p_filter->flags & BIP_FILTER_CREATED) {
    Range(&e, "created", p_filter->created_from, p_filter->created_to, created, sizeof(created));
  }
  if (p_filter->flags & BIP_FILTER_MODIFIED) {
    Range(&e, "modified", p_filter->modified_from, p_filter->modified_to, modified, sizeof(modified));
  }
  if (p_filter->flags & BIP_FILTER_ENCODING) e.Text("encoding", p_filter->encoding, sizeof(p_filter->encoding));
  // A pixel filter that can't be converted is dropped and the descriptor goes out with the other
  // filters.
  if ((p_filter->flags & BIP_FILTER_PIXEL) && bip_conv_filter_pixel(&p_filter->pixel, pixel, sizeof(pixel))) {
    e.Text("pixel", pixel, sizeof(pixel));
  }
  tXML_BUF t = *p_buf;
  if (!RootStart(&t, kRoot) || !e.Write(&t, true) || !RootEnd(&t, kRoot)) return BIP_BLD_INVALID;
  *p_buf = t;
  return BIP_BLD_DONE;
}

UINT8 bip_bld_attach_desc(const tBIP_ATTACH_DESC* p_desc, tXML_BUF* p_buf) {
  if (p_desc == nullptr || p_buf == nullptr) return BIP_BLD_INVALID;
  if (!p_desc->present) return BIP_BLD_DONE;
  static constexpr char kRoot[] = "attachment-descriptor";
  Elem e("attachment");
  // The modification time is left out of this object; the attachments in image-properties do carry
  // it.
  AttachmentAttrs(&e, p_desc->attachment, false);
  tXML_BUF t = *p_buf;
  if (!RootStart(&t, kRoot) || !e.Write(&t, true) || !RootEnd(&t, kRoot)) return BIP_BLD_INVALID;
  *p_buf = t;
  return BIP_BLD_DONE;
}

// ----- Reading ------------------------------------------------------------------------------------

namespace {

// The order of the ids is relied on. The first six are the possible roots, ids up to kPreferred
// are elements and index kAllowed, and those from kCharset on are attributes. A new element needs
// a row at the same place in kAllowed, and a new root must keep its id equal to the matching
// BIP_XML_ kind, because Callback stores the id as the kind.
enum : UINT8 {
  kAttachDesc = 1, kImgCaps, kImageDesc, kHandlesDesc, kImgProps, kImgList, kAttachment, kAttachFormats,
  kImage, kImageFormats, kNative, kVariant, kDpof, kFiltering, kPreferred,
  kCharset = 16, kContentType, kCreated, kEncoding, kModified, kMaxsize, kName, kPixel, kSize, kTransformation,
  kHandle, kFriendlyName, kType, kCharacterStamp, kIndexPrint, kMultipleImagePrint, kNumberSets,
  kSpecificSizePrint, kStandardPrint, kTrimming, kVersionAttr,
};

struct Token {
  const char* p_name;
  UINT8 id;
};

constexpr Token kTokens[] = {
    {"attachment-descriptor", kAttachDesc}, {"imaging-capabilities", kImgCaps},
    {"image-descriptor", kImageDesc}, {"image-handles-descriptor", kHandlesDesc},
    {"image-properties", kImgProps}, {"images-listing", kImgList}, {"attachment", kAttachment},
    {"attachment-formats", kAttachFormats}, {"image", kImage}, {"image-formats", kImageFormats},
    {"native", kNative}, {"variant", kVariant}, {"DPOF-options", kDpof},
    {"filtering-parameters", kFiltering}, {"preferred-format", kPreferred}, {"charset", kCharset},
    {"content-type", kContentType}, {"created", kCreated}, {"encoding", kEncoding}, {"modified", kModified},
    {"maxsize", kMaxsize}, {"name", kName}, {"pixel", kPixel}, {"size", kSize},
    {"transformation", kTransformation}, {"handle", kHandle}, {"friendly-name", kFriendlyName},
    {"type", kType}, {"character-stamp", kCharacterStamp}, {"index-print", kIndexPrint},
    {"multiple-image-print", kMultipleImagePrint}, {"number-sets", kNumberSets},
    {"specific-size-print", kSpecificSizePrint}, {"standard-print", kStandardPrint}, {"trimming", kTrimming},
    {"version", kVersionAttr},
};

// What each element may hold (elements and attributes), indexed by element id.
const std::initializer_list<UINT8> kAllowed[] = {
    {},
    {kVersionAttr, kAttachment},
    {kVersionAttr, kPreferred, kImageFormats, kAttachFormats, kFiltering, kDpof},
    {kVersionAttr, kImage},
    {kVersionAttr, kFiltering},
    {kVersionAttr, kNative, kVariant, kAttachment, kHandle, kFriendlyName},
    {kVersionAttr, kImage},
    {kName, kCharset, kContentType, kCreated, kSize, kModified},
    {kCharset, kContentType},
    {kHandle, kCreated, kModified, kEncoding, kPixel, kSize, kMaxsize, kTransformation},
    {kEncoding, kPixel, kMaxsize},
    {kEncoding, kPixel, kSize},
    {kEncoding, kPixel, kMaxsize, kTransformation},
    {kStandardPrint, kIndexPrint, kMultipleImagePrint, kSpecificSizePrint, kNumberSets, kCharacterStamp,
     kTrimming},
    {kCreated, kModified, kEncoding, kPixel},
    {kEncoding, kPixel, kTransformation, kMaxsize},
};

UINT8 Lookup(const UINT8* p_name, UINT16 len) {
  for (const Token& t : kTokens) {
    // The name comes with a length, so the lengths are compared first; this also keeps "image"
    // from matching "image-formats". The comparison is case-sensitive.
    if (std::strlen(t.p_name) == len && std::memcmp(t.p_name, p_name, len) == 0) return t.id;
  }
  return BIP_XP_UNKNOWN;
}

bool Allowed(UINT8 parent, UINT8 id) {
  if (id == BIP_XP_UNKNOWN) return false;
  // At the top level any element name passes here; Callback then narrows it to the roots and
  // aborts on the others.
  if (parent == 0) return id >= kAttachDesc && id <= kPreferred;
  // Keeps the index below inside the table, whose last row is the one for kPreferred.
  if (parent > kPreferred) return false;
  for (UINT8 a : kAllowed[parent]) {
    if (a == id) return true;
  }
  return false;
}

// Copies a value cut to the field (capacity includes the NUL).
void CopyCut(char* p_dst, size_t cap, const UINT8* p_value, UINT16 len) {
  // The capacity must be at least 1. With a capacity of 16 and 20 bytes of input, 15 bytes are
  // copied and the NUL goes to index 15.
  const size_t n = len < cap - 1 ? len : cap - 1;
  if (n > 0) std::memcpy(p_dst, p_value, n);
  p_dst[n] = 0;
}

// Reads up to the first character that isn't a digit, so "12ab" gives 12 and an empty value gives
// 0. Values too large for 32 bits give 0xFFFFFFFF.
UINT32 Decimal(const UINT8* p, UINT16 len) {
  UINT32 v = 0;
  for (UINT16 i = 0; i < len && p[i] >= '0' && p[i] <= '9'; ++i) {
    const UINT32 next = v * 10 + (p[i] - '0');
    // Dividing back shows a wrap: for "4294967296", v is 429496729 before the last digit, next
    // wraps to 0, and 0 / 10 is not v.
    if (next / 10 != v) return 0xFFFFFFFF;
    v = next;
  }
  return v;
}

bool IsOne(const UINT8* p, UINT16 len) { return len == 1 && p[0] == '1'; }

void Attribute(tBIP_XP_ELEM* e, UINT8 id, const UINT8* p, UINT16 len) {
  static constexpr struct {
    UINT8 id;
    UINT16 flag;
  } kFlags[] = {{kCreated, BIP_XP_F_CREATED}, {kModified, BIP_XP_F_MODIFIED}, {kEncoding, BIP_XP_F_ENCODING},
                {kPixel, BIP_XP_F_PIXEL}, {kStandardPrint, BIP_XP_F_STANDARD}, {kIndexPrint, BIP_XP_F_INDEX},
                {kMultipleImagePrint, BIP_XP_F_MULTIPLE}, {kSpecificSizePrint, BIP_XP_F_SPECIFIC},
                {kCharacterStamp, BIP_XP_F_STAMP}, {kTrimming, BIP_XP_F_TRIMMING}};
  for (const auto& f : kFlags) {
    if (f.id != id) continue;
    // Two facts are kept apart: present says that the attribute was there, flags that its value
    // was "1". Take uses flags for capabilities, where created="1" is a yes or no, and present for
    // filters, where the same attribute holds a time range.
    e->present |= f.flag;
    if (IsOne(p, len)) e->flags |= f.flag;
  }
  switch (id) {
    case kCharset: CopyCut(e->charset, sizeof(e->charset), p, len); break;
    case kContentType: CopyCut(e->content_type, sizeof(e->content_type), p, len); break;
    case kCreated: CopyCut(e->created, sizeof(e->created), p, len); break;
    case kModified: CopyCut(e->modified, sizeof(e->modified), p, len); break;
    case kEncoding: CopyCut(e->encoding, sizeof(e->encoding), p, len); break;
    case kName: CopyCut(e->name, sizeof(e->name), p, len); break;
    case kHandle: CopyCut(e->handle, sizeof(e->handle), p, len); break;
    case kFriendlyName: CopyCut(e->friendly_name, sizeof(e->friendly_name), p, len); break;
    case kMaxsize:
    case kSize:
      e->has_size = TRUE;
      e->size = Decimal(p, len);
      break;
    case kNumberSets: {
      const UINT32 n = Decimal(p, len);
      // Held at 255 because the field is one byte: 300 becomes 255 and not 44.
      e->number_sets = static_cast<UINT8>(n > 0xFF ? 0xFF : n);
      break;
    }
    case kPixel: {
      char text[48];
      CopyCut(text, sizeof(text), p, len);
      // A malformed pixel counts as unset, but its present bit stays set from the loop above.
      if (!bip_parse_pixel(text, &e->pixel)) e->pixel = {};
      break;
    }
    case kTransformation: {
      char text[16];
      CopyCut(text, sizeof(text), p, len);
      // An unlisted word changes nothing, so transform keeps the zero it got when Callback cleared
      // the element.
      if (std::strcmp(text, "stretch") == 0) e->transform = BIP_TRANS_STRETCH;
      if (std::strcmp(text, "fill") == 0) e->transform = BIP_TRANS_FILL;
      if (std::strcmp(text, "crop") == 0) e->transform = BIP_TRANS_CROP;
      break;
    }
    default:
      break;
  }
}

// Appends one entry to a table the record owns; null when the table is full or no memory is left.
// Tables live on the heap: a listing the caller wants whole is larger than any GKI buffer.
template <typename T, typename N>
T* Grow(T** pp_table, N* p_count, UINT16 max_entries) {
  UINT32 cap = max_entries;
  // The limit is also held to the largest value of the count type, so the count can't wrap. With a
  // one-byte count and max_entries of 300 the table takes 255 entries.
  if (cap > static_cast<N>(~N(0))) cap = static_cast<N>(~N(0));
  if (*p_count >= cap) return nullptr;
  // The table is allocated at its full size with the first entry and never resized, so pointers to
  // entries stay valid. Callers drop the entry on a null result and parsing goes on.
  if (*pp_table == nullptr) {
    *pp_table = static_cast<T*>(std::calloc(cap, sizeof(T)));
    if (*pp_table == nullptr) return nullptr;
  }
  T* p = &(*pp_table)[*p_count];
  std::memset(p, 0, sizeof(T));
  ++*p_count;
  return p;
}

void ToFormat(const tBIP_XP_ELEM& e, tBIP_IMAGE_FORMAT* p_fmt) {
  p_fmt->size = e.size;
  p_fmt->pixel = e.pixel;
  // The copy takes the size of the destination, so the field in the parsed element must be at
  // least as large, and equally large for the NUL to be sure to come along.
  std::memcpy(p_fmt->encoding, e.encoding, sizeof(p_fmt->encoding));
  p_fmt->transform = e.transform;
}

void ToAttachment(const tBIP_XP_ELEM& e, tBIP_ATTACHMENT* p_a) {
  p_a->size = e.size;
  std::memcpy(p_a->content_type, e.content_type, sizeof(p_a->content_type));
  std::memcpy(p_a->charset, e.charset, sizeof(p_a->charset));
  std::memcpy(p_a->name, e.name, sizeof(p_a->name));
  // The times are cut and not copied whole, because the created and modified fields of a parsed
  // element may also hold a range.
  CopyCut(p_a->created, sizeof(p_a->created), reinterpret_cast<const UINT8*>(e.created), std::strlen(e.created));
  CopyCut(p_a->modified, sizeof(p_a->modified), reinterpret_cast<const UINT8*>(e.modified), std::strlen(e.modified));
}

// A time range is split at "-" into its from and to parts.
void Split(const char* p_range, char* p_from, char* p_to) {
  const char* p_dash = std::strchr(p_range, '-');
  // "20000101T000000-20000102T000000" has its dash at 15, which gives 15 characters for from and
  // the rest for to. Without a dash the whole text is from, and to is empty.
  const size_t from_len = p_dash != nullptr ? static_cast<size_t>(p_dash - p_range) : std::strlen(p_range);
  CopyCut(p_from, BIP_TIME_SIZE, reinterpret_cast<const UINT8*>(p_range), static_cast<UINT16>(from_len));
  if (p_dash != nullptr) {
    CopyCut(p_to, BIP_TIME_SIZE, reinterpret_cast<const UINT8*>(p_dash + 1), static_cast<UINT16>(std::strlen(p_dash + 1)));
  } else {
    p_to[0] = 0;
  }
}

// A start tag is complete: its element goes into the record.
void Take(tBIP_XP_STATE* p_st, const tBIP_XP_ELEM& e) {
  tBIP_XML_OBJ* o = p_st->p_obj;
  switch (e.id) {
    case kImgProps:
      if (o->kind != BIP_XML_IMG_PROPS) break;
      std::memcpy(o->props.handle, e.handle, sizeof(o->props.handle));
      std::memcpy(o->props.friendly_name, e.friendly_name, sizeof(o->props.friendly_name));
      break;
    case kPreferred:
      ToFormat(e, &o->caps.preferred);
      o->caps.elem_flags |= BIP_CAPS_PREF_FORMAT;
      break;
    case kImageFormats:
      if (tBIP_IMAGE_FORMAT* p = Grow(&o->caps.p_img_formats, &o->caps.num_img_formats, p_st->max_entries)) ToFormat(e, p);
      break;
    case kAttachFormats:
      if (tBIP_ATTACH_FORMAT* p = Grow(&o->caps.p_attach_formats, &o->caps.num_attach_formats, p_st->max_entries)) {
        std::memcpy(p->content_type, e.content_type, sizeof(p->content_type));
        std::memcpy(p->charset, e.charset, sizeof(p->charset));
      }
      break;
    case kDpof:
      o->caps.elem_flags |= BIP_CAPS_DPOF;
      o->caps.dpof_standard = (e.flags & BIP_XP_F_STANDARD) != 0;
      o->caps.dpof_index = (e.flags & BIP_XP_F_INDEX) != 0;
      o->caps.dpof_multiple_image = (e.flags & BIP_XP_F_MULTIPLE) != 0;
      o->caps.dpof_specific_size = (e.flags & BIP_XP_F_SPECIFIC) != 0;
      o->caps.number_sets = e.number_sets;
      o->caps.character_stamp = (e.flags & BIP_XP_F_STAMP) != 0;
      o->caps.trimming = (e.flags & BIP_XP_F_TRIMMING) != 0;
      break;
    case kFiltering:
      // Under imaging-capabilities the attributes say what can be filtered; under
      // image-handles-descriptor, the one other parent allowed, they are the filter values.
      if (o->kind == BIP_XML_IMG_CAPS) {
        o->caps.elem_flags |= BIP_CAPS_FILTERING;
        o->caps.filter_created = (e.flags & BIP_XP_F_CREATED) != 0;
        o->caps.filter_modified = (e.flags & BIP_XP_F_MODIFIED) != 0;
        o->caps.filter_encoding = (e.flags & BIP_XP_F_ENCODING) != 0;
        o->caps.filter_pixel = (e.flags & BIP_XP_F_PIXEL) != 0;
      } else {
        tBIP_FILTER& f = o->filter;
        if (e.present & BIP_XP_F_CREATED) {
          f.flags |= BIP_FILTER_CREATED;
          Split(e.created, f.created_from, f.created_to);
        }
        if (e.present & BIP_XP_F_MODIFIED) {
          f.flags |= BIP_FILTER_MODIFIED;
          Split(e.modified, f.modified_from, f.modified_to);
        }
        if (e.present & BIP_XP_F_ENCODING) {
          f.flags |= BIP_FILTER_ENCODING;
          std::memcpy(f.encoding, e.encoding, sizeof(f.encoding));
        }
        if (e.present & BIP_XP_F_PIXEL) {
          f.flags |= BIP_FILTER_PIXEL;
          f.pixel = e.pixel;
        }
      }
      break;
    case kNative:
      ToFormat(e, &o->props.native);
      break;
    case kVariant:
      if (tBIP_IMAGE_FORMAT* p = Grow(&o->props.p_variants, &o->props.num_variants, p_st->max_entries)) ToFormat(e, p);
      break;
    case kAttachment:
      if (o->kind == BIP_XML_ATTACH_DESC) {
        o->attach_desc.present = TRUE;
        // A second attachment in a descriptor overwrites the first, whereas in image-properties it
        // becomes another table entry.
        ToAttachment(e, &o->attach_desc.attachment);
      } else if (tBIP_ATTACHMENT* p = Grow(&o->props.p_attachments, &o->props.num_attachments, p_st->max_entries)) {
        ToAttachment(e, p);
      }
      break;
    case kImage:
      if (o->kind == BIP_XML_IMAGE_DESC) {
        ToFormat(e, &o->image_desc);
      } else if (tBIP_LIST_ENTRY* p = Grow(&o->list.p_entries, &o->list.num_entries, p_st->max_entries)) {
        std::memcpy(p->handle, e.handle, sizeof(p->handle));
        CopyCut(p->created, sizeof(p->created), reinterpret_cast<const UINT8*>(e.created), std::strlen(e.created));
        CopyCut(p->modified, sizeof(p->modified), reinterpret_cast<const UINT8*>(e.modified), std::strlen(e.modified));
      }
      break;
    default:
      break;
  }
}

void Pop(tXML_EVT_RECORD* p_rec, tBIP_XP_STATE* p_st) {
  // An end tag with nothing open is ignored and, above all, doesn't mark the root as ended.
  if (p_rec->top == 0) return;
  p_rec->stk[p_rec->top] = 0;
  --p_rec->top;
  if (p_rec->top == 0) p_st->root_ended = TRUE;
}

// The events of a start tag arrive as tag, attributes, tag end and resume mark. Nothing enters the
// record before the mark, because the parser may declare the statement partial and report it
// again, which would otherwise store a table entry twice.
UINT8 Callback(UINT8 event, tXML_EVT_RECORD* p_rec, void* p_usr) {
  tBIP_XP_STATE* p_st = static_cast<tBIP_XP_STATE*>(p_usr);
  switch (event) {
    case XML_TAG: {
      // Whatever follows the end of the root is ignored, so it can't change the kind or fill the
      // record.
      if (p_st->root_ended) return XML_CB_GO_ON;
      const UINT8 parent = p_rec->stk[p_rec->top];
      UINT8 id = Lookup(p_rec->p_name, p_rec->name_len);
      // An element in a place where it isn't allowed is still pushed, as unknown, so that its end
      // tag pops its own level and not that of its parent. Take does nothing for it.
      if (!Allowed(parent, id)) id = BIP_XP_UNKNOWN;
      if (p_rec->top == 0) {
        if (id < kAttachDesc || id > kImgList) {
          BIP_TRACE_WARNING("not an imaging object");
          return XML_CB_ABORT;
        }
        p_st->p_obj->kind = id;
      }
      if (!XML_StackPush(p_rec, id)) {
        BIP_TRACE_WARNING("imaging object nested deeper than %u levels", XML_STK_DEPTH - 1);
        return XML_CB_ABORT;
      }
      // Clears the values of the element before, which would otherwise show up wherever this one
      // lacks an attribute.
      std::memset(&p_st->elem, 0, sizeof(p_st->elem));
      p_st->elem.id = id;
      p_st->elem_open = TRUE;
      p_st->elem_ended = FALSE;
      return XML_CB_GO_ON;
    }
    case XML_ATTRIBUTE: {
      if (!p_st->elem_open) return XML_CB_GO_ON;
      const UINT8 id = Lookup(p_rec->p_name, p_rec->name_len);
      // The rows of kAllowed mix child elements and attributes. The bound rejects an attribute
      // named like a child, such as image="..." on images-listing.
      if (Allowed(p_st->elem.id, id) && id >= kCharset) Attribute(&p_st->elem, id, p_rec->p_value, p_rec->value_len);
      return XML_CB_GO_ON;
    }
    case XML_TAG_END:
      if (p_st->elem_open) p_st->elem_ended = TRUE;
      // A low byte of 1 marks an element closed within its own tag; its level is left here because
      // no separate end tag will do it.
      if ((p_rec->flag & 0xFF) == 1) Pop(p_rec, p_st);
      return XML_CB_GO_ON;
    case XML_ETAG:
      Pop(p_rec, p_st);
      return XML_CB_GO_ON;
    case XML_RESUME_MARK:
      if (p_st->elem_open && p_st->elem_ended) Take(p_st, p_st->elem);
      p_st->elem_open = FALSE;
      // The stack is saved together with the stored element, so record and nesting always go back
      // to the same point.
      p_st->mark_top = p_rec->top;
      std::memcpy(p_st->mark_stk, p_rec->stk, sizeof(p_st->mark_stk));
      // root_ended may still be taken back by a partial statement; done is set at a mark and is
      // final, which is why bip_xp_parse looks at done.
      if (p_st->root_ended) p_st->done = TRUE;
      return XML_CB_GO_ON;
    case XML_PARTIAL:
      // The statement since the last mark is void: it is reported again, or lost.
      BIP_TRACE_DEBUG("adjust due to XML_PARTIAL");
      p_st->elem_open = FALSE;
      p_rec->top = p_st->mark_top;
      std::memcpy(p_rec->stk, p_st->mark_stk, sizeof(p_st->mark_stk));
      // Takes back a root end seen since the last mark, because done still holds the state at that
      // mark.
      p_st->root_ended = p_st->done;
      return XML_CB_GO_ON;
    default:
      return XML_CB_GO_ON;
  }
}

}  // namespace

// Accepts "w*h", "w1*h1-w2*h2" and a "*" in place of the first height. The result is cleared first
// and filled only on success, so a failed parse leaves zeros. An empty text is valid and means no
// pixel.
BOOLEAN bip_parse_pixel(const char* p_text, tBIP_PIXEL* p_pixel) {
  if (p_text == nullptr || p_pixel == nullptr) return FALSE;
  *p_pixel = {};
  if (*p_text == 0) return TRUE;
  const char* p = p_text;
  auto number = [&p](UINT16* p_out) {
    if (*p < '0' || *p > '9') return false;
    UINT32 v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<UINT32>(*p++ - '0');
      // Checked after each digit, so v is at most 65535 before the next one and can't overflow 32
      // bits; "65536" is refused.
      if (v > 0xFFFF) return false;
    }
    *p_out = static_cast<UINT16>(v);
    return true;
  };
  tBIP_PIXEL px = {};
  if (!number(&px.w1) || *p++ != '*') return FALSE;
  // In "80**-640*480" the first star is the separator and the second stands for the height, so h1
  // stays 0. That is the form bip_conv_pixel turns back into "*".
  if (*p == '*') {
    ++p;
  } else if (!number(&px.h1)) {
    return FALSE;
  }
  if (*p == '-') {
    ++p;
    if (!number(&px.w2) || *p++ != '*' || !number(&px.h2)) return FALSE;
  }
  // The text must be used up completely; "640*480x" is refused.
  if (*p != 0) return FALSE;
  *p_pixel = px;
  return TRUE;
}

void bip_xp_init(tBIP_XP_STATE* p_st, tBIP_XML_OBJ* p_obj, UINT16 max_entries) {
  std::memset(p_st, 0, sizeof(*p_st));
  // The record is overwritten without releasing anything, so one that still owns tables must go
  // through bip_xml_free first or they are lost.
  std::memset(p_obj, 0, sizeof(*p_obj));
  p_st->p_obj = p_obj;
  p_st->max_entries = max_entries;
  // The parser keeps pointers into p_st from here on, so the state must not be copied or moved
  // while parsing. The record must stay in place as well.
  XML_MulInit(&p_st->xml, Callback, p_st);
  p_st->xml.p_partial = p_st->partial;
  p_st->xml.partial_cap = XML_PARTIAL_CAP;
}

// May be called once for each piece of an object, with any split; BIP_XP_MORE asks for the next
// piece. Both end states stick: after BIP_XP_BAD or BIP_XP_DONE further data isn't looked at until
// bip_xp_init.
UINT8 bip_xp_parse(tBIP_XP_STATE* p_st, UINT8* p_data, UINT16 len) {
  if (p_st == nullptr || p_st->p_obj == nullptr) return BIP_XP_BAD;
  if (p_st->bad) return BIP_XP_BAD;
  if (p_st->done) return BIP_XP_DONE;
  BIP_TRACE_DEBUG("bip_int_trace_xml %p, %d, x%x", static_cast<void*>(p_data), len,
                  static_cast<unsigned>(p_st->p_obj->kind));
  // Null data is treated as an empty piece, whatever len says.
  tXML_INPUT input = {0, p_data, p_data + (p_data != nullptr ? len : 0)};
  const UINT16 status = XML_MulParse(&p_st->xml, &input);
  // An error counts before done, so an object that ended in the same piece is still reported as
  // bad. Tables filled up to then stay in the record and need bip_xml_free.
  if (status == XML_ST_ERROR) {
    p_st->bad = TRUE;
    return BIP_XP_BAD;
  }
  return p_st->done ? BIP_XP_DONE : BIP_XP_MORE;
}

void bip_xml_free(tBIP_XML_OBJ* p_obj) {
  if (p_obj == nullptr) return;
  // Pointer and count are reset together, so a second call frees nothing and the record reads as
  // having no entries. The other fields keep their values.
  auto release = [](auto** pp, auto* p_count) {
    std::free(*pp);
    *pp = nullptr;
    *p_count = 0;
  };
  release(&p_obj->caps.p_img_formats, &p_obj->caps.num_img_formats);
  release(&p_obj->caps.p_attach_formats, &p_obj->caps.num_attach_formats);
  release(&p_obj->list.p_entries, &p_obj->list.num_entries);
  release(&p_obj->props.p_variants, &p_obj->props.num_variants);
  release(&p_obj->props.p_attachments, &p_obj->props.num_attachments);
}
