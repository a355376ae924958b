// A passkey one node shows and another node's user types, handed over in a file both are given
// (--passkey-file): the showing side writes it, the typing side reads it once it is there.
#pragma once

#include <cstdio>
#include <string>

namespace node {

inline void WriteShownPasskey(const std::string& path, unsigned long passkey) {
  // Written whole under another name first: the other node may read it at any moment.
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return;
  std::fprintf(f, "%lu\n", passkey);
  std::fclose(f);
  std::rename(tmp.c_str(), path.c_str());
}

inline bool ReadShownPasskey(const std::string& path, unsigned long* passkey) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  const bool ok = std::fscanf(f, "%lu", passkey) == 1;
  std::fclose(f);
  return ok;
}

}  // namespace node
