#include "host/ipc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Parse(const std::string& text) {
  CommandMap map;
  ParseCommandString(map, text);
  return Pairs(map.begin(), map.end());
}

TEST(ParseCommandString, Cases) {
  struct Case {
    std::string text;
    Pairs expected;
  } cases[] = {
      {"CMD=BT_HFP_DIAL_CALL;NUMBER=123;", {{"CMD", "BT_HFP_DIAL_CALL"}, {"NUMBER", "123"}}},
      {"CMD=BT_HFP_DIAL_CALL;NUMBER=123", {{"CMD", "BT_HFP_DIAL_CALL"}, {"NUMBER", "123"}}},
      {"CMD=A;CMD=B;", {{"CMD", "B"}}},
      {"A==B;", {{"A", "B"}}},
      {"A=B=C;", {{"A", "B"}}},
      {"=X;", {}},
      {"Y=;", {}},
      {"Z;", {}},
      {"=;", {}},
      {";;CMD=X;;", {{"CMD", "X"}}},
      {"cmd=X;", {{"cmd", "X"}}},
      {"K = V ;", {{"K ", " V "}}},
      {std::string("A=1;\0B=2;", 9), {{"A", "1"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text), c.expected) << c.text;
}

TEST(ParseCommandString, OnlyTheFirst1023BytesCount) {
  // "CMD=X;" then a pair whose value runs past byte 1023.
  std::string text = "CMD=X;LONG=" + std::string(1500 - 11, 'v');
  CommandMap map;
  ParseCommandString(map, text);
  EXPECT_EQ(GetCommandValue(map, "CMD"), "X");
  EXPECT_EQ(GetCommandValue(map, "LONG"), std::string(1023 - 11, 'v'));

  CommandMap late;
  ParseCommandString(late, std::string(1020, ';') + "AB=CD;");  // "AB=" fits, the value does not
  EXPECT_TRUE(late.empty());
}

TEST(GetCommandValue, ExactKeyOrEmpty) {
  CommandMap map;
  ParseCommandString(map, "cmd=X;CMDX=Y;");
  EXPECT_EQ(GetCommandValue(map, "CMD"), "");
  EXPECT_EQ(GetCommandValue(map, "CMDX"), "Y");
  std::string value = GetCommandValue(map, "cmd");
  map["cmd"] = "changed";
  EXPECT_EQ(value, "X");
}

TEST(Codec, MakeCommandPairAndConversions) {
  EXPECT_EQ(MakeCommandPair("RETURN_VALUE", "ERROR"), "RETURN_VALUE=ERROR;");
  EXPECT_EQ(WStringToString(u"\u00e9"), "\xE9");
  EXPECT_EQ(WStringToString(u"\u4e2d"), "\x2D");
  EXPECT_EQ(StringToWString("\\\\.\\pipe\\ZelAudioControl"), u"\\\\.\\pipe\\ZelAudioControl");
  EXPECT_EQ(StringToWString(std::string("ab\0cd", 5)), u"ab");
#if !defined(_WIN32)
  // The native stand-in of the system code page is Windows-1252.
  EXPECT_EQ(StringToWString("\x80"), u"\u20ac");
#endif
}

TEST(Codec, FormatStringCutsToTheBuffer) {
  char buf[8];
  EXPECT_EQ(FormatString(buf, sizeof buf, "%d-%s", 42, "abc"), 6);
  EXPECT_STREQ(buf, "42-abc");
  EXPECT_EQ(FormatString(buf, sizeof buf, "%s", "0123456789"), 7);
  EXPECT_STREQ(buf, "0123456");
}

class EchoServer : public IPCServer {
 public:
  int processCommand(const char* command, int, std::string& reply) override {
    CommandMap map;
    ParseCommandString(map, command);
    if (GetCommandValue(map, kCmdKey) != "ECHO") return -1;
    reply = MakeCommandPair(kSourceKey, server_name) + MakeCommandPair(kReturnValueKey, "0");
    return 0;
  }
};

TEST(IPCServer, DefaultsAndLogCallback) {
  EchoServer server;
  server.server_name = "TEST";
  EXPECT_EQ(server.retry_count, 200u);
  EXPECT_EQ(server.retry_wait_ms, 30u);
  server.Log("no callback: %d", 1);  // must not fail

  std::vector<std::string> lines;
  server.log_context = &lines;
  server.log_callback = [](void* ctx, const char* msg) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(msg);
  };
  std::string reply;
  IPCServer& base = server;
  if (base.processCommand("CMD=OTHER;", 1024, reply) != 0)
    base.Log(IPCServer::kLogProcessCommandFailed, "CMD=OTHER;");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "processCommand(CMD=OTHER;) is failed!!");
  EXPECT_EQ(base.processCommand("CMD=ECHO;", 1024, reply), 0);
  EXPECT_EQ(reply, "SOURCE=TEST;RETURN_VALUE=0;");
}

}  // namespace
