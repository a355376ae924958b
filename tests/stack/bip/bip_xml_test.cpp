// The imaging XML objects: what each builder writes, how a long object continues across responses,
// that xmllint finds every text well-formed, and that our reader reads each one back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gki/gki.h"
#include "stack/bip/bip_api.h"
#include "support/files.h"
#include "support/trace_lines.h"

namespace {

// GKI is started once for the whole suite, not before each test, so its state carries over from
// one test to the next.
class BipXml : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GKI_init();
    GKI_unlock();
  }
};

// Starts from an all-zero format, so what the caller leaves out counts as absent: {160, 120, 0, 0}
// is a single size without a range, size 0 writes no size attribute and transform 0 no
// transformation. An encoding too long for its field is cut and still terminated.
tBIP_IMAGE_FORMAT Format(const char* encoding, tBIP_PIXEL px, UINT32 size, UINT8 transform = 0) {
  tBIP_IMAGE_FORMAT f = {};
  std::snprintf(f.encoding, sizeof(f.encoding), "%s", encoding);
  f.pixel = px;
  f.size = size;
  f.transform = transform;
  return f;
}

// An empty string stands for an attribute that is not there; the builders then leave it out, as
// the empty charset of the voice.wav attachment shows.
tBIP_ATTACHMENT Attachment(const char* type, const char* charset, const char* name, UINT32 size, const char* created,
                           const char* modified) {
  tBIP_ATTACHMENT a = {};
  std::snprintf(a.content_type, sizeof(a.content_type), "%s", type);
  std::snprintf(a.charset, sizeof(a.charset), "%s", charset);
  std::snprintf(a.name, sizeof(a.name), "%s", name);
  a.size = size;
  std::snprintf(a.created, sizeof(a.created), "%s", created);
  std::snprintf(a.modified, sizeof(a.modified), "%s", modified);
  return a;
}

// Handle and times go in unchecked, so a test can make entries the builder has to pass over, such
// as one with an empty handle.
tBIP_LIST_ENTRY Entry(const char* handle, const char* created, const char* modified) {
  tBIP_LIST_ENTRY e = {};
  std::snprintf(e.handle, sizeof(e.handle), "%s", handle);
  std::snprintf(e.created, sizeof(e.created), "%s", created);
  std::snprintf(e.modified, sizeof(e.modified), "%s", modified);
  return e;
}

// The fixtures of every object kind.
struct Objects {
  // A single size with a limit, then a range without one: the second gives pixel="80*60-640*480"
  // and no maxsize, because its size is 0.
  tBIP_IMAGE_FORMAT img_formats[2] = {Format("JPEG", {160, 120, 0, 0}, 5000),
                                      Format("GIF", {80, 60, 640, 480}, 0)};
  // The second format has no content type. The builder skips it with a trace and carries on, so
  // two formats go in and one reads back.
  tBIP_ATTACH_FORMAT attach_formats[2] = {{"text/plain", "UTF-8"}, {"", "ISO-8859-1"}};
  tBIP_IMAGING_CAPS caps = {};
  // The middle entry has no handle and must vanish from the listing, while the third merely loses
  // its created attribute. Three entries go in, two come out, and 1000003 becomes index 1 on
  // reading.
  tBIP_LIST_ENTRY entries[3] = {Entry("1000001", "20000801T060000Z", "20000801T060115Z"), Entry("", "x", "y"),
                                Entry("1000003", "", "20000802T060000")};
  tBIP_IMAGES_LIST list = {};
  // Height 0 in the lower bound of a range is written as a bare asterisk, which gives
  // "640**-1280*960".
  tBIP_IMAGE_FORMAT variants[1] = {Format("GIF", {640, 0, 1280, 960}, 0, BIP_TRANS_FILL)};
  // The name holds the characters XML reserves, so it checks the escaping in the builder and the
  // decoding in the reader.
  tBIP_ATTACHMENT attachments[1] = {Attachment("text/plain", "UTF-8", "a&b<c>.txt", 5000, "20000801T060000Z",
                                               "20000801T060115Z")};
  tBIP_IMAGE_PROPS props = {};
  tBIP_FILTER filter = {};
  tBIP_ATTACH_DESC attach = {};

  // The list pointers set here lead into this object's own arrays. A copied Objects would still
  // point into the original, so tests build one in place and pass it by reference.
  Objects() {
    caps.preferred = Format("JPEG", {1280, 960, 0, 0}, 500000, BIP_TRANS_STRETCH);
    // These flags tell the builder which optional elements to write, and the reader must set the
    // same ones again. The filter and DPOF values below appear in the text as attributes of the
    // last two flagged elements.
    caps.elem_flags = BIP_CAPS_PREF_FORMAT | BIP_CAPS_FILTERING | BIP_CAPS_DPOF;
    // filter_modified stays 0, and a 0 is left out rather than written as modified="0".
    caps.filter_created = caps.filter_pixel = 1;
    caps.dpof_standard = caps.dpof_index = 1;
    caps.number_sets = 3;
    caps.trimming = 1;
    caps.num_img_formats = 2;
    caps.p_img_formats = img_formats;
    caps.num_attach_formats = 2;
    caps.p_attach_formats = attach_formats;
    list.num_entries = 3;
    list.p_entries = entries;
    std::snprintf(props.handle, sizeof(props.handle), "1000001");
    std::snprintf(props.friendly_name, sizeof(props.friendly_name), "Beach");
    props.native = Format("JPEG", {1280, 1024, 0, 0}, 1048576);
    props.num_variants = 1;
    props.p_variants = variants;
    props.num_attachments = 1;
    props.p_attachments = attachments;
    // All four criteria are switched on, but modified_to is left empty: that filter is written as
    // one time without a dash, while created gets both ends, "20000101T000000-20001231T235959".
    filter.flags = BIP_FILTER_CREATED | BIP_FILTER_MODIFIED | BIP_FILTER_ENCODING | BIP_FILTER_PIXEL;
    std::snprintf(filter.created_from, sizeof(filter.created_from), "20000101T000000");
    std::snprintf(filter.created_to, sizeof(filter.created_to), "20001231T235959");
    std::snprintf(filter.modified_from, sizeof(filter.modified_from), "20000601T000000");
    std::snprintf(filter.encoding, sizeof(filter.encoding), "JPEG");
    filter.pixel = {160, 0, 640, 480};
    attach.present = TRUE;
    // The descriptor has no place for a modification time. The word "ignored" would show up in the
    // exact text if the builder ever wrote the field.
    attach.attachment = Attachment("audio/basic", "", "voice.wav", 4096, "20000801T060000Z", "ignored");
  }
};

// One whole object into a room of `room` bytes; the text, or "<invalid>" / "<continues>".
template <typename F>
std::string Build(F build, size_t room = 4096) {
  std::vector<UINT8> buf(room);
  // The cursor starts at the buffer's beginning, with the end one past its last byte. Builders
  // move p_cur forward as they write, so the distance from the start is the length of the text.
  tXML_BUF cur = {buf.data(), buf.data() + buf.size(), FALSE};
  const UINT8 st = build(&cur);
  if (st == BIP_BLD_INVALID) return "<invalid>";
  if (st == BIP_BLD_CONTINUE) return "<continues>";
  // Reached for any status other than the two above. A builder that succeeds without writing
  // leaves the cursor at the start and gives "", which the tests keep apart from "<invalid>".
  return std::string(reinterpret_cast<char*>(buf.data()), cur.p_cur - buf.data());
}

// The texts of every object kind, by name.
std::vector<std::pair<std::string, std::string>> AllTexts(Objects& o) {
  // A zeroed continuation means start from the beginning. Each object that can span responses gets
  // its own, so the position reached in one cannot leak into another.
  tBIP_BLD_CONT c1 = {}, c2 = {}, c3 = {};
  return {
      {"caps", Build([&](tXML_BUF* b) { return bip_bld_img_caps(&o.caps, b, &c1); })},
      {"list", Build([&](tXML_BUF* b) { return bip_bld_img_list(&o.list, b, &c2); })},
      {"props", Build([&](tXML_BUF* b) { return bip_bld_img_props(&o.props, b, &c3); })},
      {"get-desc", Build([&](tXML_BUF* b) {
         // An image request may leave the size open: the all-zero pixel is written as pixel="".
         // The same pixel in a put descriptor is refused.
         tBIP_IMAGE_FORMAT f = Format("JPEG", {}, 0);
         return bip_bld_image_desc(&f, BIP_FMT_OPT_GET_IMAGE, b);
       })},
      {"put-desc", Build([&](tXML_BUF* b) {
         // The same size field is named by its context: a descriptor and a native format write
         // size="500000", whereas the capabilities write maxsize.
         tBIP_IMAGE_FORMAT f = Format("JPEG", {1280, 960, 0, 0}, 500000);
         return bip_bld_image_desc(&f, BIP_FMT_OPT_PUT_IMAGE, b);
       })},
      {"handles", Build([&](tXML_BUF* b) { return bip_bld_handles_desc(&o.filter, b); })},
      {"attach", Build([&](tXML_BUF* b) { return bip_bld_attach_desc(&o.attach, b); })},
  };
}

TEST_F(BipXml, ExactTexts) {
  Objects o;
  // The order must be that of AllTexts, since the two vectors are compared element by element,
  // names included.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"caps",
       "<imaging-capabilities version=\"1.0\">\n"
       "<preferred-format encoding=\"JPEG\" pixel=\"1280*960\" transformation=\"stretch\" maxsize=\"500000\"/>\n"
       "<image-formats encoding=\"JPEG\" pixel=\"160*120\" maxsize=\"5000\"/>\n"
       "<image-formats encoding=\"GIF\" pixel=\"80*60-640*480\"/>\n"
       "<attachment-formats content-type=\"text/plain\" charset=\"UTF-8\"/>\n"
       "<filtering-parameters created=\"1\" pixel=\"1\"/>\n"
       "<DPOF-options standard-print=\"1\" index-print=\"1\" number-sets=\"3\" trimming=\"1\"/>\n"
       "</imaging-capabilities>\n"},
      {"list",
       "<images-listing version=\"1.0\">\n"
       "<image handle=\"1000001\" created=\"20000801T060000Z\" modified=\"20000801T060115Z\"/>\n"
       "<image handle=\"1000003\" modified=\"20000802T060000\"/>\n"
       "</images-listing>\n"},
      {"props",
       "<image-properties version=\"1.0\" handle=\"1000001\" friendly-name=\"Beach\">\n"
       "<native encoding=\"JPEG\" pixel=\"1280*1024\" size=\"1048576\"/>\n"
       "<variant encoding=\"GIF\" pixel=\"640**-1280*960\" transformation=\"fill\"/>\n"
       "<attachment content-type=\"text/plain\" charset=\"UTF-8\" name=\"a&amp;b&lt;c&gt;.txt\" size=\"5000\" "
       "created=\"20000801T060000Z\" modified=\"20000801T060115Z\"/>\n"
       "</image-properties>\n"},
      {"get-desc",
       "<image-descriptor version=\"1.0\">\n<image encoding=\"JPEG\" pixel=\"\"/>\n</image-descriptor>\n"},
      {"put-desc",
       "<image-descriptor version=\"1.0\">\n<image encoding=\"JPEG\" pixel=\"1280*960\" size=\"500000\"/>\n"
       "</image-descriptor>\n"},
      {"handles",
       "<image-handles-descriptor version=\"1.0\">\n"
       "<filtering-parameters created=\"20000101T000000-20001231T235959\" modified=\"20000601T000000\" "
       "encoding=\"JPEG\" pixel=\"160**-640*480\"/>\n"
       "</image-handles-descriptor>\n"},
      {"attach",
       "<attachment-descriptor version=\"1.0\">\n"
       "<attachment content-type=\"audio/basic\" name=\"voice.wav\" size=\"4096\" created=\"20000801T060000Z\"/>\n"
       "</attachment-descriptor>\n"},
  };
  // The collector has to exist before the texts are built, or the trace looked for below would be
  // missed.
  TraceLines traces;
  EXPECT_EQ(AllTexts(o), expected);
  // The attachment format without a content type was skipped with its trace.
  const std::vector<std::string> lines = traces.TakeTexts();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "content type is required (img-caps:attfmt)"), lines.end());
}

TEST_F(BipXml, EmptyAndInvalidObjects) {
  Objects o;
  tBIP_BLD_CONT cont = {};
  tBIP_IMAGES_LIST empty_list = {};
  // These copies are shallow: the variant and attachment pointers still lead into o, which must
  // outlive them. Only the field changed after each copy differs from the good object.
  tBIP_IMAGE_PROPS no_handle = o.props;
  no_handle.handle[0] = 0;
  tBIP_IMAGE_PROPS bad_native = o.props;
  bad_native.native.pixel = {};
  tBIP_FILTER no_flags = o.filter;
  no_flags.flags = 0;
  tBIP_ATTACH_DESC absent = o.attach;
  absent.present = FALSE;
  tBIP_IMAGE_FORMAT no_encoding = Format("", {1, 1, 0, 0}, 0);
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
    const char* trace;
  };
  TraceLines traces;
  std::vector<std::vector<std::string>> row_traces;
  // The text argument is already built when this body runs, so the traces taken here include those
  // of the row's own build. They are stored under the row's index, which the check loop relies on.
  auto row = [&](const char* name, std::string text, std::string expected, const char* trace) {
    row_traces.push_back(traces.TakeTexts());
    return Row{name, std::move(text), std::move(expected), trace};
  };
  std::vector<Row> rows;
  // The rows share one continuation, so each builder that takes it resets it first. Otherwise a
  // build could resume where an earlier row stopped.
  rows.push_back(row("empty list", Build([&](tXML_BUF* b) { cont = {}; return bip_bld_img_list(&empty_list, b, &cont); }),
                     "<images-listing version=\"1.0\">\n</images-listing>\n", nullptr));
  // Nothing fits: no endless run of empty responses.
  rows.push_back(row("room smaller than the first line",
                     Build([&](tXML_BUF* b) { cont = {}; return bip_bld_img_list(&o.list, b, &cont); }, 20),
                     "<invalid>", nullptr));
  // Without a handle the builder writes nothing and reports no failure, so the expectation is an
  // empty text and not "<invalid>".
  rows.push_back(row("props without handle",
                     Build([&](tXML_BUF* b) { cont = {}; return bip_bld_img_props(&no_handle, b, &cont); }), "", nullptr));
  // The native format is a required part of the properties, so its all-zero pixel fails the whole
  // object instead of just dropping one element.
  rows.push_back(row("props with a bad native",
                     Build([&](tXML_BUF* b) { cont = {}; return bip_bld_img_props(&bad_native, b, &cont); }),
                     "<invalid>", "Failed to build the native format for image-properties object"));
  rows.push_back(row("filter without flags", Build([&](tXML_BUF* b) { return bip_bld_handles_desc(&no_flags, b); }), "",
                     nullptr));
  rows.push_back(row("attachment absent", Build([&](tXML_BUF* b) { return bip_bld_attach_desc(&absent, b); }), "", nullptr));
  rows.push_back(row("null image descriptor",
                     Build([&](tXML_BUF* b) { return bip_bld_image_desc(nullptr, BIP_FMT_OPT_PUT_IMAGE, b); }),
                     "<invalid>", nullptr));
  rows.push_back(row("descriptor without encoding",
                     Build([&](tXML_BUF* b) { return bip_bld_image_desc(&no_encoding, BIP_FMT_OPT_PUT_IMAGE, b); }),
                     "<invalid>", "encoding is required (img-desc)"));
  rows.push_back(row("put descriptor without pixel", Build([&](tXML_BUF* b) {
                       tBIP_IMAGE_FORMAT f = Format("JPEG", {}, 0);
                       return bip_bld_image_desc(&f, BIP_FMT_OPT_PUT_IMAGE, b);
                     }),
                     "<invalid>", "pixel is required (img-desc)"));
  // The opening line takes 33 of the 40 bytes, so the image element no longer fits. A descriptor
  // has no continuation to resume from, which makes running out of room a failure and not
  // "<continues>".
  rows.push_back(row("descriptor larger than its room", Build([&](tXML_BUF* b) {
                       tBIP_IMAGE_FORMAT f = Format("JPEG", {1, 1, 0, 0}, 0);
                       return bip_bld_image_desc(&f, BIP_FMT_OPT_PUT_IMAGE, b);
                     }, 40),
                     "<invalid>", nullptr));
  // Width set, height 0 and no range: no pixel attribute where none is required, a failure where it is.
  rows.push_back(row("bad pixel, not required", Build([&](tXML_BUF* b) {
                       tBIP_IMAGE_FORMAT f = Format("JPEG", {640, 0, 0, 0}, 10);
                       return bip_bld_image_fmt_elm("image-formats", &f, BIP_FMT_OPT_IMAGE_FORMATS, b);
                     }),
                     "<image-formats encoding=\"JPEG\" maxsize=\"10\"/>\n", "bad pixel"));
  // The same bad pixel as in the row before, but the variant option demands a pixel, so the whole
  // element fails.
  rows.push_back(row("bad pixel, required", Build([&](tXML_BUF* b) {
                       tBIP_IMAGE_FORMAT f = Format("JPEG", {640, 0, 0, 0}, 10);
                       return bip_bld_image_fmt_elm("variant", &f, BIP_FMT_OPT_VARIANT, b);
                     }),
                     "<invalid>", "bad pixel (img-fmt)"));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(r.text, r.expected) << r.name;
    const std::vector<std::string>& lines = row_traces[i];
    if (r.trace != nullptr) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), r.trace), lines.end()) << r.name;
    }
  }
}

// The range flag says whether the second size may be written. With it off, {640, 480, 1280, 960}
// shrinks to "640*480", and {640, 0, 1280, 960} fails, because height 0 next to a set width is
// valid only with a range.
TEST_F(BipXml, PixelTexts) {
  struct Row {
    tBIP_PIXEL px;
    BOOLEAN range;
    const char* text;  // null: bad pixel
  };
  const Row rows[] = {
      {{640, 480, 0, 0}, TRUE, "640*480"},      {{640, 480, 1280, 960}, TRUE, "640*480-1280*960"},
      {{640, 480, 1280, 960}, FALSE, "640*480"}, {{640, 0, 1280, 960}, TRUE, "640**-1280*960"},
      {{640, 0, 0, 0}, TRUE, nullptr},          {{640, 0, 1280, 960}, FALSE, nullptr},
      {{0, 0, 1280, 960}, TRUE, "0*0-1280*960"},
  };
  for (const Row& r : rows) {
    // Starts with a marker, so a conversion that claims success without writing anything fails the
    // comparison below.
    char text[32] = "x";
    const BOOLEAN ok = bip_conv_pixel(&r.px, r.range, text, sizeof(text));
    EXPECT_EQ(ok, r.text != nullptr) << r.px.w1 << " " << r.px.h1;
    if (r.text != nullptr) {
      EXPECT_STREQ(text, r.text);
      // What we write reads back as it was (a single size written from a range drops the range).
      tBIP_PIXEL back = {};
      ASSERT_TRUE(bip_parse_pixel(text, &back)) << text;
      EXPECT_EQ(back.w1, r.px.w1);
      EXPECT_EQ(back.h1, r.px.h1);
      // When ranges were not allowed, only the first size reached the text, so the second must
      // read back as 0.
      EXPECT_EQ(back.w2, r.range ? r.px.w2 : 0);
    }
  }
  tBIP_PIXEL px = {};
  // Missing numbers, an unfinished range, the wrong separator and a trailing space are all
  // refused. "70000*1" has the right shape, so it fails on its value alone.
  for (const char* bad : {"640", "640*", "*480", "640*480-", "640*480-1*", "640x480", "640*480 ", "70000*1"}) {
    EXPECT_FALSE(bip_parse_pixel(bad, &px)) << bad;
  }
  // An empty text is no error: it is the open size that the get descriptor writes as pixel="", and
  // it reads as all zeros.
  EXPECT_TRUE(bip_parse_pixel("", &px));
  EXPECT_EQ(px.w1 + px.h1 + px.w2 + px.h2, 0);
}

// Runs xmllint on a file; the exit status (a missing xmllint fails the test with its own message).
int Xmllint(const std::string& file) {
  // Looked up first so that a missing tool is reported as such, and not as a malformed object. The
  // -1 makes the caller's comparison with 0 fail as well.
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) {
    ADD_FAILURE() << "xmllint is missing: install libxml2-utils (scripts/setup)";
    return -1;
  }
  // Callers should compare the result with 0 only, since std::system returns a status whose other
  // values depend on the platform. The path is put in single quotes for the shell, so it must not
  // contain one itself.
  return std::system(("xmllint --noout --nonet '" + file + "' 2>&1").c_str());
}

TEST_F(BipXml, EveryTextIsWellFormedForXmllint) {
  Objects o;
  testsupport::TempFolder dir("bip-lint");
  for (const auto& [name, text] : AllTexts(o)) {
    const std::string file = dir.File(name + ".xml");
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before xmllint opens the file.
    std::ofstream(file, std::ios::binary) << text;
    EXPECT_EQ(Xmllint(file), 0) << name << "\n" << text;
  }
}

// Reads a text through our reader, cut into blocks of `block` bytes.
UINT8 Read(const std::string& text, size_t block, tBIP_XML_OBJ* p_obj, UINT16 max_entries = 50) {
  // One static state serves every call, so bip_xp_init must run before each text to clear what the
  // last one left. Calls must not overlap.
  static tBIP_XP_STATE st;
  bip_xp_init(&st, p_obj, max_entries);
  // The parser takes a pointer to writable bytes, so it is given a copy and the caller's text
  // stays as it was.
  std::string copy = text;
  UINT8 result = BIP_XP_MORE;
  // Feeding stops at the first answer other than "more", so nothing after a finished or refused
  // object reaches the parser. A text that runs out too early returns BIP_XP_MORE, which the tests
  // comparing with DONE or BAD treat as a failure.
  for (size_t at = 0; at < copy.size() && result == BIP_XP_MORE; at += block) {
    const size_t n = std::min(block, copy.size() - at);
    result = bip_xp_parse(&st, reinterpret_cast<UINT8*>(&copy[at]), static_cast<UINT16>(n));
  }
  return result;
}

TEST_F(BipXml, OurReaderReadsEachObjectBack) {
  Objects o;
  const std::vector<std::pair<std::string, std::string>> texts = AllTexts(o);
  // 4096 is also the room Build gives, so that size feeds every text whole. Blocks of 1 cut at
  // every possible place, inside names, values and entities; 7 and 64 cut at changing places.
  for (size_t block : {size_t{4096}, size_t{1}, size_t{7}, size_t{64}}) {
    for (const auto& [name, text] : texts) {
      tBIP_XML_OBJ obj;
      // This is the whole check for "get-desc", which has no branch below.
      ASSERT_EQ(Read(text, block, &obj), BIP_XP_DONE) << name << " in blocks of " << block;
      if (name == "caps") {
        ASSERT_EQ(obj.kind, BIP_XML_IMG_CAPS);
        EXPECT_EQ(obj.caps.elem_flags, o.caps.elem_flags);
        EXPECT_STREQ(obj.caps.preferred.encoding, "JPEG");
        EXPECT_EQ(obj.caps.preferred.size, 500000u);
        EXPECT_EQ(obj.caps.preferred.transform, BIP_TRANS_STRETCH);
        ASSERT_EQ(obj.caps.num_img_formats, 2);
        EXPECT_EQ(obj.caps.p_img_formats[1].pixel.w2, 640);
        ASSERT_EQ(obj.caps.num_attach_formats, 1);
        EXPECT_STREQ(obj.caps.p_attach_formats[0].charset, "UTF-8");
        // The sum is 2 because created and pixel were set and modified was not.
        EXPECT_EQ(obj.caps.filter_created + obj.caps.filter_modified + obj.caps.filter_pixel, 2);
        EXPECT_EQ(obj.caps.number_sets, 3);
        // Index print and trimming count 1 each, and the character stamp, never set, must read as
        // 0.
        EXPECT_EQ(obj.caps.dpof_index + obj.caps.trimming + obj.caps.character_stamp, 2);
      } else if (name == "list") {
        ASSERT_EQ(obj.kind, BIP_XML_IMG_LIST);
        ASSERT_EQ(obj.list.num_entries, 2);
        EXPECT_STREQ(obj.list.p_entries[1].handle, "1000003");
        EXPECT_STREQ(obj.list.p_entries[0].modified, "20000801T060115Z");
      } else if (name == "props") {
        ASSERT_EQ(obj.kind, BIP_XML_IMG_PROPS);
        EXPECT_STREQ(obj.props.handle, "1000001");
        EXPECT_STREQ(obj.props.friendly_name, "Beach");
        EXPECT_EQ(obj.props.native.size, 1048576u);
        ASSERT_EQ(obj.props.num_variants, 1);
        EXPECT_EQ(obj.props.p_variants[0].transform, BIP_TRANS_FILL);
        // The bare asterisk in "640**-1280*960" reads back as height 0, the value it was written
        // from.
        EXPECT_EQ(obj.props.p_variants[0].pixel.h1, 0);
        ASSERT_EQ(obj.props.num_attachments, 1);
        // The escaped characters come back decoded, even when a block boundary falls inside an
        // entity.
        EXPECT_STREQ(obj.props.p_attachments[0].name, "a&b<c>.txt");
      } else if (name == "put-desc") {
        ASSERT_EQ(obj.kind, BIP_XML_IMAGE_DESC);
        EXPECT_EQ(obj.image_desc.pixel.w1, 1280);
        EXPECT_EQ(obj.image_desc.size, 500000u);
      } else if (name == "handles") {
        ASSERT_EQ(obj.kind, BIP_XML_HANDLES_DESC);
        EXPECT_EQ(obj.filter.flags, o.filter.flags);
        EXPECT_STREQ(obj.filter.created_from, "20000101T000000");
        EXPECT_STREQ(obj.filter.created_to, "20001231T235959");
        // A single time without a dash fills only the start of the span.
        EXPECT_STREQ(obj.filter.modified_to, "");
        EXPECT_EQ(obj.filter.pixel.w2, 640);
      } else if (name == "attach") {
        ASSERT_EQ(obj.kind, BIP_XML_ATTACH_DESC);
        EXPECT_TRUE(obj.attach_desc.present);
        EXPECT_EQ(obj.attach_desc.attachment.size, 4096u);
        EXPECT_STREQ(obj.attach_desc.attachment.content_type, "audio/basic");
      }
      bip_xml_free(&obj);
    }
  }
}

// Plays the part of a responder that sends a long listing in bodies of 1000 bytes, then joins the
// parts and holds them against the listing built in one go.
TEST_F(BipXml, ThreeHundredEntriesContinueAtEntryBoundaries) {
  std::vector<tBIP_LIST_ENTRY> entries;
  for (int i = 0; i < 300; ++i) {
    char handle[8];
    std::snprintf(handle, sizeof(handle), "%07d", 1000000 + i);
    // Every other entry has a modification time, so lines of 53 and 81 bytes alternate and the
    // cuts do not fall at a regular place.
    entries.push_back(Entry(handle, "20000801T060000Z", i % 2 ? "20000801T060115Z" : ""));
  }
  tBIP_IMAGES_LIST list = {300, {}, entries.data()};
  // Carries the position from one body to the next. It must live outside the loop, or every part
  // would start the listing again.
  tBIP_BLD_CONT cont = {};
  std::string whole;
  int parts = 0;
  UINT8 st = BIP_BLD_CONTINUE;
  // The limit of 100 ends the loop if the builder never reports done. The text is 20149 bytes, so
  // bodies of 1000 need at least 21 parts.
  while (st == BIP_BLD_CONTINUE && parts < 100) {
    UINT8 body[1000];
    tXML_BUF cur = {body, body + sizeof(body), FALSE};
    st = bip_bld_img_list(&list, &cur, &cont);
    ASSERT_NE(st, BIP_BLD_INVALID);
    const std::string part(reinterpret_cast<char*>(body), cur.p_cur - body);
    // The next line takes the last two characters, which needs a part at least that long.
    ASSERT_GE(part.size(), 2u);
    EXPECT_EQ(part.substr(part.size() - 2), ">\n") << "part " << parts << " ends inside an element";
    if (st == BIP_BLD_CONTINUE) {
      // A part that continues must be longer than 900 bytes. The longest entry line is 81, so more
      // free room than that would mean the builder stopped too early.
      EXPECT_GT(part.size() + 100, sizeof(body)) << "part " << parts << " left room for another entry";
    }
    whole += part;
    ++parts;
  }
  EXPECT_EQ(st, BIP_BLD_DONE);
  EXPECT_GT(parts, 10);
  // The parts together are the object built in one go.
  std::vector<UINT8> big(40000);
  tXML_BUF one = {big.data(), big.data() + big.size(), FALSE};
  // cont now stands at the end of the listing, so building it again needs a zeroed one.
  tBIP_BLD_CONT fresh = {};
  ASSERT_EQ(bip_bld_img_list(&list, &one, &fresh), BIP_BLD_DONE);
  EXPECT_EQ(whole, std::string(reinterpret_cast<char*>(big.data()), one.p_cur - big.data()));
  testsupport::TempFolder dir("bip-lint");
  std::ofstream(dir.File("list.xml"), std::ios::binary) << whole;
  EXPECT_EQ(Xmllint(dir.File("list.xml")), 0);
  // Our reader takes the entries its table holds, in order.
  tBIP_XML_OBJ obj;
  // With room for 120 of the 300 entries, the reader drops the rest and still ends with done. The
  // last one kept, index 119, is handle 1000119.
  ASSERT_EQ(Read(whole, 700, &obj, 120), BIP_XP_DONE);
  ASSERT_EQ(obj.list.num_entries, 120);
  EXPECT_STREQ(obj.list.p_entries[119].handle, "1000119");
  bip_xml_free(&obj);
}

TEST_F(BipXml, HostileObjects) {
  const std::string long_name(500, 'n');
  struct Row {
    const char* name;
    std::string text;
    UINT8 result;
    // The long-values row needs this second result: its tags carry 500-character values, which
    // parse in one block but are refused in blocks of 3.
    UINT8 result_in_small_blocks;  // a start tag longer than the parser keeps across blocks is refused
  };
  const Row rows[] = {
      {"nested too deep",
       "<images-listing version=\"1.0\"><image><a><b><c><d><e><f/></e></d></c></b></a></image></images-listing>",
       BIP_XP_BAD, BIP_XP_BAD},
      {"not an imaging object", "<folder-listing version=\"1.0\"></folder-listing>", BIP_XP_BAD, BIP_XP_BAD},
      {"malformed", "<images-listing version=\"1.0\"><image handle=1/></images-listing>", BIP_XP_BAD, BIP_XP_BAD},
      {"long values are cut",
       "<image-properties version=\"1.0\" handle=\"12345678901234\" friendly-name=\"" + long_name +
           "\"><native encoding=\"JPEG-TOO-LONG-ENCODING\" pixel=\"1*1\" size=\"99999999999\"/>"
           "<attachment name=\"" + long_name + "\" content-type=\"" + long_name + "\" created=\"" + long_name +
           "\"/></image-properties>",
       BIP_XP_DONE, BIP_XP_BAD},
      {"unknown elements and attributes out of place are passed over",
       "<images-listing version=\"1.0\"><native encoding=\"x\"/><image handle=\"1000001\" name=\"x\"><x/></image>"
       "</images-listing>",
       BIP_XP_DONE, BIP_XP_DONE},
  };
  // Each text goes in once whole and once in blocks of 3 bytes, and the block size chooses which
  // of the two expected results applies.
  for (const Row& r : rows) {
    for (size_t block : {size_t{4096}, size_t{3}}) {
      tBIP_XML_OBJ obj;
      const UINT8 result = Read(r.text, block, &obj);
      EXPECT_EQ(result, block > 1000 ? r.result : r.result_in_small_blocks) << r.name << " " << block;
      if (std::string(r.name) == "long values are cut" && result == BIP_XP_DONE) {
        // The fourteen digits are cut to the seven a handle has, and the other texts to one less
        // than their field size, leaving room for the terminator.
        EXPECT_STREQ(obj.props.handle, "1234567");
        EXPECT_EQ(std::strlen(obj.props.friendly_name), BIP_FRIENDLY_NAME_SIZE - 1);
        EXPECT_STREQ(obj.props.native.encoding, "JPEG-TOO-");
        // 99999999999 is more than 32 bits hold. The reader stops at the largest value instead of
        // wrapping round to a small, believable size.
        EXPECT_EQ(obj.props.native.size, 0xFFFFFFFFu);
        ASSERT_EQ(obj.props.num_attachments, 1);
        EXPECT_EQ(std::strlen(obj.props.p_attachments[0].name), BIP_ATTACH_NAME_SIZE - 1);
        EXPECT_EQ(std::strlen(obj.props.p_attachments[0].content_type), BIP_CONTENT_TYPE_SIZE - 1);
        EXPECT_EQ(std::strlen(obj.props.p_attachments[0].created), BIP_TIME_SIZE - 1);
      }
      // The stray native element, the name attribute on the image and its unknown child leave no
      // mark: the one valid entry is still there, with its handle.
      if (std::string(r.name).rfind("unknown", 0) == 0) {
        ASSERT_EQ(obj.list.num_entries, 1);
        EXPECT_STREQ(obj.list.p_entries[0].handle, "1000001");
      }
      // Runs after refused texts too, so freeing has to cope with an object that was only partly
      // filled.
      bip_xml_free(&obj);
    }
  }
}

}  // namespace
