// In-process stand-in for named file mappings: a table of named buffers. A block lives as long as
// someone holds it open, as a mapping does.
#include "os/shared_memory.h"
#include "os/sync.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace os {
namespace {

// Keeps a process-wide table from names to blocks of UTF-16 units and hands out views that read
// and write text in them. Create and OpenExisting look a name up under the table lock, and each
// view they return shares ownership of its block. The table holds weak pointers, so a block goes
// when its last view does. Views of one block share its mutex, which keeps a read from seeing half
// of a write.
struct Block {
  os::Mutex mu;
  std::vector<char16_t> units;
};

os::Mutex g_table_mu;
std::map<std::string, std::weak_ptr<Block>>& Table() {
  static std::map<std::string, std::weak_ptr<Block>> table;
  return table;
}

class NativeSharedMemory : public SharedMemory {
 public:
  NativeSharedMemory(std::shared_ptr<Block> block, size_t size)
      : block_(std::move(block)), size_(size) {}

  std::u16string ReadText() override {
    std::lock_guard<os::Mutex> g(block_->mu);
    const size_t units = Units();
    size_t n = 0;
    while (n < units && block_->units[n] != 0) ++n;
    // Text that fills the view with no terminator is returned whole, since the scan stops at the
    // view's end.
    return std::u16string(block_->units.data(), n);
  }

  bool WriteText(std::u16string_view text) override {
    std::lock_guard<os::Mutex> g(block_->mu);
    // The terminator needs a unit too: a 10-byte view has 5 units and takes at most 4. Text that
    // is too long leaves the old content untouched.
    if (text.size() + 1 > Units()) return false;
    std::copy(text.begin(), text.end(), block_->units.begin());
    block_->units[text.size()] = 0;
    return true;
  }

  size_t size() const override { return size_; }

 private:
  // An odd last byte is dropped, so a 5-byte view gives 2 units.
  size_t Units() const { return std::min(size_ / 2, block_->units.size()); }

  std::shared_ptr<Block> block_;
  size_t size_;
};

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::OpenExisting(const std::string& name, size_t size,
                                                         uint32_t* error) {
  std::lock_guard<os::Mutex> g(g_table_mu);
  auto it = Table().find(name);
  std::shared_ptr<Block> block = it == Table().end() ? nullptr : it->second.lock();
  if (!block) {
    if (error) *error = ENOENT;
    return nullptr;
  }
  if (size > block->units.size() * 2) {
    if (error) *error = EINVAL;
    return nullptr;
  }
  if (error) *error = 0;
  return std::make_unique<NativeSharedMemory>(std::move(block), size);
}

std::unique_ptr<SharedMemory> SharedMemory::Create(const std::string& name, size_t size,
                                                   uint32_t* error) {
  std::lock_guard<os::Mutex> g(g_table_mu);
  std::shared_ptr<Block> block = Table()[name].lock();
  if (!block) {
    block = std::make_shared<Block>();
    // Rounds up to whole units: 5 bytes become 3 units, so a later request for 6 bytes fits and
    // one for 7 gets EINVAL. A live block under the name is reused with its text and never
    // resized.
    block->units.assign((size + 1) / 2, 0);
    Table()[name] = block;
  } else if (size > block->units.size() * 2) {
    if (error) *error = EINVAL;
    return nullptr;
  }
  if (error) *error = 0;
  return std::make_unique<NativeSharedMemory>(std::move(block), size);
}

}  // namespace os
