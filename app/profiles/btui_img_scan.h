// The image header scanners: the width and height of a BMP, GIF or JPEG file, found without
// decoding it, for the description of an image the file transfer client offers. Each reads the
// file through the C runtime and keeps no state between calls; the files may come from peers, so
// no scanner reads past the bytes it has read.
//
// Statuses: 0 success; BMP and GIF 1 (cannot open) and 2 (not that format); JPEG 1 (cannot open or
// the file ends early) and 2 (not a JPEG, or a bad marker length). The BMP scanner sets both
// outputs to 0 first; the GIF and JPEG scanners change them only when they find a size.
//
// Threads: any task; nothing is shared.
#pragma once

#include <cstddef>

#include "base/bt_types.h"

UINT8 btui_bmp_scan_header(const char* p_path, UINT16* p_height, UINT16* p_width);
UINT8 btui_gif_scan_header(const char* p_path, UINT16* p_height, UINT16* p_width);
UINT8 btui_jpg_scan_header(const char* p_path, UINT16* p_height, UINT16* p_width);

// The same scans over bytes in memory (`len` bytes at `p`); the GIF scan looks at the first 200.
UINT8 btui_bmp_scan_bytes(const UINT8* p, size_t len, UINT16* p_height, UINT16* p_width);
UINT8 btui_gif_scan_bytes(const UINT8* p, size_t len, UINT16* p_height, UINT16* p_width);
UINT8 btui_jpg_scan_bytes(const UINT8* p, size_t len, UINT16* p_height, UINT16* p_width);
