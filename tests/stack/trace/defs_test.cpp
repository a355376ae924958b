// The definition-file language and its parser: the lexer's table, the negative corpus of
// tests/stack/trace/defs_bad (one report, or none, with its status), and what good files build.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stack/trace/trace_defs.h"
#include "tests/support/files.h"

namespace {

// Feeds small definition texts to ParseDefinitionText and checks the status it returns, the error
// report it writes and the records left in the database. The parser hands errors to a plain
// function, so Record stores them in this file-level list, where the fixture's Report finds them.
// SetUp has to install Record before a parse, and TearDown takes it out again. The fixture's Parse
// empties both the list and db_ first, which keeps the rows of a table independent of each other.
// A test that needs the database to survive a second parse must call ParseDefinitionText directly.
std::vector<std::string> g_reports;
// Runs inside the parser's call, so a wrong title fails whichever test is parsing at that moment.
// The text is copied into a string, and the pointer is not used after the return.
void Record(const char* title, const char* text) {
  EXPECT_STREQ(title, "HCIDef Parser Error");
  g_reports.push_back(text);
}

class DefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports.clear();
    SetDefinitionErrorWriter(Record);
  }
  void TearDown() override { SetDefinitionErrorWriter(nullptr); }

  // The text goes in as pointer and size, so a zero byte inside it reaches the lexer instead of
  // cutting the argument short. The name matters too: it is printed in the reports, and some names
  // switch on extra behaviour, as the HCIDef.txt tests show.
  int32_t Parse(const std::string& text, const char* name = "t.txt") {
    g_reports.clear();
    ClearDefinitionDatabase(db_);
    return ParseDefinitionText(db_, name, text.data(), text.size());
  }
  // "-" is the tables' mark for "no report", so a silent failure can be compared like a written
  // one. Later reports are not returned, which is why tests that allow at most one check the size
  // of g_reports as well.
  std::string Report() const { return g_reports.empty() ? std::string("-") : g_reports[0]; }

  HCIDefDatabase_t db_;
};

// The cast makes a negative status print as its 32-bit pattern, for example -1 as 0xFFFFFFFF, the
// form used in expected.txt. Ten characters and the terminator fit the buffer.
std::string Hex(int32_t status) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(status));
  return buf;
}

// An event whose one parameter carries `attr`, for the lexer's cases.
std::string EventWith(const std::string& attr) { return "EVENT \"E\" 1 { PARAM \"p\" int32 " + attr + " ; }"; }

TEST_F(DefsTest, LexerTable) {
  // Thirty characters is the longest word that is still looked up: it is reported as unrecognized,
  // while one more character is reported as too long.
  const std::string word30(30, 'a');
  // 511 characters is the longest string accepted. The 512th makes the lexer report an
  // unterminated string, even though the closing quote is there.
  const std::string str511(511, 's');
  const struct {
    const char* name;
    std::string text;
    const char* report;  // "-": parses
  } kCases[] = {
      {"sign after =", EventWith("min = -5"), "-"},
      {"hex sign", EventWith("min = -x10"), "-"},
      {"sign then 0x", EventWith("min = -0x10"),
       "PARSE ERROR, t.txt, line 1, after token '=' error=\"Illegal character in numeric token\"\n"},
      {"sign then blank", EventWith("min = - "), "-"},
      {"naked 0x", "EVENT \"E\" 0x {}",
       "PARSE ERROR, t.txt, line 1, after token QUOTED_STRING, error=\"Naked 0x is not allowed\"\n"},
      {"letter in number", "EVENT \"E\" 12a {}",
       "PARSE ERROR, t.txt, line 1, after token QUOTED_STRING, error=\"Illegal character in numeric token\"\n"},
      {"letter in hex", "EVENT \"E\" 0x1G {}",
       "PARSE ERROR, t.txt, line 1, after token QUOTED_STRING, error=\"Illegal character in numeric token (hex)\"\n"},
      {"full stop in number", "EVENT \"E\" 1.5 {}",
       "PARSE ERROR, t.txt, line 1, after token QUOTED_STRING, error=\"Illegal character in numeric token\"\n"},
      {"2^32", "EVENT \"E\" 4294967296 {}",
       "PARSE ERROR, t.txt, line 1, after token QUOTED_STRING, error=\"Integer does not fit in 32 bits\"\n"},
      {"largest hex", "EVENT \"E\" 0xFFFFFFFF {}", "-"},
      {"word of 30", "EVENT \"E\" 1 {} " + word30,
       "PARSE ERROR, t.txt, line 1, after token '}' error=\"Unrecognized token\"\n"},
      {"word of 31", "EVENT \"E\" 1 {} " + word30 + "b",
       "PARSE ERROR, t.txt, line 1, after token '}' error=\"Token length exceeds maximum\"\n"},
      {"string of 511", "EVENT \"" + str511 + "\" 1 {}", "-"},
      {"string of 512", "EVENT \"" + str511 + "s\" 1 {}",
       "PARSE ERROR, t.txt, line 1, after token EVENT, error=\"Unterminated string\"\n"},
      {"line end in string", "EVENT \"E\n\" 1 {}",
       "PARSE ERROR, t.txt, line 1, after token EVENT, error=\"Unterminated string\"\n"},
      {"end in string", "EVENT \"E",
       "PARSE ERROR, t.txt, line 1, after token EVENT, error=\"Unterminated string\"\n"},
      {"escaped quote", "EVENT \"a\\\"b\\\\\" 1 {}", "-"},
      {"escaped n", "EVENT \"a\\nb\" 1 {}",
       "PARSE ERROR, t.txt, line 1, after token EVENT, error=\"\\ and \" are the only valid escape sequences\"\n"},
      {"empty string", "EVENT \"\" 1 {}",
       "PARSE ERROR, t.txt, line 1, after token EVENT, error=\"Empty string not allowed\"\n"},
      {"keyword case", "Event \"E\" 1 {}", "PARSE ERROR, t.txt, line 1, after token #0, error=\"Unrecognized token\"\n"},
      {"QUOTED_STRING", "QUOTED_STRING", "PARSE ERROR, t.txt, line 1, after token #0, error=\"Unrecognized token\"\n"},
      {"INT_VALUE", "EVENT \"E\" INT_VALUE",
       "PARSE ERROR, t.txt, line 1, after token QUOTED_STRING, error=\"Unrecognized token\"\n"},
      {"full stop", "EVENT \"E\" 1 { } .", "PARSE ERROR, t.txt, line 1, after token '}' error=\"Illegal token\"\n"},
      {"byte 0 ends the input", std::string("EVENT \"E\" 1 { }\0 garbage .", 27), "-"},
      {"end inside a block", "EVENT \"E\" 1 {", "PARSE ERROR, t.txt, line 1, token #0, error=\"syntax error\"\n"},
      {"lines: CR, LF, CR LF, comment", "# c\rEVENT\n\"E\"\r\n1 # {\n{ . }",
       "PARSE ERROR, t.txt, line 5, after token '{' error=\"Illegal token\"\n"},
      {"features", "EVENT \"E\" 1 { } FEATURES { \"A\" = 1, \"B\" = 0 }", "-"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const int32_t status = Parse(c.text);
    EXPECT_EQ(Report(), c.report);
    // In this table a failure comes with a report, so the status follows from the report column.
    // Failures without a report are tested with the FEATURES block.
    EXPECT_EQ(status, std::strcmp(c.report, "-") == 0 ? DEF_STATUS_OK : DEF_STATUS_PARSE);
    EXPECT_LE(g_reports.size(), 1u);
    // Each text that parses defines exactly one event. After a failure the list must be empty,
    // since Parse cleared it beforehand and a failed parse adds nothing.
    if (status == DEF_STATUS_OK) {
      EXPECT_EQ(db_.events.size(), 1u);
    } else {
      EXPECT_TRUE(db_.events.empty());
    }
  }
}

TEST_F(DefsTest, IntegersAndStringsCarryTheirValues) {
  // The values show how numbers are read: -x10 is hexadecimal 10 negated, so -16; a minus with
  // nothing behind it is 0; 0xFFFFFFFF wraps to -1 in the signed field; and 017 is decimal 17, as
  // a leading zero does not mean octal.
  const struct {
    std::string attr;
    int32_t min;
  } kCases[] = {{"min = -5", -5}, {"min = -x10", -16}, {"min = - ", 0}, {"min = 0xFFFFFFFF", -1}, {"min = 017", 17}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.attr);
    // Has to be an ASSERT: after a failed parse there is no event, and the next line would index
    // an empty list.
    ASSERT_EQ(Parse(EventWith(c.attr)), DEF_STATUS_OK) << Report();
    EXPECT_EQ(db_.events[0]->params[0]->static_min, c.min);
  }
  // After an operand the minus is the operator.
  ASSERT_EQ(Parse(EventWith("max = (5 - 3)")), DEF_STATUS_OK) << Report();
  // The expression is kept as a tree and not folded to 2, so the operator can be seen in the
  // node's kind.
  EXPECT_EQ(db_.events[0]->params[0]->max->kind, DEF_EXPR_SUB);
  ASSERT_EQ(Parse("EVENT \"a\\\"b\\\\\" 1 {}"), DEF_STATUS_OK);
  EXPECT_EQ(db_.events[0]->name, "a\"b\\");
}

TEST_F(DefsTest, FeaturesBlockEndsTheInputAndFailsSilentlyOnAnyOtherShape) {
  const std::string head = "EVENT \"E\" 1 { } ";
  const struct {
    const char* features;
    int32_t status;
  } kCases[] = {
      {"FEATURES { }", DEF_STATUS_OK},
      {"FEATURES { \"A\" = 1 } \"sig\"", DEF_STATUS_OK},  // not HCIDef.txt: no check
      {"FEATURES { \"A\" = 2 }", DEF_STATUS_PARSE},
      {"FEATURES { \"A\" = 1 } \"sig\" \"more\"", DEF_STATUS_PARSE},
      {"FEATURES { \"A\" = 1 } EVENT", DEF_STATUS_PARSE},
      {"FEATURES \"A\"", DEF_STATUS_PARSE},
  };
  // Here a wrong shape gives the parse status but no report. The value 2 is refused, where
  // LexerTable has 0 and 1 accepted; a second string, a keyword after the closing brace and a
  // missing opening brace fail in the same way.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.features);
    EXPECT_EQ(Parse(head + c.features), c.status);
    EXPECT_TRUE(g_reports.empty()) << Report();
  }
  // Where the grammar cannot end, FEATURES ends the input all the same: a syntax error.
  EXPECT_EQ(Parse("EVENT \"E\" 1 { FEATURES { }"), DEF_STATUS_PARSE);
  // The event's block is still open at this point, so the failure comes from the grammar and does
  // carry a report. It is the same one that LexerTable expects for a text ending inside a block,
  // with the end of input printed as token #0.
  EXPECT_EQ(Report(), "PARSE ERROR, t.txt, line 1, token #0, error=\"syntax error\"\n");
}

TEST_F(DefsTest, SignatureOfHciDefIsCheckedWhenPresent) {
  const std::string body = "EVENT \"E\" 1 { } FEATURES { \"A\" = 1 }";
  // The signature is computed over the text up to and including the closing brace of FEATURES. The
  // blank, the quotes and the line end added here lie outside it.
  const std::string good = body + " \"" + DefinitionSignature(body.data(), body.size()) + "\"\n";
  std::string tampered = good;
  // Index 7 is the E between the quotes, after EVENT, a blank and the opening quote. The text
  // keeps its length and still parses, so the signature is what makes it fail.
  tampered[7] = 'F';  // the event's name
  const struct {
    const char* name;
    std::string text;
    int32_t status;
  } kCases[] = {
      {"HCIDef.txt", good, DEF_STATUS_OK},
      {"HCIDef.txt", tampered, DEF_STATUS_PARSE},
      {"HCIDef.txt", body, DEF_STATUS_OK},  // unsigned files are accepted
      {"HCIDef.txt", body + " \"00000000000000000000000000000000\"", DEF_STATUS_PARSE},
      {"LMPDef.txt", body + " \"00000000000000000000000000000000\"", DEF_STATUS_OK},
  };
  // The last two rows hold the same text and differ in the file name alone: the signature is
  // compared for HCIDef.txt and ignored for LMPDef.txt.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Parse(c.text, c.name), c.status);
  }
}

// One snippet per error: the file's report (or "-" for a silent failure) and status.
TEST_F(DefsTest, NegativeCorpus) {
  const std::string folder = CORVANE_DEFS_BAD_FOLDER;
  std::ifstream table(folder + "/expected.txt");
  ASSERT_TRUE(table.good());
  std::string line;
  int rows = 0;
  // A row is file|status|report. The third read has no separator, so it takes the rest of the line
  // and a report may itself contain a '|'.
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string file, status, report;
    std::getline(fields, file, '|');
    std::getline(fields, status, '|');
    std::getline(fields, report);
    // Reports end in a line feed, which getline has removed from the row. It is put back for the
    // comparison, except for "-", which stands for no report.
    if (report != "-") report += "\n";
    SCOPED_TRACE(file);
    const std::string text = testsupport::ReadFile(folder + "/" + file);
    ASSERT_FALSE(text.empty());
    // The snippet's own file name is passed because reports quote it, so the expected text must
    // name the same file.
    const int32_t got = Parse(text, file.c_str());
    EXPECT_EQ(Hex(got), status);
    EXPECT_EQ(Report(), report);
    EXPECT_LE(g_reports.size(), 1u);
    // Every row is thus a failing file, and none may leave commands, events or enums behind,
    // including those that were complete before the error.
    EXPECT_TRUE(db_.commands.empty() && db_.events.empty() && db_.enums.empty());
    ++rows;
  }
  // A table holding nothing but comments would skip the whole loop and otherwise pass without
  // having parsed anything.
  EXPECT_GT(rows, 0);
}

TEST_F(DefsTest, ParseStackAndExpressionDepthAreBounded) {
  // 64 nested operators pass, 65 are refused; far deeper nesting runs out of parse stack.
  auto nested = [](int depth) {
    std::string e = "1";
    // The innermost literal counts as a level: nested(1) is "1" and nested(3) is "((1 + 1) + 1)",
    // which has two operators. A depth of 64 therefore has 63 operators.
    for (int i = 0; i < depth - 1; ++i) e = "(" + e + " + 1)";
    return e;
  };
  EXPECT_EQ(Parse(EventWith("max = " + nested(64))), DEF_STATUS_OK) << Report();
  EXPECT_EQ(Parse(EventWith("max = " + nested(65))), DEF_STATUS_PARSE);
  EXPECT_EQ(Report(), "PARSE ERROR, t.txt, line 1, token ')' error=\"Expression nested too deeply\"\n");
  // Open parentheses alone never complete an operator, so the nesting check has nothing to count
  // and the parser's own stack limit ends the parse with a different report.
  EXPECT_EQ(Parse(EventWith("max = " + std::string(12000, '('))), DEF_STATUS_PARSE);
  EXPECT_EQ(Report(), "PARSE ERROR, t.txt, line 1, token '(' error=\"memory exhausted\"\n");
}

TEST_F(DefsTest, GoodFileBuildsItsRecords) {
  // VSC_Later is written first although its opcode is the highest, and "Dup" appears twice under
  // one opcode, so the order of the records after parsing cannot be mistaken for the order in the
  // file.
  const std::string text = R"(# A small file that uses most constructs.
SECTION "0: Vendor-specific Commands" 0x3F {
  DEFINE_ENUM "Mode" { {2, "Two"}, {3, "Three"} }
  COMMAND "VSC_Later" 0x0002 {
    devs "VEZ1000" = 1 ("from" "  rev B  "), "*" = 0, "VEZ2" = 5
    doc "First part.  " "  second part."
    PARAM "Flags" uint8 {7:4} doc "High.";
    PARAM "Low" uint8 {3:1} doc "Middle.";
    PARAM "Bit" bool in uint8 {0} doc "Last.";
    PARAM "Mode" uint8 doc "Shared." enum "Mode";
    PARAM "Key" dz_security_key doc "Key." binary_message_only;
    PARAM "Len" uint8 doc "Length." encode_value = ByteArrayValidLength("Data") binary_message_only;
    PARAM "Data" uint8[16] doc "Data." valid_length = "Len";
    PARAM "Sum" uint16 doc "Sum." not_in_binary_message decode_value = ("Len" + "Mode" + 1);
    PARAM "Opt" uint8 doc "Opt." present_if (("Len" > 2) and ("Mode" = 3) and CurrentReportDescriptorHasIDs());
    PARAM "Name[1]" uint8;
    CC_PARAM "Status" errorcode8;
    CC_PARAM "Count" uint8 doc "Count." min = 2 max = 9 enum { {4, "Four"} };
  }
  COMMAND "VSC_First" 0x0001 {
    devs "VEZ1000" = 1
    doc "One."
  }
}
SECTION "Link Control" 1 {
  COMMAND "Dup" 0x0001 { }
  COMMAND "Dup" 0x0001 { CC_PARAM "Status" errorcode8; }
}
EVENT "Vendor" 0xFF / 0x12 {
  devs "VEZ1000" = 1
  PARAM "Flags" uint16 bitmap { {1, "b0"}, {2, "b1"} };
  PARAM "Command_Opcode" opcode16;
  RETURN_PARAMETERS;
}
EVENT "Low" 5 { LMP_MESSAGE; HCI_COMMAND_PACKET; DIAG_HCI_COMMAND_OR_EVENT; }
)";
  ASSERT_EQ(Parse(text), DEF_STATUS_OK) << Report();
  ASSERT_EQ(db_.commands.size(), 4u);
  // Sorted by opcode; the later of two equal keys stands in front.
  EXPECT_EQ(db_.commands[0]->opcode, 0x0401u);
  // Both entries have opcode 0x0401. The second "Dup" declares a return parameter and the first
  // does not, which tells them apart: the later one is at index 0.
  EXPECT_TRUE(db_.commands[0]->return_params.size() == 1 && db_.commands[1]->return_params.empty());
  EXPECT_EQ(db_.commands[2]->name, "VSC_First");
  // The opcode is the section's number shifted left by ten bits, joined with the command's: 0x3F
  // and 0x0001 give 0xFC01, and section 1 with command 1 gives 0x0401.
  EXPECT_EQ(db_.commands[2]->opcode, 0xFC01u);
  EXPECT_EQ(FindDefCommand(db_, 0xFC01)->name, "VSC_First");
  EXPECT_EQ(FindDefCommand(db_, 0x1FC02)->name, "VSC_Later");  // taken as 16 bits
  EXPECT_EQ(FindDefCommand(db_, 0x0401)->name, "Dup");
  EXPECT_EQ(FindDefCommand(db_, 0xFC03), nullptr);

  const HCIDefCommand_t& c = *db_.commands[3];
  // Adjacent strings are joined, and the blanks on both sides of the seam shrink to a single one.
  EXPECT_EQ(c.doc, "First part. second part.");
  ASSERT_EQ(c.devices.size(), 3u);
  // A device record is a lead byte, the name, a zero and, where a text was given, that text and
  // another zero. The lead byte is not the number in the file: 1 became 2, 0 stayed 0 and 5 became
  // 1. Blanks at the end of the text are kept. The lengths are spelled out because the zeros would
  // otherwise end the expected strings early.
  EXPECT_EQ(c.devices[0], std::string("\2VEZ1000\0from rev B  \0", 22));
  EXPECT_EQ(c.devices[1], std::string("\0*\0", 3));
  EXPECT_EQ(c.devices[2], std::string("\1VEZ2\0", 6));
  ASSERT_EQ(c.params.size(), 10u);
  EXPECT_EQ(c.params[0]->type, DEF_TYPE_BITS8);
  // For {7:4} the low byte holds the upper bit, 7, and the high byte the lower bit, 4. Four bits
  // give the maximum of 15 checked next.
  EXPECT_EQ(c.params[0]->extra, 0x0407u);
  EXPECT_EQ(c.params[0]->static_max, 15u);
  EXPECT_EQ(c.params[2]->type, DEF_TYPE_BIT8);
  // Compares addresses: the parameter refers to the value list of the shared "Mode" enum and has
  // no copy. Its default is the first value in that list, 2.
  EXPECT_EQ(c.params[3]->Enum(), &db_.enums[0]->values);
  EXPECT_EQ(c.params[3]->default_value, 2u);
  EXPECT_EQ(c.params[6]->type, DEF_TYPE_BYTE_ARRAY);
  // For a byte array static_min holds the declared size, here the 16 of uint8[16].
  EXPECT_EQ(c.params[6]->static_min, 16);
  const HCIDefExpr_t& sum = *c.params[7]->decode_value;  // "Len" + ("Mode" + 1)
  EXPECT_EQ(sum.kind, DEF_EXPR_ADD);
  EXPECT_EQ(sum.left->text, "Len");
  EXPECT_EQ(sum.right->kind, DEF_EXPR_ADD);
  EXPECT_EQ(sum.right->right->value, 1);
  const HCIDefCond_t& opt = *c.params[8]->present_if;
  EXPECT_EQ(opt.kind, DEF_COND_AND);
  // Like the sum above, a chain of "and" groups to the right: the left side is "Len" > 2, and the
  // right side is a second "and" holding "Mode" = 3 and the report test.
  EXPECT_EQ(opt.left_cond->kind, DEF_COND_GREATER);
  EXPECT_EQ(opt.right_cond->right_cond->kind, DEF_COND_REPORT_HAS_IDS);
  ASSERT_EQ(c.return_params.size(), 2u);
  EXPECT_EQ(c.return_params[1]->static_min, 2);
  EXPECT_EQ(c.return_params[1]->static_max, 9u);
  EXPECT_EQ(c.return_params[1]->default_value, 4u);  // the enum's first value, set after min

  ASSERT_EQ(db_.events.size(), 2u);
  EXPECT_EQ(db_.events[0]->code, 5u);
  // The two numbers of the event form one key, 0xFF in the high byte and 0x12 in the low, so it
  // sorts behind event 5. RETURN_PARAMETERS becomes an ordinary entry at its place in the list,
  // here the last.
  EXPECT_EQ(FindDefEvent(db_, 0xFF12)->params.back()->type, DEF_TYPE_RETURN_PARAMETERS);
  EXPECT_EQ(FindDefEvent(db_, 0xFF12)->params[0]->bitmap->at(1).name, "b1");
  const auto& low = db_.events[0]->params;
  ASSERT_EQ(low.size(), 3u);
  EXPECT_EQ(low[0]->type, DEF_TYPE_LMP_MESSAGE);
  EXPECT_EQ(low[1]->type, DEF_TYPE_HCI_COMMAND_PACKET);
  EXPECT_EQ(low[2]->type, DEF_TYPE_DIAG_HCI_COMMAND_OR_EVENT);
}

TEST_F(DefsTest, AutomaticStatusOnlyForTheBareName) {
  // The command declares no return parameters, so one found after parsing was added by the parser.
  const std::string text = "SECTION \"Link Control\" 1 { COMMAND \"C\" 1 { } }";
  const struct {
    const char* name;
    size_t returns;
  } kCases[] = {{"HCIDef.txt", 1}, {"defs\\HCIDef.txt", 0}, {"/x/HCIDef.txt", 0}, {"LMPDef.txt", 0}};
  // The name is compared as a whole: a folder in front, with either kind of slash, already stops
  // the automatic "Status".
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Parse(text, c.name), DEF_STATUS_OK);
    ASSERT_EQ(db_.commands[0]->return_params.size(), c.returns);
    if (c.returns == 1) {
      EXPECT_EQ(db_.commands[0]->return_params[0]->name, "Status");
      EXPECT_EQ(db_.commands[0]->return_params[0]->type, DEF_TYPE_ERRORCODE8);
    }
  }
}

TEST_F(DefsTest, FailedParseLeavesTheDatabaseAsItWas) {
  ASSERT_EQ(Parse("EVENT \"Kept\" 7 { }"), DEF_STATUS_OK);
  // The first event is well formed and the error sits in the second, so "New" had been read by the
  // time the parse failed. It must not show up in the database.
  const std::string bad = "EVENT \"New\" 8 { } EVENT \"Bad\" 9 { PARAM \"p\" uint8 default = 1; }";
  // Called directly because the fixture's Parse would first clear the database, and with it the
  // "Kept" event that has to survive.
  EXPECT_EQ(ParseDefinitionText(db_, "t.txt", bad.data(), bad.size()), DEF_STATUS_PARSE);
  ASSERT_EQ(db_.events.size(), 1u);
  EXPECT_EQ(db_.events[0]->name, "Kept");
}

}  // namespace
