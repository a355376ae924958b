// A file held open for exclusive writing: the single-instance lock of the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace os {

class ExclusiveFile {
 public:
  // Look() reads at most about this much of the holder's text.
  static constexpr size_t kMaxHolderText = 1024;

  enum class Result { kAcquired, kHeldByOther, kError };

  virtual ~ExclusiveFile() = default;
  // Creates or truncates `path` for writing and shares it with nobody else who writes.
  // kHeldByOther: another holder has it (sharing violation or access denied).
  static Result Open(const std::string& path, std::unique_ptr<ExclusiveFile>& out,
                     uint32_t* error = nullptr);
  enum class Probe { kFree, kHeld, kError };
  // Looks whether someone holds `path` without taking it: kHeld with the holder's text in
  // `holder_text`, kFree when nobody holds it (or there is no such file).
  static Probe Look(const std::string& path, std::string* holder_text, uint32_t* error = nullptr);

  // Writes `data` and flushes it to the file.
  virtual bool Write(const std::string& data) = 0;
  // Releases the file; the holder's destructor does the same.
  virtual void Close() = 0;
};

}  // namespace os
