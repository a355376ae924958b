// The printing SOAP messages: every body both sides write is well-formed and carries the right
// namespaces (xmllint and Python's xml.etree as oracles), our parsers read each one back whole
// whatever the packet cuts, and hostile or incomplete bodies are refused or bounded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gki/gki.h"
#include "stack/bpp/bpp_int.h"
#include "support/files.h"

namespace {

// Every test in the suite runs against one shared GKI state, because this fixture sets it up per
// suite and not per test.
class BppSoap : public ::testing::Test {
 protected:
  // GoogleTest calls this once, before the first test of the suite. No tear-down matches it here,
  // so nothing a test leaves in GKI is reset before the next one.
  static void SetUpTestSuite() {
    GKI_init();
    GKI_unlock();
  }
};

// The braces fill tBPP_ATTR by position: value, data pointer, length, kind, index. A change to the
// field order in the struct has to be followed in Num, Kind and Text alike.
tBPP_ATTR Num(UINT8 index, UINT32 v) { return {v, nullptr, 0, BPP_KIND_NUMBER, index}; }
// For enumerations, booleans and bit masks, the value holds the number or the mask and the kind
// says how to read it. With BPP_KIND_NUMBER it gives the same result as Num.
tBPP_ATTR Kind(UINT8 index, UINT8 kind, UINT32 v) { return {v, nullptr, 0, kind, index}; }
// Only the pointer is stored, so the string must outlive the attribute; the callers here pass
// literals. The length leaves out the terminating zero and must fit in 16 bits, and p must not be
// null because strlen reads it.
tBPP_ATTR Text(UINT8 index, const char* p) {
  return {0, p, static_cast<UINT16>(std::strlen(p)), BPP_KIND_TEXT, index};
}

// PrinterAttrs points at this array and gives its length as a literal 2, so an entry added here
// needs that count changed too. The second entry is the one the read-back test checks, size and
// type 26.
const tBPP_MEDIA_LOADED kMedia[2] = {{"iso_a4_210x297mm", 1}, {"na_letter_8.5x11in", 26}};

// A printer's full answer to GetPrinterAttributes.
const std::vector<tBPP_ATTR>& PrinterAttrs() {
  // Static, because AllMessages hands out data() of this vector and the messages are used long
  // after this function returns. The name holds <, & and quotes so that the writer has to escape
  // them. The read-back test repeats these values one by one, so a change here needs the same
  // change there.
  static const std::vector<tBPP_ATTR> attrs = {
      Text(BPP_ATTR_PRINTER_NAME, "Hall <2> & \"Co\""),
      Text(BPP_ATTR_PRINTER_LOCATION, "Room 4"),
      Kind(BPP_ATTR_PRINTER_STATE, BPP_KIND_PRINTER_STATE, 2),
      Kind(BPP_ATTR_PRINTER_STATE_REASONS, BPP_KIND_STATE_REASON, 6),
      Text(BPP_ATTR_DOC_FORMATS, "application/vnd.pwg-xhtml-print+xml:0.95,text/plain,image/jpeg"),
      Kind(BPP_ATTR_COLOR, BPP_KIND_BOOL, 1),
      Num(BPP_ATTR_MAX_COPIES, 99),
      Kind(BPP_ATTR_SIDES_SUPPORTED, BPP_KIND_SIDES_MASK, BPP_ENUM_BIT(1) | BPP_ENUM_BIT(3)),
      Num(BPP_ATTR_NUMBER_UP_SUPPORTED, 4),
      Kind(BPP_ATTR_ORIENTATIONS, BPP_KIND_ORIENT_MASK, BPP_ENUM_BIT(2)),
      Text(BPP_ATTR_MEDIA_SIZES, "iso_a4_210x297mm,na_letter_8.5x11in"),
      Text(BPP_ATTR_MEDIA_TYPES, "stationery,cardstock,roll"),
      {0, kMedia, 2, BPP_KIND_MEDIA_LOADED, BPP_ATTR_MEDIA_LOADED},
      Kind(BPP_ATTR_QUALITIES, BPP_KIND_QUALITY_MASK, BPP_ENUM_BIT(1) | BPP_ENUM_BIT(2) | BPP_ENUM_BIT(3)),
      Num(BPP_ATTR_QUEUED_JOBS, 3),
      Text(BPP_ATTR_IMAGE_FORMATS, "image/jpeg,image/png"),
      Num(BPP_ATTR_TEXT_WIDTH, 80),
      Num(BPP_ATTR_TEXT_HEIGHT, 66),
  };
  return attrs;
}

// The message holds bare pointers to its attributes and text, so copying a Named copies no
// content. The name does more than label failures: it becomes the XML file's name, and the
// read-back test picks the two printer-attribute requests by it.
struct Named {
  std::string name;
  tBPP_SOAP_MSG msg;
};

// Every message both sides write, with content in each field.
std::vector<Named> AllMessages() {
  // Static, because the create messages keep pointing at this list after the return. Each call
  // fills it again from the same description, so messages from an earlier call still see the same
  // content.
  static tBPP_JOB_LIST job;
  tBPP_JOB_ATTR j = {"My report", "Ann Lee", "text/plain", "iso_a4_210x297mm", 2, 1, 2, 1, 3, 33, 1};
  bpp_job_to_list(&j, &job);
  // Static for the same reason as the job list: the response built from it keeps only a pointer
  // and a count.
  static const std::vector<tBPP_ATTR> job_state = {Kind(BPP_ATTR_JOB_ID, BPP_KIND_NUMBER, 5),
                                                   Kind(BPP_ATTR_JOB_STATE, BPP_KIND_JOB_STATE, 1),
                                                   Text(BPP_ATTR_JOB_NAME, "My_report"),
                                                   Text(BPP_ATTR_USER_NAME, "Ann_Lee"),
                                                   Num(BPP_ATTR_SHEETS_COMPLETED, 7),
                                                   Num(BPP_ATTR_INTERVENING_JOBS, 0)};
  static const std::vector<tBPP_ATTR> event = {Num(BPP_ATTR_JOB_ID, 5), Kind(BPP_ATTR_JOB_STATE, BPP_KIND_JOB_STATE, 4),
                                               Kind(BPP_ATTR_PRINTER_STATE, BPP_KIND_PRINTER_STATE, 1),
                                               Kind(BPP_ATTR_PRINTER_STATE_REASONS, BPP_KIND_STATE_REASON, 1)};
  const auto& pr = PrinterAttrs();
  // Starts from an all-zero message, so a field that a request doesn't set is 0, null or FALSE,
  // and response stays FALSE.
  auto req = [](UINT8 op) {
    tBPP_SOAP_MSG m = {};
    m.op = op;
    return m;
  };
  auto rsp = [](UINT8 op, UINT16 status) {
    tBPP_SOAP_MSG m = {};
    m.op = op;
    m.response = TRUE;
    m.op_status = status;
    return m;
  };
  std::vector<Named> v;
  // The mask stays 0 here, which is the request for all attributes without naming them: it reads
  // back with a count of 0. The next message names each one through the full mask and reads back
  // with 19.
  v.push_back({"get-pr-all", req(BPP_OP_GET_PR_ATTRS)});
  v.push_back({"get-pr-full", req(BPP_OP_GET_PR_ATTRS)});
  v.back().msg.mask = BPP_PR_ATTR_ALL_BITS;
  v.push_back({"create", req(BPP_OP_CREATE_JOB)});
  v.back().msg.p_attrs = job.attrs;
  v.back().msg.num_attrs = job.count;
  // The braces build a complete Named, copying the last message, before push_back can move the
  // vector's storage, so reading v.back() in the argument is sound. Only the operation differs
  // from the create request.
  v.push_back({"create-precise", v.back().msg});
  v.back().msg.op = BPP_OP_CREATE_PRECISE_JOB;
  v.push_back({"get-job", req(BPP_OP_GET_JOB_ATTRS)});
  v.back().msg.job_id = 5;
  v.back().msg.mask = BPP_JOB_ATTR_ALL_BITS;
  v.push_back({"cancel", req(BPP_OP_CANCEL_JOB)});
  v.back().msg.job_id = 5;
  v.push_back({"event", req(BPP_OP_GET_EVENT)});
  v.back().msg.job_id = 5;
  v.push_back({"margins", req(BPP_OP_GET_MARGINS)});
  // This request carries its two arguments in p_text and media_type instead of an attribute list.
  // The parser still delivers them as two entries of the create list.
  v.back().msg.p_text = "iso_a4_210x297mm";
  v.back().msg.media_type = 26;
  // This is entry 8, and the test that sends a long message in pieces picks it by that number.
  // Inserting a message above this line would silently make that test use another one.
  v.push_back({"get-pr-rsp", rsp(BPP_OP_GET_PR_ATTRS, 0)});
  v.back().msg.p_attrs = pr.data();
  v.back().msg.num_attrs = static_cast<UINT8>(pr.size());
  v.push_back({"create-rsp", rsp(BPP_OP_CREATE_JOB, 0)});
  v.back().msg.job_id = 5;
  // The status is not zero here, so reading it back proves that the value travelled and was not
  // just left at its cleared state.
  v.push_back({"create-precise-rsp", rsp(BPP_OP_CREATE_PRECISE_JOB, 0x0400)});
  v.back().msg.job_id = 6;
  v.push_back({"get-job-rsp", rsp(BPP_OP_GET_JOB_ATTRS, 0)});
  v.back().msg.p_attrs = job_state.data();
  v.back().msg.num_attrs = static_cast<UINT8>(job_state.size());
  v.push_back({"cancel-rsp", rsp(BPP_OP_CANCEL_JOB, 0)});
  v.back().msg.job_id = 5;
  v.push_back({"event-rsp", rsp(BPP_OP_GET_EVENT, 0)});
  v.back().msg.p_attrs = event.data();
  v.back().msg.num_attrs = static_cast<UINT8>(event.size());
  v.push_back({"margins-rsp", rsp(BPP_OP_GET_MARGINS, 0)});
  v.back().msg.p_text = "5mm,5mm,5mm,5mm";
  return v;
}

// Uses EXPECT because GoogleTest's ASSERT macros can't be used in a function that returns a value;
// a failed build is recorded and the caller goes on. The text is copied out before the builder is
// freed.
std::string Build(const tBPP_SOAP_MSG& m) {
  tBPP_SOAP_BLD b = {};
  EXPECT_EQ(bpp_soap_build(&b, &m), BPP_OK);
  std::string text(b.p_text != nullptr ? b.p_text : "", b.len);
  bpp_soap_free(&b);
  return text;
}

// The header fields end at the first blank line, and the envelope starts four bytes after it is
// found: in "A: 1\r\n\r\n<x>" the match is at 4 and the result starts at 8. Without a blank line
// the result is empty, which the caller checks for.
std::string Envelope(const std::string& text) {
  const size_t at = text.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : text.substr(at + 4);
}

// The result is the raw status from std::system, not the exit code, so it should only be compared
// with 0. The added redirection comes last, so a command that already sends its output to
// /dev/null sends its errors there as well.
int Shell(const std::string& cmd) { return std::system((cmd + " 2>&1").c_str()); }

// The namespaces as an independent XML reader sees them.
const char kCheckNamespaces[] = R"(import sys, xml.etree.ElementTree as ET
ENV = '{http://schemas.xmlsoap.org/soap/envelope/}'
PR = '{urn:schemas-bluetooth-org:service:Printer:1}'
for path, op in zip(sys.argv[1::2], sys.argv[2::2]):
    root = ET.parse(path).getroot()
    assert root.tag == ENV + 'Envelope', (path, root.tag)
    assert root.get(ENV + 'encodingStyle') == 'http://schemas.xmlsoap.org/soap/encoding/', path
    body = list(root)
    assert len(body) == 1 and body[0].tag == ENV + 'Body', path
    ops = list(body[0])
    assert len(ops) == 1 and ops[0].tag == PR + op, (path, ops[0].tag)
    for e in ops[0].iter():
        if e is not ops[0]:
            assert not e.tag.startswith('{'), (path, e.tag)
)";

TEST_F(BppSoap, EveryBodyIsWellFormedWithItsNamespaces) {
  testsupport::TempFolder dir("bpp-soap");
  // A missing tool fails the test instead of skipping it, so a machine without the oracle can't
  // report success. FAIL also returns from the test at once.
  if (Shell("command -v xmllint >/dev/null") != 0) FAIL() << "xmllint is missing: install libxml2-utils";
  std::string files;
  for (const Named& n : AllMessages()) {
    const std::string text = Build(n.msg);
    const std::string env = Envelope(text);
    ASSERT_FALSE(env.empty()) << n.name;
    // The length field counts the envelope, written left-aligned in its five places.
    char field[32];
    std::snprintf(field, sizeof field, "CONTENT-LENGTH: %-5zu\r\n", env.size());
    // rfind with position 0 can match only at the very start, so this tests that the text begins
    // with the length field, without searching the rest.
    EXPECT_EQ(text.rfind(field, 0), 0u) << n.name << "\n" << text;
    // Requests must carry the SOAPACTION field and responses must not, hence the comparison with
    // the negated response flag.
    EXPECT_EQ(text.find("SOAPACTION") != std::string::npos, !n.msg.response) << n.name;
    const std::string file = dir.File(n.name + ".xml");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before xmllint opens it. Binary mode keeps the bytes exactly as they were counted.
    std::ofstream(file, std::ios::binary) << env;
    EXPECT_EQ(Shell("xmllint --noout --nonet '" + file + "'"), 0) << n.name << "\n" << env;
    // Collects pairs of file and operation name, which the script takes apart by stepping through
    // its arguments two at a time. The response flag is passed because the element of an answer
    // has a different name from that of its request.
    files += " '" + file + "' " + bpp_op_name(n.msg.op, n.msg.response);
  }
  const std::string script = dir.File("ns.py");
  std::ofstream(script) << kCheckNamespaces;
  // One Python run checks all files. The first failed assertion ends it with a non-zero status,
  // and its message names the file concerned.
  EXPECT_EQ(Shell("python3 '" + script + "'" + files), 0);
}

// Feeds the text in pieces of `block` bytes; the results of each call.
std::vector<UINT8> Parse(tBPP_SOAP_PARSER* p_ps, std::string text, size_t block) {
  // Callers take back() as the verdict and size() as the number of pieces used. Empty text would
  // give an empty vector, on which back() is undefined, so the text must hold at least one byte.
  std::vector<UINT8> results;
  for (size_t at = 0; at < text.size(); at += block) {
    const size_t n = std::min(block, text.size() - at);
    // The text parameter is a copy because the parser takes a pointer to writable bytes. The block
    // must fit in 16 bits or the cast would cut the length; the largest one used here is 60000.
    results.push_back(bpp_soap_parse(p_ps, reinterpret_cast<UINT8*>(&text[at]), static_cast<UINT16>(n)));
    // Feeding stops at the first result that isn't partial, so bytes after the deciding piece are
    // never handed over.
    if (results.back() != BPP_PARSE_PARTIAL) break;
  }
  return results;
}

// Copies the texts in list order and leaves the list itself to its owner. A null list gives an
// empty vector.
std::vector<std::string> Items(const tBPP_TEXT_ITEM* p) {
  std::vector<std::string> v;
  for (; p != nullptr; p = p->p_next) v.push_back(p->text);
  return v;
}

// What each side writes, the other side's parser reads back field by field, in any cut: the
// result comes once, with the last piece.
TEST_F(BppSoap, EachMessageReadsBackWholeInAnyCut) {
  // The same three objects serve all messages and block sizes, so bpp_soap_parse_init has to clear
  // whatever the message before left behind.
  static tBPP_SOAP_PARSER ps;
  static tBPP_SOAP_REQ req;
  static tBPP_SOAP_RSP rsp;
  // Blocks of 1 cut inside every tag and character reference, while 60000 hands each of these
  // messages over in a single call.
  for (size_t block : {size_t{1}, size_t{7}, size_t{100}, size_t{60000}}) {
    for (const Named& n : AllMessages()) {
      SCOPED_TRACE(n.name + " in blocks of " + std::to_string(block));
      const std::string text = Build(n.msg);
      bpp_soap_parse_init(&ps, n.msg.response, &req, &rsp);
      const std::vector<UINT8> results = Parse(&ps, text, block);
      ASSERT_EQ(results.back(), BPP_PARSE_COMPLETE);
      // The parser must finish in the piece that holds the last ">". If that sits at offset 205
      // and blocks are 100 bytes, the expected count is 205 / 100 + 1 = 3; with blocks of 1 it is
      // 206.
      EXPECT_EQ(results.size(), text.rfind('>') / block + 1);  // no result before the envelope's last piece
      const tBPP_SOAP_MSG& m = n.msg;
      if (!m.response) {
        EXPECT_EQ(req.op, m.op);
        if (n.name == "get-pr-all") {
          EXPECT_EQ(req.pr.count, 0);
        }
        if (n.name == "get-pr-full") {
          // Mask bits 4 to 22 stand for 19 attributes, delivered in ascending order as indexes 1
          // to 19. The ASSERT keeps the loop from reading entries that were never filled in.
          ASSERT_EQ(req.pr.count, 19);
          for (UINT8 i = 0; i < 19; ++i) EXPECT_EQ(req.pr.p_attrs[i], i + 1);
        }
        if (m.op == BPP_OP_GET_JOB_ATTRS) {
          EXPECT_EQ(req.job.job_id, 5u);
          EXPECT_EQ(std::vector<UINT8>(req.job.p_attrs, req.job.p_attrs + req.job.count),
                    (std::vector<UINT8>{20, 21, 22, 23, 24, 25}));
        }
        if (m.op == BPP_OP_CANCEL_JOB || m.op == BPP_OP_GET_EVENT) {
          EXPECT_EQ(req.id.job_id, 5u);
        }
        if (m.op == BPP_OP_CREATE_JOB || m.op == BPP_OP_CREATE_PRECISE_JOB || m.op == BPP_OP_GET_MARGINS) {
          // The count must match before the loop starts, because the loop uses the same index on
          // the message's own attribute list.
          ASSERT_EQ(req.create.count, m.op == BPP_OP_GET_MARGINS ? 2 : m.num_attrs);
          for (UINT8 i = 0; i < req.create.count; ++i) {
            const tBPP_ATTR& a = req.create.p_attrs[i];
            if (m.op == BPP_OP_GET_MARGINS) {
              EXPECT_EQ(a.index, i == 0 ? BPP_ATTR_MEDIA_SIZE : BPP_ATTR_MEDIA_TYPE);
              if (i == 0) {
                EXPECT_STREQ(static_cast<const char*>(a.p_data), "iso_a4_210x297mm");
              } else {
                EXPECT_EQ(a.value, 26u);
              }
              // A margins request has no attribute list to compare with: its p_attrs is null, so
              // the loop must not reach the lines below.
              continue;
            }
            const tBPP_ATTR& want = m.p_attrs[i];
            EXPECT_EQ(a.index, want.index);
            EXPECT_EQ(a.kind, want.kind);
            // Texts are compared as strings. The other kinds are compared as numbers, including
            // enumerations that travel as words and must come back as the value they were written
            // from.
            if (a.kind == BPP_KIND_TEXT) EXPECT_STREQ(static_cast<const char*>(a.p_data), static_cast<const char*>(want.p_data));
            else EXPECT_EQ(a.value, want.value) << int(a.index);
          }
        }
        continue;
      }
      EXPECT_EQ(rsp.op, m.op);
      switch (m.op) {
        case BPP_OP_GET_PR_ATTRS: {
          const tBPP_PR_ATTR_RESULT& pr = rsp.pr;
          EXPECT_STREQ(pr.printer_name, "Hall <2> & \"Co\"");
          EXPECT_STREQ(pr.printer_location, "Room 4");
          EXPECT_EQ(pr.printer_state, 2);
          EXPECT_EQ(pr.state_reason, 6);
          EXPECT_EQ(pr.color, 1);
          EXPECT_EQ(pr.max_copies, 99u);
          EXPECT_EQ(pr.number_up, 4u);
          EXPECT_EQ(pr.queued_jobs, 3u);
          EXPECT_EQ(pr.text_width, 80u);
          EXPECT_EQ(pr.text_height, 66u);
          EXPECT_EQ(pr.sides, BPP_ENUM_BIT(1) | BPP_ENUM_BIT(3));
          EXPECT_EQ(pr.orientations, BPP_ENUM_BIT(2));
          EXPECT_EQ(pr.qualities, BPP_ENUM_BIT(1) | BPP_ENUM_BIT(2) | BPP_ENUM_BIT(3));
          // A media type of value v sets bit v - 1, so the three names give bits 0, 32 and 33; the
          // same "roll" reads as 34 where a single type is expected. The shifted 1 must be 64 bits
          // wide, since shifting a 32-bit one by 32 is undefined.
          EXPECT_EQ(pr.media_types, (UINT64{1} << 0) | (UINT64{1} << 32) | (UINT64{1} << 33));
          // The printer's single comma-separated text comes back as separate items in the same
          // order, with the version after the colon still part of its item.
          EXPECT_EQ(Items(pr.p_doc_formats),
                    (std::vector<std::string>{"application/vnd.pwg-xhtml-print+xml:0.95", "text/plain", "image/jpeg"}));
          EXPECT_EQ(Items(pr.p_media_sizes), (std::vector<std::string>{"iso_a4_210x297mm", "na_letter_8.5x11in"}));
          EXPECT_EQ(Items(pr.p_image_formats), (std::vector<std::string>{"image/jpeg", "image/png"}));
          ASSERT_EQ(pr.media_loaded_count, 2);
          EXPECT_STREQ(pr.media_loaded[1].size, "na_letter_8.5x11in");
          EXPECT_EQ(pr.media_loaded[1].type, 26);
          // The item lists are the caller's to free, and this must happen before the next message
          // reuses the same result.
          bpp_free_text_items(&rsp.pr);
          break;
        }
        // These three answers share one result, the job id with its status. The status of 0x0400
        // on the precise job shows that it is passed on and not treated as a parse error.
        case BPP_OP_CREATE_JOB:
        case BPP_OP_CREATE_PRECISE_JOB:
        case BPP_OP_CANCEL_JOB:
          EXPECT_EQ(rsp.job.job_id, m.job_id);
          EXPECT_EQ(rsp.job.op_status, m.op_status);
          break;
        case BPP_OP_GET_JOB_ATTRS:
          EXPECT_EQ(rsp.job_attrs.job_id, 5u);
          EXPECT_EQ(rsp.job_attrs.job_state, 1);
          EXPECT_STREQ(rsp.job_attrs.job_name, "My_report");
          EXPECT_STREQ(rsp.job_attrs.user_name, "Ann_Lee");
          EXPECT_EQ(rsp.job_attrs.sheets_completed, 7u);
          break;
        case BPP_OP_GET_EVENT:
          EXPECT_EQ(rsp.event.job_id, 5u);
          EXPECT_EQ(rsp.event.job_state, 4);
          EXPECT_EQ(rsp.event.printer_state, 1);
          EXPECT_EQ(rsp.event.state_reason, 1);
          break;
        case BPP_OP_GET_MARGINS: EXPECT_STREQ(rsp.margins.margins, "5mm,5mm,5mm,5mm"); break;
        default: break;
      }
    }
  }
}

// A job description becomes its attribute list: numbers and enumerations first, then the texts
// with their spaces as "_"; what is not given is left out.
TEST_F(BppSoap, AJobDescriptionBecomesItsAttributeList) {
  tBPP_JOB_LIST list;
  // A null user name and an empty document format both count as not given, and so do the zeros
  // among the numbers. The last field is different: its 0 is a real "false" and is listed, which
  // makes five entries.
  const tBPP_JOB_ATTR job = {"Q3 sales report", nullptr, "", "iso a4", 0, 2, 0, 0, 0, 33, 0};
  bpp_job_to_list(&job, &list);
  ASSERT_EQ(list.count, 5);
  const UINT8 indexes[] = {BPP_ATTR_NUMBER_UP, BPP_ATTR_MEDIA_TYPE, BPP_ATTR_CANCEL_ON_LOST_LINK, BPP_ATTR_JOB_NAME,
                           BPP_ATTR_MEDIA_SIZE};
  for (UINT8 i = 0; i < list.count; ++i) EXPECT_EQ(list.attrs[i].index, indexes[i]);
  EXPECT_STREQ(static_cast<const char*>(list.attrs[3].p_data), "Q3_sales_report");
  EXPECT_STREQ(static_cast<const char*>(list.attrs[4].p_data), "iso_a4");
  // In the last field 2 stands for "not given", so this description produces nothing at all.
  const tBPP_JOB_ATTR unset = {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 2};
  // The list still holds five entries from the call before, so a count of 0 shows that each call
  // starts the list afresh.
  bpp_job_to_list(&unset, &list);
  EXPECT_EQ(list.count, 0);
}

// Requests that cannot be written are refused with the status the application sees.
TEST_F(BppSoap, RequestsWithoutTheirArgumentsAreRefused) {
  // The values sit on the edges. Mask 0x0F has only bits 0 to 3 and 0x00800000 only bit 23, so
  // neither names an attribute; 0x1F adds bit 4 and is accepted although its low bits mean
  // nothing. Media type 0 is below the range, and 35 is one past the 34 that "roll" reads as.
  struct Row {
    UINT8 op;
    UINT32 mask;
    UINT32 job_id;
    const char* p_text;
    UINT16 media_type;
    UINT8 status;
  } rows[] = {
      {BPP_OP_GET_PR_ATTRS, 0x0F, 0, nullptr, 0, BPP_INVALID_SOAP},     // bits only outside 4..22
      {BPP_OP_GET_PR_ATTRS, 0x00800000, 0, nullptr, 0, BPP_INVALID_SOAP},
      {BPP_OP_GET_JOB_ATTRS, BPP_JOB_ATTR_ALL_BITS, 0, nullptr, 0, BPP_INVALID_SOAP},  // no job id
      {BPP_OP_GET_MARGINS, 0, 0, nullptr, 1, BPP_NO_MIME},
      {BPP_OP_GET_MARGINS, 0, 0, "iso_a4_210x297mm", 0, BPP_NO_MIME},
      {BPP_OP_GET_MARGINS, 0, 0, "iso_a4_210x297mm", 35, BPP_NO_MIME},
      {3, 0, 0, nullptr, 0, BPP_INVALID_SOAP},
      {BPP_OP_GET_PR_ATTRS, 0x1F, 0, nullptr, 0, BPP_OK},
  };
  for (const Row& r : rows) {
    tBPP_SOAP_MSG m = {};
    m.op = r.op;
    m.mask = r.mask;
    m.job_id = r.job_id;
    m.p_text = r.p_text;
    m.media_type = r.media_type;
    tBPP_SOAP_BLD b = {};
    EXPECT_EQ(bpp_soap_build(&b, &m), r.status) << int(r.op) << " mask " << r.mask;
    // Called after refused builds too, so a failed bpp_soap_build must leave the builder in a
    // state that can be freed. Zeroing it first gives it a known start.
    bpp_soap_free(&b);
  }
}

// The text goes out in room-sized pieces that join to the whole.
TEST_F(BppSoap, ALongMessageGoesOutInPiecesOfTheRoom) {
  const Named all = AllMessages()[8];  // the printer's full attributes
  tBPP_SOAP_BLD b = {};
  ASSERT_EQ(bpp_soap_build(&b, &all.msg), BPP_OK);
  // Copied before the first bpp_soap_next, so the comparison doesn't depend on what sending does
  // to the builder's text.
  const std::string whole(b.p_text, b.len);
  std::string joined;
  UINT8 room[300];
  UINT16 len = 0;
  int packets = 0;
  UINT8 st;
  do {
    // The call sets len to the bytes placed in the room, and only that many are joined: the last
    // piece may be shorter and the rest of the buffer is stale.
    st = bpp_soap_next(&b, room, sizeof room, &len);
    joined.append(reinterpret_cast<char*>(room), len);
    ++packets;
  } while (st == BPP_BLD_CONTINUE);
  EXPECT_EQ(st, BPP_BLD_DONE);
  EXPECT_EQ(joined, whole);
  // This is the length divided by the room, rounded up: 3100 bytes need (3100 + 299) / 300 = 11
  // pieces. An exact 3000 needs 10, so the piece that empties the text must itself report done,
  // with no empty one after it.
  EXPECT_EQ(packets, static_cast<int>((whole.size() + sizeof room - 1) / sizeof room));
  // Once the text has gone out, a further call is an error and not an empty piece.
  EXPECT_EQ(bpp_soap_next(&b, room, sizeof room, &len), BPP_BLD_FAIL);
}

// The length field says 1 whatever the envelope's size, and requests built here still parse to the
// end, so the parser can't be finding the end from it. The content goes in unescaped, so callers
// pass markup as it should appear.
std::string Request(const std::string& op, const std::string& content) {
  return "CONTENT-LENGTH: 1    \r\nCONTENT-TYPE: text/xml\r\n\r\n"
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
         "<u:" + op + " xmlns:u=\"urn:schemas-bluetooth-org:service:Printer:1\">" + content + "</u:" + op +
         "></s:Body></s:Envelope>";
}

// What the printer's parser makes of bodies a peer may send.
TEST_F(BppSoap, ThePrinterReadsPeerRequestsByTheSchema) {
  static tBPP_SOAP_PARSER ps;
  static tBPP_SOAP_REQ req;
  const std::string long_name(400, 'n');
  std::string deep;
  // Ten levels inside the operation, the body and the envelope make thirteen. All are closed
  // again, so the refusal comes from the depth and not from bad syntax, and it applies even though
  // unknown elements are otherwise skipped.
  for (int i = 0; i < 10; ++i) deep += "<x>";
  for (int i = 0; i < 10; ++i) deep += "</x>";
  // Entries are expected in the order of the document, not of their indexes, as in "34=1,27=3". A
  // value that can't be read, such as "yes" for a boolean or "sideways" for an orientation, drops
  // just its own entry and the request still completes.
  struct Row {
    const char* what;
    std::string text;
    UINT8 result;
    std::string entries;  // index=value per entry
  } rows[] = {
      {"true and false in any case",
       Request("CreateJob", "<CancelOnLostLink>False</CancelOnLostLink>"), BPP_PARSE_COMPLETE, "34=0"},
      {"TRUE", Request("CreateJob", "<CancelOnLostLink>TRUE</CancelOnLostLink><Copies>3</Copies>"),
       BPP_PARSE_COMPLETE, "34=1,27=3"},
      {"yes is left out", Request("CreateJob", "<CancelOnLostLink>yes</CancelOnLostLink><Copies>3</Copies>"),
       BPP_PARSE_COMPLETE, "27=3"},
      {"enumerations by their text", Request("CreateJob", "<Sides>two-sided-short-edge</Sides><MediaType>roll</MediaType>"
                                                           "<OrientationRequested>sideways</OrientationRequested>"),
       BPP_PARSE_COMPLETE, "28=3,33=34"},
      {"a long job name is cut", Request("CreateJob", "<JobName>" + long_name + "</JobName>"), BPP_PARSE_COMPLETE,
       "24=" + std::string(BPP_MAX_REQ_TEXT, 'n')},
      {"references are replaced, entities are not fetched",
       Request("CreateJob", "<JobName>a&amp;b&#x41;</JobName>"), BPP_PARSE_COMPLETE, "24=a&bA"},
      {"an element outside the schema is skipped", Request("CreateJob", "<Colour><x>1</x></Colour><Copies>2</Copies>"),
       BPP_PARSE_COMPLETE, "27=2"},
      {"GetJobAttributes needs its JobId", Request("GetJobAttributes", ""), BPP_PARSE_ERROR, ""},
      {"CancelJob needs its JobId", Request("CancelJob", ""), BPP_PARSE_ERROR, ""},
      {"GetEvent needs its JobId", Request("GetEvent", "<JobId>x</JobId>"), BPP_PARSE_ERROR, ""},
      {"GetMargins needs both fields", Request("GetMargins", "<MediaSize>a4</MediaSize>"), BPP_PARSE_ERROR, ""},
      {"an unknown operation", Request("PrintNow", ""), BPP_PARSE_ERROR, ""},
      {"a response is no request", Request("CreateJobResponse", ""), BPP_PARSE_ERROR, ""},
      {"the operation without its namespace",
       "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:CreateJob>"
       "</u:CreateJob></s:Body></s:Envelope>",
       BPP_PARSE_ERROR, ""},
      {"a foreign encoding style",
       "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" s:encodingStyle=\"urn:x\"><s:Body>"
       "</s:Body></s:Envelope>",
       BPP_PARSE_ERROR, ""},
      {"nesting past the depth bound", Request("CreateJob", deep), BPP_PARSE_ERROR, ""},
      {"malformed", Request("CreateJob", "<Copies>2</Sides>"), BPP_PARSE_ERROR, ""},
      {"the default namespace", "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body>"
       "<GetEvent xmlns=\"urn:schemas-bluetooth-org:service:Printer:1\"><JobId>9</JobId></GetEvent></Body></Envelope>",
       BPP_PARSE_COMPLETE, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Pieces of 3 bytes split tags, words and references such as "&amp;", and the full size gives
    // the whole text at once. Both must lead to the same verdict and entries.
    for (size_t block : {size_t{3}, r.text.size()}) {
      bpp_soap_parse_init(&ps, FALSE, &req, nullptr);
      EXPECT_EQ(Parse(&ps, r.text, block).back(), r.result) << "blocks of " << block;
      // After an error the contents of the request are not looked at, so those rows leave their
      // entries empty.
      if (r.result != BPP_PARSE_COMPLETE) continue;
      std::string entries;
      for (UINT8 i = 0; i < req.create.count; ++i) {
        const tBPP_ATTR& a = req.create.p_attrs[i];
        // Text entries show their string and all other kinds their number, so a boolean appears as
        // 0 or 1 and "two-sided-short-edge" as 3. A request other than a create adds nothing here,
        // which is why the GetEvent row expects an empty string.
        entries += (i ? "," : "") + std::to_string(a.index) + "=" +
                   (a.kind == BPP_KIND_TEXT ? std::string(static_cast<const char*>(a.p_data)) : std::to_string(a.value));
      }
      EXPECT_EQ(entries, r.entries);
    }
  }
}

// Unlike Request, this has no content type and no encodingStyle attribute. Answers built from it
// still complete, so the sender's parser requires neither; the length field is again a fixed 1.
std::string Response(const std::string& op, const std::string& content) {
  return "CONTENT-LENGTH: 1    \r\n\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
         "<u:" + op + " xmlns:u=\"urn:schemas-bluetooth-org:service:Printer:1\">" + content + "</u:" + op +
         "></s:Body></s:Envelope>";
}

// What the sender's parser makes of printer answers: a media-type value of 33 or more lands in the
// upper word of the mask; lists and texts are bounded; required elements are checked.
TEST_F(BppSoap, TheSenderReadsPrinterAnswersByTheSchema) {
  static tBPP_SOAP_PARSER ps;
  static tBPP_SOAP_RSP rsp;
  std::string many_formats, many_media;
  // A hundred formats and the twelve media below are more than the parser keeps. The surplus must
  // be dropped without failing the parse.
  for (int i = 0; i < 100; ++i) many_formats += "<DocumentFormat>f" + std::to_string(i) + "</DocumentFormat>";
  for (int i = 0; i < 12; ++i)
    many_media += "<LoadedMediumDetails><LoadedMediumSize>m" + std::to_string(i) +
                  "</LoadedMediumSize><LoadedMediumType>roll</LoadedMediumType></LoadedMediumDetails>";
  const std::string long_name(300, 'p');

  bpp_soap_parse_init(&ps, TRUE, nullptr, &rsp);
  ASSERT_EQ(Parse(&ps, Response("GetPrinterAttributesResponse",
                                "<MediaTypesSupported><MediaType>photographic-film</MediaType><MediaType>cardstock"
                                "</MediaType><MediaType>bogus</MediaType></MediaTypesSupported>"
                                "<DocumentFormatsSupported>" + many_formats + "</DocumentFormatsSupported>"
                                "<MediaLoaded>" + many_media + "</MediaLoaded><PrinterName>" + long_name +
                                "</PrinterName><OperationStatus>0x0001</OperationStatus>"),
                  5).back(),
            BPP_PARSE_COMPLETE);
  // "photographic-film" sets bit 30 and "cardstock" bit 32, one in each half of the mask. The
  // unknown "bogus" sets none and doesn't spoil the other two.
  EXPECT_EQ(rsp.pr.media_types, (UINT64{1} << 30) | (UINT64{1} << 32));
  EXPECT_EQ(Items(rsp.pr.p_doc_formats).size(), BPP_MAX_LIST_ITEMS);
  EXPECT_EQ(rsp.pr.media_loaded_count, BPP_MAX_MEDIA_LOADED);
  EXPECT_STREQ(rsp.pr.media_loaded[7].size, "m7");
  // The name is cut to one character less than its field, which leaves room for the terminating
  // zero.
  EXPECT_EQ(std::string(rsp.pr.printer_name), std::string(BPP_TEXT_LEN - 1, 'p'));
  EXPECT_EQ(rsp.pr.op_status, 1);
  bpp_free_text_items(&rsp.pr);
  // Freeing also clears the head of the list, so the result holds no dangling pointer afterwards.
  EXPECT_EQ(rsp.pr.p_doc_formats, nullptr);

  // The first two answers lack the job id and the third lacks the margins; a status or a job state
  // alone isn't enough. The last row has both its elements and completes, which shows that the
  // refusals come from what is absent and not from the wrapping.
  struct Row {
    std::string text;
    UINT8 result;
  } rows[] = {
      {Response("CancelJobResponse", "<OperationStatus>0x0000</OperationStatus>"), BPP_PARSE_ERROR},
      {Response("GetEventResponse", "<JobState>printing</JobState>"), BPP_PARSE_ERROR},
      {Response("GetMarginsResponse", "<OperationStatus>0x0000</OperationStatus>"), BPP_PARSE_ERROR},
      {Response("CreateJob", "<JobId>1</JobId>"), BPP_PARSE_ERROR},  // a request is no response
      {Response("CreateJobResponse", "<JobId>1</JobId><OperationStatus>0x0000</OperationStatus>"), BPP_PARSE_COMPLETE},
  };
  for (const Row& r : rows) {
    // The request pointer is null because a parser set up for responses fills only rsp. Setting up
    // again for each row also lets parsing go on after a row that ended in an error.
    bpp_soap_parse_init(&ps, TRUE, nullptr, &rsp);
    EXPECT_EQ(Parse(&ps, r.text, 11).back(), r.result) << r.text;
  }
}

}  // namespace
