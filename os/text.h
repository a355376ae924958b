// Text conversions that depend on the platform. Portable wide text is UTF-16 (std::u16string).
#pragma once

#include <string>
#include <string_view>

namespace os {

// 8-bit text in the system's ANSI code page to UTF-16. Windows: CP_ACP. Elsewhere the bytes are
// read as Windows-1252.
std::u16string AnsiToUtf16(std::string_view text);

// UTF-16 to UTF-8 (file names and console output on the native build).
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace os
