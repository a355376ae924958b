// Console output of the command-line options. Tests catch it instead of the process's stdout.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace host {

void ConsoleWrite(std::string_view text);
void ConsoleWriteW(std::u16string_view text);
void ConsolePrintf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Null restores stdout.
void SetConsoleSinkForTest(std::function<void(std::string_view)> sink);

}  // namespace host
