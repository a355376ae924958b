// Feeds arbitrary bytes to the image header scanners (files a peer may have sent): the first byte
// picks BMP, GIF or JPEG, the rest is an exact-size copy so that any read past it is seen.
#include <cstdint>
#include <vector>

#include "app/profiles/btui_img_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<UINT8> bytes(data + 1, data + size);
  UINT16 h = 0;
  UINT16 w = 0;
  const UINT8* p = bytes.empty() ? nullptr : bytes.data();
  switch (data[0] % 3) {
    case 0: btui_bmp_scan_bytes(p, bytes.size(), &h, &w); break;
    case 1: btui_gif_scan_bytes(p, bytes.size(), &h, &w); break;
    default: btui_jpg_scan_bytes(p, bytes.size(), &h, &w); break;
  }
  return 0;
}
