// The stack node roles' files on the local disk: descriptors start at 0, a file opened for writing
// goes to a temporary that takes its name at close, or is dropped. Below, the printing and imaging
// libraries' call-backs on them (a file opened with the library's create flag is written; a seek
// with its discard origin drops it), which run in the BTU task and answer through the GOEP call-ins
// with 0 (done), 1 (failed) or 4 (end of the file).
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "stack/goep/goep_api.h"

namespace diskfs {

namespace fs = std::filesystem;

constexpr UINT16 kOk = 0;
constexpr UINT16 kFail = 1;
constexpr UINT16 kEof = 4;
constexpr int kNoFd = -1;

struct OpenFile {
  std::FILE* f = nullptr;
  std::string path;
  std::string temp;
  bool dropped = false;
};
inline std::map<int, OpenFile> g_files;
inline int g_next_fd = 0;

inline OpenFile* Find(int fd) {
  auto it = g_files.find(fd);
  return it != g_files.end() ? &it->second : nullptr;
}

// Opens `p_name` for reading, or with `p_temp_prefix` for writing into the temporary of that prefix
// beside it. The descriptor (kNoFd when it failed) and, for reading, the file's size.
inline int Open(const char* p_name, const char* p_temp_prefix, UINT32* p_size) {
  OpenFile of;
  of.path = p_name != nullptr ? p_name : "";
  *p_size = 0;
  std::error_code ec;
  if (p_temp_prefix != nullptr) {
    const fs::path p(of.path);
    of.temp = (p.parent_path() / (std::string(p_temp_prefix) + p.filename().string())).string();
    of.f = std::fopen(of.temp.c_str(), "wb");
  } else if (fs::is_regular_file(of.path, ec)) {
    of.f = std::fopen(of.path.c_str(), "rb");
    *p_size = static_cast<UINT32>(fs::file_size(of.path, ec));
  }
  if (of.f == nullptr) return kNoFd;
  const int fd = g_next_fd++;
  g_files[fd] = of;
  return fd;
}

// Closes `fd`: a written file takes its name when `keep`, or is dropped. False for an unknown fd.
inline bool Close(int fd, bool keep) {
  auto it = g_files.find(fd);
  if (it == g_files.end()) return false;
  std::fclose(it->second.f);
  std::error_code ec;
  if (!it->second.temp.empty()) {
    if (keep) fs::rename(it->second.temp, it->second.path, ec);
    else fs::remove(it->second.temp, ec);
  }
  g_files.erase(it);
  return true;
}

// Reads up to `count` bytes into p_buf (*p_got of them): kOk, kEof when fewer came, kFail for an unknown fd.
inline UINT16 Read(int fd, UINT8* p_buf, UINT16 count, UINT16* p_got) {
  OpenFile* p_of = Find(fd);
  const size_t got = p_of != nullptr ? std::fread(p_buf, 1, count, p_of->f) : 0;
  *p_got = static_cast<UINT16>(got);
  return p_of == nullptr ? kFail : got < count ? kEof : kOk;
}

inline bool Write(int fd, const UINT8* p_buf, UINT16 count) {
  OpenFile* p_of = Find(fd);
  return p_of != nullptr && std::fwrite(p_buf, 1, count, p_of->f) == count;
}

// ----- The GOEP call-backs ---------------------------------------------------------------------------
template <UINT16 kCreateFlag>
void FsOpen(const char* p_name, UINT16 flags, UINT32, UINT16 evt, UINT8) {
  UINT32 size = 0;
  const int fd = Open(p_name, flags == kCreateFlag ? GOEP_TEMP_PREFIX : nullptr, &size);
  GOEP_OpenRsp(static_cast<UINT32>(fd), fd != kNoFd ? kOk : kFail, size, evt);
}

inline void FsClose(int fd, UINT8) {
  const OpenFile* p_of = Find(fd);
  if (p_of != nullptr) Close(fd, !p_of->dropped);
}

inline void FsRead(int fd, UINT8* p_buf, UINT16 count, UINT16 evt, UINT8) {
  UINT16 got = 0;
  const UINT16 st = Read(fd, p_buf, count, &got);
  GOEP_ReadRsp(static_cast<UINT32>(fd), st, got, evt);
}

inline void FsWrite(int fd, const UINT8* p_buf, UINT16 count, UINT16 evt, UINT8) {
  GOEP_WriteRsp(static_cast<UINT32>(fd), Write(fd, p_buf, count) ? kOk : kFail, evt);
}

// A seek with the library's discard origin drops what was written; any other goes to `offset`.
template <UINT8 kDiscardOrigin>
void FsSeek(int fd, INT32 offset, UINT8 origin, UINT8) {
  auto it = g_files.find(fd);
  if (it == g_files.end()) return;
  if (origin == kDiscardOrigin) it->second.dropped = true;
  else std::fseek(it->second.f, offset, SEEK_SET);
}

}  // namespace diskfs
