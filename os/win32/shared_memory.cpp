/*
 * Keeps one zero-terminated UTF-16 text in a named file mapping. Create and OpenExisting each
 * obtain a mapping handle and pass it to MapView, which maps a view and gives both to the object
 * that reads and writes the text.
 */
#include "os/shared_memory.h"

#include "os/win32/win32.h"

#include <cstring>

namespace os {
namespace {

class Win32SharedMemory : public SharedMemory {
 public:
  Win32SharedMemory(HANDLE mapping, void* view, size_t size)
      : mapping_(mapping), view_(static_cast<char16_t*>(view)), size_(size) {}
  ~Win32SharedMemory() override { UnmapViewOfFile(view_); }

  std::u16string ReadText() override {
    const size_t units = size_ / 2;
    // The bound ends the scan at the last whole unit when there is no terminator.
    size_t n = 0;
    while (n < units && view_[n] != 0) ++n;
    return std::u16string(view_, n);
  }

  bool WriteText(std::u16string_view text) override {
    // One unit is kept for the terminator: 16 bytes hold 8 units, so 7 of text fit; 8 are refused
    // and the old text stays.
    if (text.size() + 1 > size_ / 2) return false;
    std::memcpy(view_, text.data(), text.size() * sizeof(char16_t));
    view_[text.size()] = 0;
    return true;
  }

  size_t size() const override { return size_; }

 private:
  win32::Handle mapping_;
  char16_t* view_;
  size_t size_;
};

// Takes over the mapping handle: closed here on failure, otherwise passed to the object.
std::unique_ptr<SharedMemory> MapView(HANDLE mapping, size_t size, uint32_t* error) {
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
  if (!view) {
    if (error) *error = GetLastError();
    CloseHandle(mapping);
    return nullptr;
  }
  if (error) *error = 0;
  return std::make_unique<Win32SharedMemory>(mapping, view, size);
}

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::OpenExisting(const std::string& name, size_t size,
                                                         uint32_t* error) {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, win32::Wide(name).c_str());
  if (!mapping) {
    if (error) *error = GetLastError();
    return nullptr;
  }
  return MapView(mapping, size, error);
}

std::unique_ptr<SharedMemory> SharedMemory::Create(const std::string& name, size_t size,
                                                   uint32_t* error) {
  // Backed by the paging file, not a file on disk. If the name already exists, Windows returns
  // that mapping, which counts as success here.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(size), win32::Wide(name).c_str());
  if (!mapping) {
    if (error) *error = GetLastError();
    return nullptr;
  }
  return MapView(mapping, size, error);
}

}  // namespace os
