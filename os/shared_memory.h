// Named shared memory blocks, such as the switches "Global\DUVADServiceLogEnable" that an outside
// program creates and the service only opens. The native stand-in keeps the blocks inside the
// process (a table of named buffers), which is all the tests need there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace os {

class SharedMemory {
 public:
  virtual ~SharedMemory() = default;

  // Opens an existing block with all access and maps its first `size` bytes. Null when there is no
  // such block (`error` then holds the system's code).
  static std::unique_ptr<SharedMemory> OpenExisting(const std::string& name, size_t size,
                                                    uint32_t* error = nullptr);
  // Creates the block (or opens it when it exists), zero-filled when new: the outside program's
  // side, used by tests.
  static std::unique_ptr<SharedMemory> Create(const std::string& name, size_t size,
                                              uint32_t* error = nullptr);

  // The block read as zero-terminated UTF-16 text; without a zero it ends with the block.
  virtual std::u16string ReadText() = 0;
  // Writes `text` and a terminating zero. False when both do not fit (nothing is written then).
  virtual bool WriteText(std::u16string_view text) = 0;
  virtual size_t size() const = 0;
};

}  // namespace os
