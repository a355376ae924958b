/*
 * Matches blocks from the phone against fixed JSON texts and builds the frames the bridge stores
 * or sends. SppInspectFrame only names the action a block asks for; carrying it out, and passing a
 * settings block to SppSettingsFrame, is left to the caller. No state is kept between calls beyond
 * one constant default frame.
 */
#include "services/phone/spp_frames.h"

#include <cstring>

namespace {

struct Row {
  // Counts 12 bytes before the JSON and 4 after it: the first row's 55 characters give 71. A
  // changed text needs a new length here.
  size_t len;  // of the whole block
  const char* json[2];  // the two key orders
  SppFrameAction action;
};

// For 73 bytes the unpair texts are tried first.
const Row kRows[] = {
    {71,
     {R"({"metadata":[{"action":"disconnect"}],"msg_type":"bsp"})",
      R"({"msg_type":"bsp","metadata":[{"action":"disconnect"}]})"},
     SppFrameAction::kDisconnect},
    {72,
     {R"({"msg_type":"auto_reconnect","metadata":{"enable":true}})",
      R"({"metadata":{"enable":true},"msg_type":"auto_reconnect"})"},
     SppFrameAction::kAutoReconnectOn},
    {73,
     {R"({"metadata":[{"action":"unpair"}],"msg_type":"bluetooth"})",
      R"({"msg_type":"bluetooth","metadata":[{"action":"unpair"}]})"},
     SppFrameAction::kUnpair},
    {73,
     {R"({"msg_type":"auto_reconnect","metadata":{"enable":false}})",
      R"({"metadata":{"enable":false},"msg_type":"auto_reconnect"})"},
     SppFrameAction::kAutoReconnectOff},
};

constexpr size_t kFiltersMin = 34;
constexpr char kFiltersPrefix[] = R"({"msg_type":"filters")";
constexpr char kMarker[] = "6N11";
constexpr char kUnpairJson[] = R"({"query":[{"category":3}]})";

bool JsonAt(const UINT8* p_data, size_t len, const char* json) {
  const size_t n = std::strlen(json);
  return len >= SPP_FRAME_JSON_OFFSET + n && std::memcmp(p_data + SPP_FRAME_JSON_OFFSET, json, n) == 0;
}

}  // namespace

SppFrameAction SppInspectFrame(const UINT8* p_data, size_t len) {
  if (p_data == nullptr) return SppFrameAction::kNone;
  for (const Row& row : kRows) {
    if (len == row.len && (JsonAt(p_data, len, row.json[0]) || JsonAt(p_data, len, row.json[1]))) {
      return row.action;
    }
  }
  // A filters message that is itself 71, 72 or 73 bytes long therefore ends as kNone.
  const bool recognised_length = len == 71 || len == 72 || len == 73;
  if (len >= kFiltersMin && len <= SPP_SETTINGS_MAX && !recognised_length && JsonAt(p_data, len, kFiltersPrefix)) {
    return SppFrameAction::kSettings;
  }
  return SppFrameAction::kNone;
}

std::string SppSettingsFrame(const UINT8* p_data, size_t len) {
  std::string frame(reinterpret_cast<const char*>(p_data), len < SPP_SETTINGS_MAX ? len : SPP_SETTINGS_MAX);
  // This also replaces the binary length, whose zero bytes would end the text early for a reader
  // of C strings. The size test covers blocks shorter than 12 bytes.
  for (size_t i = 4; i < 12 && i < frame.size(); ++i) frame[i] = '0';
  return frame;
}

const std::string& SppDefaultSettingsFrame() {
  static const std::string frame =
      std::string(kMarker) + "00000000" +
      R"({"msg_type":"filters","metadata":[{"phonecall":true},{"sms":true},{"calendar":true}]})" + kMarker;
  return frame;
}

std::string SppUnpairQuery() {
  const size_t n = std::strlen(kUnpairJson);
  std::string frame = std::string(kMarker) + "0000";
  // The 26 characters of JSON give the bytes 00 00 00 1A, so the frame contains NULs and its
  // length must come from size(), not strlen.
  frame += static_cast<char>((n >> 24) & 0xFF);
  frame += static_cast<char>((n >> 16) & 0xFF);
  frame += static_cast<char>((n >> 8) & 0xFF);
  frame += static_cast<char>(n & 0xFF);
  return frame + kUnpairJson + kMarker;
}
