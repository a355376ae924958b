// The service's own logs, apart from the stack trace.
//
// The narrow log takes printf-style lines from every thread of the service. Its mode comes from
// Logger.txt beside the executable: 1 off, 2 only lines whose format text holds "[err]" (any case),
// 3 everything. Without a folder line in Logger.txt the file goes to <exe>\Log, where files older
// than seven days are removed whenever the log opens.
//
// The wide log is driven by two shared-memory switches that the PC client creates. It opens only
// after the client sets "Global\DUVADServiceLogPathChanged", and opening it also opens the trace
// file that the trace writers print into.
#pragma once

#include <string>
#include <string_view>

namespace host {

constexpr int kLogModeOff = 1;
constexpr int kLogModeErrorsOnly = 2;
constexpr int kLogModeAll = 3;

// Size of the folder buffer that ReadLogMode fills (characters, terminator included).
constexpr int kLogFolderBufferChars = 260;

}  // namespace host

// Reads Logger.txt, stores the mode and returns it. `folder`, when given, receives line 2 (the log
// folder, at most 259 characters) or an empty text.
int ReadLogMode(char* folder);
// Stores the mode and rewrites Logger.txt with the digit alone (a folder line is lost).
void SetLogMode(int mode);
// The mode currently in force.
int GetLogMode();
// Changes the mode in force without touching Logger.txt.
void StoreLogMode(int mode);

void OpenServiceLog();
void CloseServiceLog();
// One line; the caller's format ends with its own "\n". Returns the characters written, 0 when
// the line was filtered out or no file is open.
int WriteServiceLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Writes "VRBS: <message>\n". Such lines pass only in mode 3.
void VrbsLog(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// One wide line; dropped until the PC client has set the path-changed switch.
void WriteServiceLogW(std::u16string_view text);
bool IsWideLogEnabled();
bool IsLogPathChanged();
std::u16string GetWideLogFolder();
void OpenWideServiceLog();

namespace host {

// Names of the PC client's shared-memory switches.
inline constexpr char kLogEnableSwitch[] = "Global\\DUVADServiceLogEnable";
inline constexpr char kLogPathChangedSwitch[] = "Global\\DUVADServiceLogPathChanged";

// Closes both logs and the trace file and restores mode 2; for tests.
void ResetServiceLogsForTest();

}  // namespace host
