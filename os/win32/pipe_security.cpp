// Local client programs may run under other accounts than the service, so the pipes admit the
// local system, administrators, interactively logged-on users and the service's own account, and
// refuse network logons outright. Interactive users may read and write but not create instances of
// their own (FILE_CREATE_PIPE_INSTANCE), so they cannot stand in for a server.
#include <windows.h>

#include <sddl.h>

#include "os/win32/pipe_security.h"

#include <string>

namespace os::win32 {
namespace {

// FILE_GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES (the latter for message read mode).
constexpr const wchar_t* kInteractiveRights = L"0x12018b";

std::wstring DescriptorText() {
  // Deny first: an access check stops at the first entry that denies.
  std::wstring sddl = L"D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)";
  const std::wstring own = ProcessUserSid();
  if (!own.empty()) sddl += L"(A;;GA;;;" + own + L")";
  sddl += L"(A;;" + std::wstring(kInteractiveRights) + L";;;IU)";
  return sddl;
}

struct Descriptor {
  Descriptor() {
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(DescriptorText().c_str(),
                                                             SDDL_REVISION_1, &sd, nullptr)) {
      attributes.nLength = sizeof(attributes);
      attributes.lpSecurityDescriptor = sd;
      attributes.bInheritHandle = FALSE;
    }
  }
  PSECURITY_DESCRIPTOR sd = nullptr;  // kept for the life of the process
  SECURITY_ATTRIBUTES attributes = {};
};

Descriptor& TheDescriptor() {
  static Descriptor descriptor;
  return descriptor;
}

}  // namespace

std::wstring ProcessUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::wstring sid_text;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size > 0) {
    std::string buffer(size, '\0');
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
      wchar_t* text = nullptr;
      if (ConvertSidToStringSidW(user->User.Sid, &text)) {
        sid_text = text;
        LocalFree(text);
      }
    }
  }
  CloseHandle(token);
  return sid_text;
}

SECURITY_ATTRIBUTES* PipeSecurityAttributes() {
  Descriptor& d = TheDescriptor();
  return d.sd ? &d.attributes : nullptr;
}

std::u16string PipeSecuritySddl() {
  Descriptor& d = TheDescriptor();
  if (!d.sd) return {};
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(d.sd, SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text,
                                                            nullptr)) {
    return {};
  }
  std::u16string out(reinterpret_cast<const char16_t*>(text));
  LocalFree(text);
  return out;
}

}  // namespace os::win32
