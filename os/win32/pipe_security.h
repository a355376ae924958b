// The security descriptor of the service's named pipes and the process user it names. Private to
// the Win32 backend; the text form is offered for checking its entries.
#pragma once

#include <string>

struct _SECURITY_ATTRIBUTES;

namespace os::win32 {

// The process's user as SID text; empty when its token cannot be read.
std::wstring ProcessUserSid();

// The descriptor as the pipes get it, converted back to SDDL text.
std::u16string PipeSecuritySddl();

// SECURITY_ATTRIBUTES for CreateNamedPipeW; null when the descriptor could not be built.
_SECURITY_ATTRIBUTES* PipeSecurityAttributes();

}  // namespace os::win32
