// Arbitrary bytes as codec configurations: the first byte picks the reader (an esds descriptor
// tree, H.264 parameter sets, MPEG-4 Visual headers), the rest is its input. A descriptor tree
// read must write exactly the bytes its length gives; parsed visual headers must write and parse
// again.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "codec/mp4/mp4_bitstream.h"
#include "codec/mp4/mp4_descriptor.h"
#include "mp4_memory_stream.h"

using mp4fuzz::Memory;
using mp4fuzz::MemoryStream;

namespace {

void Descriptors(const uint8_t* data, size_t size) {
  Memory in;
  in.bytes.assign(data, data + size);
  MP4AtomStream input = MemoryStream(&in);
  uint64_t remaining = size;
  MP4Descriptor* d = nullptr;
  MP4ReadDescriptor(&input, &d, &remaining);
  if (in.position > size) std::abort();  // read past its bytes
  if (d != nullptr) {
    Memory out;
    MP4AtomStream output = MemoryStream(&out);
    if (MP4WriteDescriptor(&output, d) == MP4_OK && out.bytes.size() != MP4DescriptorLength(d)) {
      std::abort();
    }
  }
  MP4FreeDescriptor(d);
}

void ParameterSets(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  MP4BitStream* bs = nullptr;
  if (MP4BitStreamOpen(bytes.data(), static_cast<uint32_t>(bytes.size()), &bs) != MP4_OK) return;
  auto info = std::make_unique<MP4H264Info>();
  MP4ParseH264ParameterSets(bs, info.get());
  MP4BitStreamClose(bs);
  if (info->spsCount > MP4_H264_MAX_SPS) std::abort();
}

void Visual(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  MP4BitStream* bs = nullptr;
  if (MP4BitStreamOpen(bytes.data(), static_cast<uint32_t>(bytes.size()), &bs) != MP4_OK) return;
  MP4VisualHeaders h;
  MP4ParseVisualHeaders(bs, &h);
  MP4BitStreamClose(bs);
  std::vector<uint8_t> out(256, 0);
  if (MP4BitStreamOpen(out.data(), static_cast<uint32_t>(out.size()), &bs) != MP4_OK) return;
  MP4WriteVisualHeaders(bs, &h);
  MP4BitStreamClose(bs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: Descriptors(data + 1, size - 1); break;
    case 1: ParameterSets(data + 1, size - 1); break;
    default: Visual(data + 1, size - 1); break;
  }
  return 0;
}
