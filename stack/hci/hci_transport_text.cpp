/*
 * Turns a transport text into a filled tHCIT_TRANSPORT_CFG. The entry point resets the result,
 * upper-cases the text, then chooses the external, USB or COM rules by the port key it finds, with
 * COM as the fallback. The helpers search for a key as a substring and read what follows, so keys
 * may come in any order and unknown words are ignored. port_type is written only after the checks
 * of the chosen rules pass, so a false return leaves it at HCIT_PORT_NONE even when other fields
 * are already set.
 */
#include "stack/hci/hci_transport_text.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace {

// What "%d" would read right after `key`: blanks, an optional sign, at least one digit. A number
// that does not fit an int is refused rather than wrapped.
bool ReadNumberAfter(const std::string& text, const char* key, INT32* value) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return false;
  size_t i = at + std::strlen(key);
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  long long n = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    n = n * 10 + (text[i] - '0');
    // Tested after each digit, so n cannot grow far enough to overflow long long. The sign is
    // applied later, which means -2147483648 is refused too.
    if (n > INT_MAX) return false;
  }
  *value = static_cast<INT32>(negative ? -n : n);
  return true;
}

// What "%s" would read right after `key`: blanks skipped, then everything up to the next blank.
bool ReadWordAfter(const std::string& text, const char* key, std::string* word) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return false;
  size_t i = at + std::strlen(key);
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  size_t end = i;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  if (end == i) return false;
  *word = text.substr(i, end - i);
  return true;
}

constexpr char kExtPortPrefix[] = "PORT=EXTPORT_";
constexpr char kDllSuffix[] = ".DLL";
// A DLL name needs at least two characters in front of ".DLL".
constexpr size_t kMinDllNameChars = 6;

bool ParseExternalPort(tHCIT_TRANSPORT_CFG* cfg) {
  const std::string& text = cfg->text;
  INT32 n = -1;
  if (text.find("PORT=EXTPORT_USB") != std::string::npos) {
    // USB numbers start at 0, COM numbers at 1.
    if (!ReadNumberAfter(text, "PORT=EXTPORT_USB", &n) || n < 0) return false;
    cfg->usb = true;
  } else {
    if (!ReadNumberAfter(text, "PORT=EXTPORT_COM", &n) || n < 1) return false;
  }
  cfg->port_number = n;
  // Runs to the end of the text, not to the next blank: "PORT=EXTPORT_USB0 EXTPORTDLL=MYTRANS.DLL"
  // gives "USB0 EXTPORTDLL=MYTRANS.DLL".
  cfg->port_text = text.substr(text.find(kExtPortPrefix) + std::strlen(kExtPortPrefix));
  std::string name;
  if (!ReadWordAfter(text, "EXTPORTDLL=", &name) && !ReadWordAfter(text, "EXTTRANDLL=", &name)) {
    return false;
  }
  const size_t suffix = std::strlen(kDllSuffix);
  // The length test must come first, since it keeps name.size() - suffix from wrapping. "AB.DLL"
  // passes with six characters, "A.DLL" does not.
  if (name.size() < kMinDllNameChars || name.compare(name.size() - suffix, suffix, kDllSuffix) != 0) {
    return false;
  }
  cfg->dll_name = name;
  cfg->port_type = HCIT_PORT_EXTERNAL;
  return true;
}

bool ParseComPort(tHCIT_TRANSPORT_CFG* cfg) {
  INT32 n = 0, speed = 0, flow = 0;
  if (!ReadNumberAfter(cfg->text, "PORT=COM", &n) || n < 1) return false;
  // The speed must be given and equal 115200; leaving the key out is refused just like another
  // speed.
  if (!ReadNumberAfter(cfg->text, "BAUDRATE=", &speed) ||
      speed != static_cast<INT32>(HCIT_COM_LINE_SPEED)) {
    return false;
  }
  if (!ReadNumberAfter(cfg->text, "HWFLOWCONTROL=", &flow) || (flow != 0 && flow != 1)) return false;
  cfg->port_number = n;
  cfg->line_speed = HCIT_COM_LINE_SPEED;
  cfg->hw_flow_control = static_cast<UINT8>(flow);
  cfg->port_type = HCIT_PORT_COM;
  return true;
}

}  // namespace

bool HCIT_ParseTransportText(const char* text, tHCIT_TRANSPORT_CFG* cfg) {
  *cfg = tHCIT_TRANSPORT_CFG{};
  cfg->text = text ? text : "";
  for (char& c : cfg->text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  if (cfg->text.find("PORT=EXTPORT_USB") != std::string::npos ||
      cfg->text.find("PORT=EXTPORT_COM") != std::string::npos) {
    return ParseExternalPort(cfg);
  }
  // Reached only without an external USB or COM key, so a text that names both is treated as
  // external.
  if (cfg->text.find("PORT=USB") != std::string::npos) {
    cfg->usb = true;
    INT32 n = -1;
    if (!ReadNumberAfter(cfg->text, "PORT=USB", &n) || n < 0) return false;
    cfg->port_number = n;
    cfg->port_type = HCIT_PORT_USB;
    return true;
  }
  return ParseComPort(cfg);
}
