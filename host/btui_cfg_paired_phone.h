// The key shared with the program that writes the paired-phone file, from btui_cfg.txt:
// "PAIRED_PHONE_KEY = <82 printable characters>". There is no built-in key.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t BTUI_CFG_PAIRED_PHONE_KEY_LEN = 82;

// As the file gave it (empty when it has none; a value of another length is returned as it is and
// refused by the reader).
std::string btui_cfg_paired_phone_key();
