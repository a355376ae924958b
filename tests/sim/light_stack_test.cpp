// The simulated light stack's answers to the AV source's stream messages: each names the stream it
// was given, by SCB index or media channel; a message shorter than its layout gets the error event;
// a silenced opcode gets nothing.
#include <gtest/gtest.h>

#include <vector>

#include "sim/light_stack.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint16_t kIpcApp = 0x9005;

TEST(LightStackTest, AvStreamMessagesAreAnsweredForTheStreamTheyName) {
  struct Case {
    const char* name;
    Bytes message;
    Bytes answer;  // empty: none
  };
  const Case cases[] = {
      {"sync request", {0, 1, 1, 0, 0, 3, 0x44, 0, 0x47, 0, 1, 2, 3, 4, 5, 6, 1, 0x73, 3}, {1, 3}},
      {"MM start", {2, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {3, 4}},
      {"MM stop", {4, 1, 2}, {5, 1}},
      {"MM clean-up", {6, 2, 1, 0x73, 3}, {7, 2}},
      {"MM suspend", {8, 0, 1}, {9, 0}},
      {"BTC start", {11, 0x47, 0x00, 0x73, 0x03}, {12, 0x47, 0x00}},
      {"BTC stop", {13, 0x48, 0x01}, {14, 0x48, 0x01}},
      {"BTC clean-up", {15, 0x47, 0x00, 0x73, 0x03}, {16, 0x47, 0x00}},
      {"BTC suspend", {17, 0x47, 0x00}, {18, 0x47, 0x00}},
      {"short sync request", {0, 1, 1, 0, 0, 3}, {10}},
      {"short BTC start", {11, 0x47, 0x00}, {10}},
      {"short MM stop", {4}, {10}},
      {"not a stream message", {1, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::LightStack lite;
    const auto answer = lite.Answer(kIpcApp, c.message.data(), c.message.size());
    if (c.answer.empty()) {
      EXPECT_FALSE(answer.has_value());
      continue;
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->event, kIpcApp);
    EXPECT_EQ(answer->body, c.answer);
  }
}

TEST(LightStackTest, SilencedAvOpcodeGetsNoAnswerAndOthersStillDo) {
  sim::LightStack lite;
  lite.script().av_silent = {13};
  const Bytes stop = {13, 0x47, 0x00}, start = {11, 0x47, 0x00, 0x73, 0x03};
  EXPECT_FALSE(lite.Answer(kIpcApp, stop.data(), stop.size()).has_value());
  const auto answer = lite.Answer(kIpcApp, start.data(), start.size());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, (Bytes{12, 0x47, 0x00}));
  EXPECT_EQ(lite.received().size(), 2u);
}

}  // namespace
