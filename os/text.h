// Text conversions that depend on the platform. Portable wide text is UTF-16 (std::u16string).
#pragma once

#include <string>
#include <string_view>

namespace os {

// 8-bit text in the system's ANSI code page to UTF-16. Windows: CP_ACP. Elsewhere the bytes are
// read as Windows-1252 (0x80 -> U+20AC; the five bytes 1252 leaves unassigned map to U+0081 etc.).
std::u16string AnsiToUtf16(std::string_view text);

// UTF-16 to 8-bit text in the ANSI code page (Windows-1252 elsewhere); characters the code page
// lacks become '?'.
std::string Utf16ToAnsi(std::u16string_view text);

// UTF-16 to UTF-8 (file names and console output on the native build). Unpaired surrogates
// become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace os
