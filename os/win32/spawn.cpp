// Child processes with CreateProcessW; the output file handle is inherited as standard output and
// error.
#include "os/spawn.h"

#include "os/win32/win32.h"

namespace os {
namespace {

// Quotes one argument the way the C runtime's command-line parser splits it again.
std::wstring QuoteArgument(const std::wstring& arg) {
  // An empty argument is quoted as well, or it would vanish from the child's argument list.
  // Without blanks or quotes, backslashes are literal and the text can go out unchanged.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n+1: the pairs give back n and the odd one keeps the
    // quote literal, so a"b is written "a\"b".
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

class Win32Child : public ChildProcess {
 public:
  Win32Child(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
  // Dropping the object before its child was seen to end takes the child down too.
  ~Win32Child() override {
    if (!ended_) Kill();
  }

  bool Wait(uint32_t timeout_ms, int* exit_code) override {
    // A timeout and a failed wait look alike: false, with exit_code untouched and the child still
    // counted as running.
    if (WaitForSingleObject(process_.get(), timeout_ms) != WAIT_OBJECT_0) return false;
    ended_ = true;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) code = static_cast<DWORD>(-1);
    if (exit_code) *exit_code = static_cast<int>(code);
    return true;
  }

  void Kill() override {
    if (ended_) return;
    TerminateProcess(process_.get(), 1);
    // TerminateProcess only starts the termination; the wait holds the caller until the process is
    // really gone.
    WaitForSingleObject(process_.get(), INFINITE);
    ended_ = true;
  }

  uint32_t Pid() const override { return pid_; }

 private:
  win32::Handle process_;
  DWORD pid_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<ChildProcess> SpawnProcess(const std::string& executable,
                                           const std::vector<std::string>& args,
                                           const SpawnOptions& options, uint32_t* error) {
  uint32_t ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  const std::wstring exe = win32::Wide(executable);
  std::wstring command = QuoteArgument(exe);
  for (const std::string& a : args) command += L" " + QuoteArgument(win32::Wide(a));

  // Closes this process's handle on return; the child goes on writing through its inherited copy.
  win32::Handle output;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  BOOL inherit = FALSE;
  if (!options.output_path.empty()) {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    output.Reset(CreateFileW(win32::Wide(options.output_path).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output) {
      *error = GetLastError();
      return nullptr;
    }
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = output.get();
    si.hStdError = output.get();
    inherit = TRUE;
  }
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets a mutable, terminated copy.
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(L'\0');
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr,
                      &si, &pi)) {
    *error = GetLastError();
    return nullptr;
  }
  // The process handle passes to Win32Child, which closes it; the thread handle is not needed.
  CloseHandle(pi.hThread);
  return std::make_unique<Win32Child>(pi.hProcess, pi.dwProcessId);
}

const char* ExecutableSuffix() { return ".exe"; }

}  // namespace os
