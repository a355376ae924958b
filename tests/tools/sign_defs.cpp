// Signs a definition file: appends the check value of its bytes up to and including the "}" that
// closes its FEATURES block, as the string that HCIDef.txt's loader checks.
//
//   sign_defs <file>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "stack/trace/trace_defs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sign_defs <file>\n");
    return 2;
  }
  std::string text;
  {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "sign_defs: cannot read %s\n", argv[1]);
      return 1;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t features = text.rfind("FEATURES");
  const size_t end = features == std::string::npos ? std::string::npos : text.find('}', features);
  if (end == std::string::npos || text.find_first_not_of(" \t\r\n", end + 1) != std::string::npos) {
    std::fprintf(stderr, "sign_defs: %s must end with its FEATURES block and no signature yet\n", argv[1]);
    return 1;
  }
  const std::string signed_text =
      text.substr(0, end + 1) + " \"" + DefinitionSignature(text.data(), end + 1) + "\"\n";
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << signed_text;
  return out ? 0 : 1;
}
