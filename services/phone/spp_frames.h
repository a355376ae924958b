// The phone companion's frames on the serial link: "6N11" "0000" <u32 BE JSON length> <JSON>
// "6N11". The bridge recognises a few of the phone's messages by the block's exact length and
// exact JSON text, keeps the latest notification-filter settings frame for the local client, and
// sends one frame of its own, the unpair query.
#pragma once

#include <cstddef>
#include <string>

#include "base/bt_types.h"

enum class SppFrameAction {
  kNone,
  kDisconnect,        // drop the phone's links
  kAutoReconnectOn,
  kUnpair,            // report the unpair to the hands-free client, then drop the links
  kAutoReconnectOff,
  kSettings,          // the block is the new settings frame
};

constexpr size_t SPP_SETTINGS_MAX = 199;  // characters, in a 200-byte field
constexpr size_t SPP_FRAME_JSON_OFFSET = 12;

// What a block received from the phone asks for. The block is looked at as it arrived: a frame
// that came in two blocks is two unrecognised blocks.
SppFrameAction SppInspectFrame(const UINT8* p_data, size_t len);
// The settings frame a filters block becomes: bytes 4 to 11 set to "00000000".
std::string SppSettingsFrame(const UINT8* p_data, size_t len);
// The settings frame before any filters message came (101 characters).
const std::string& SppDefaultSettingsFrame();
// The unpair query to the phone (42 bytes).
std::string SppUnpairQuery();
