// The stack-level OBEX libraries' file call-outs for the stack node's roles, on the local disk:
// descriptors start at 0, a written file goes to a temporary that takes its name at close, and
// unlink of a path whose written file is still open drops what was written. They run in the BTU
// task and answer through the GOEP call-in messages.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "stack/goep/ftp_api.h"
#include "gki/gki.h"
#include "stack/goep/goep_api.h"

namespace goeplib {

namespace fs = std::filesystem;

// A null path becomes an empty string. Except on Windows, backslashes turn into slashes, so
// "dir\a.txt" opens "dir/a.txt".
inline std::string Native(const char* p_path) {
  std::string s = p_path != nullptr ? p_path : "";
#ifndef _WIN32
  std::replace(s.begin(), s.end(), '\\', '/');
#endif
  return s;
}

// The path is the final name, even while the data still goes to the temporary. Copies share the
// same FILE pointer, and the entry in g_files is the one that FsClose closes.
struct OpenFile {
  std::FILE* f = nullptr;
  std::string path;
  std::string temp;  // non-empty for a written file
  bool dropped = false;
};
inline std::map<int, OpenFile> g_files;
// Numbers are not reused after a close, so a late call with an old descriptor finds no entry and
// cannot reach a newer file.
inline int g_next_fd = 0;

// A snapshot of one folder, with the index of the entry to hand out next; changes on disk during
// the listing do not alter it.
struct Listing {
  std::vector<tFTP_DIRENTRY> entries;
  size_t next = 0;
};
inline std::map<UINT32, Listing> g_listings;
// Starts at 1, so the refdata of a zeroed entry names no listing.
inline UINT32 g_next_listing = 1;

inline bool IsTemp(const std::string& name) { return name.rfind(GOEP_TEMP_PREFIX, 0) == 0; }

// Only a flag value exactly equal to FTP_FS_O_CREATE opens for writing; other values open for
// reading. Success and failure are both answered through GOEP_OpenRsp, and the size stays 0 unless
// a file was opened for reading.
inline void FsOpen(const char* p_path, UINT16 oflags, UINT32, UINT16 evt, UINT8) {
  const std::string path = Native(p_path);
  OpenFile of;
  of.path = path;
  UINT16 status = FTP_FS_OK;
  UINT32 size = 0;
  if (oflags == FTP_FS_O_CREATE) {
    const fs::path p(path);
    // The temporary sits in the target's own folder, so the rename at close stays within one file
    // system.
    of.temp = (p.parent_path() / (std::string(GOEP_TEMP_PREFIX) + p.filename().string())).string();
    of.f = std::fopen(of.temp.c_str(), "wb");
  } else {
    std::error_code ec;
    // Directories are ruled out first because some platforms let fopen open one for reading.
    if (!fs::is_directory(path, ec)) of.f = std::fopen(path.c_str(), "rb");
    if (of.f != nullptr) size = static_cast<UINT32>(fs::file_size(path, ec));
  }
  if (of.f == nullptr) status = FTP_FS_FAIL;
  // A failed open uses up no number and adds no entry, so the entries stored here have an open
  // file.
  const int fd = of.f != nullptr ? g_next_fd++ : FTP_FS_NO_FD;
  if (of.f != nullptr) g_files[fd] = of;
  GOEP_OpenRsp(static_cast<UINT32>(fd), status, size, evt);
}

inline void FsClose(int fd, UINT8) {
  auto it = g_files.find(fd);
  if (it == g_files.end()) return;
  OpenFile& of = it->second;
  // The close flushes buffered data and has to come before the rename or removal, which some
  // platforms refuse for an open file.
  std::fclose(of.f);
  std::error_code ec;
  if (!of.temp.empty()) {
    if (of.dropped) fs::remove(of.temp, ec);
    else fs::rename(of.temp, of.path, ec);
  }
  g_files.erase(it);
}

inline void FsRead(int fd, UINT8* p_buf, UINT16 count, UINT16 evt, UINT8) {
  auto it = g_files.find(fd);
  if (it == g_files.end()) {
    GOEP_ReadRsp(static_cast<UINT32>(fd), FTP_FS_FAIL, 0, evt);
    return;
  }
  const size_t got = std::fread(p_buf, 1, count, it->second.f);
  // A short read reports the end together with its last bytes. With 10 bytes and a count of 4 the
  // answers are 4, 4, then 2 with FTP_FS_EOF; with 8 bytes the third answer is FTP_FS_EOF with 0.
  GOEP_ReadRsp(static_cast<UINT32>(fd), got < count ? FTP_FS_EOF : FTP_FS_OK, static_cast<UINT16>(got), evt);
}

inline void FsWrite(int fd, const UINT8* p_buf, UINT16 count, UINT16 evt, UINT8) {
  auto it = g_files.find(fd);
  // A zero count succeeds on an open file without touching the buffer; a partial write counts as a
  // failure.
  const bool ok = it != g_files.end() && (count == 0 || std::fwrite(p_buf, 1, count, it->second.f) == count);
  GOEP_WriteRsp(static_cast<UINT32>(fd), ok ? FTP_FS_OK : FTP_FS_FAIL, evt);
}

// The folder as a real folder reads: "." and ".." first, then the names; temporaries never show.
inline void FsDirEntry(const char* p_path, BOOLEAN first, tFTP_DIRENTRY* p_entry, UINT16 evt, UINT8) {
  // The first call takes the snapshot and stores its key in refdata; later calls must bring that
  // refdata back to continue.
  if (first) {
    Listing l;
    std::error_code ec;
    // Added by hand because directory_iterator leaves these two out.
    for (const char* dot : {".", ".."}) {
      tFTP_DIRENTRY e = {};
      std::snprintf(e.name, sizeof e.name, "%s", dot);
      e.mode = FTP_FS_A_DIR;
      l.entries.push_back(e);
    }
    std::vector<fs::directory_entry> found;
    // With the error code, a folder that cannot be opened gives an empty range, not an exception,
    // and the listing holds just the two dot entries.
    for (const auto& d : fs::directory_iterator(Native(p_path), ec)) found.push_back(d);
    // The iteration order is unspecified, so sorting keeps the listing the same from run to run.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const auto& d : found) {
      const std::string name = d.path().filename().string();
      if (IsTemp(name)) continue;
      tFTP_DIRENTRY e = {};
      std::snprintf(e.name, sizeof e.name, "%s", name.c_str());
      if (d.is_directory(ec)) e.mode = FTP_FS_A_DIR;
      else e.filesize = static_cast<UINT32>(d.file_size(ec));
      l.entries.push_back(e);
    }
    p_entry->refdata = g_next_listing++;
    g_listings[p_entry->refdata] = l;
  }
  auto it = g_listings.find(p_entry->refdata);
  // A finished listing is erased, and asking again with its key still answers FTP_FS_EODIR. A
  // folder with one visible file gives three entries and then the end.
  if (it == g_listings.end() || it->second.next >= it->second.entries.size()) {
    if (it != g_listings.end()) g_listings.erase(it);
    GOEP_DirentryRsp(FTP_FS_EODIR, evt);
    return;
  }
  // Copying the stored entry overwrites refdata with its zero, so the key is saved and put back;
  // without it the next call would not find the listing.
  const UINT32 ref = p_entry->refdata;
  *p_entry = it->second.entries[it->second.next++];
  p_entry->refdata = ref;
  GOEP_DirentryRsp(FTP_FS_OK, evt);
}

// The directory flag is written only when the path exists, and the requested access mode is not
// looked at.
inline UINT16 FsAccess(const char* p_path, UINT16, BOOLEAN* p_is_dir, UINT8) {
  std::error_code ec;
  const std::string path = Native(p_path);
  if (!fs::exists(path, ec)) return FTP_FS_FAIL;
  *p_is_dir = fs::is_directory(path, ec) ? TRUE : FALSE;
  return FTP_FS_OK;
}

inline UINT16 FsUnlink(const char* p_path, UINT8) {
  const std::string path = Native(p_path);
  // Files open for reading have no temp and do not match. Both paths went through Native, so plain
  // comparison works, and a file already at the final path stays.
  for (auto& [fd, of] : g_files) {
    if (!of.temp.empty() && of.path == path) {
      of.dropped = true;  // what was written goes with the close
      return FTP_FS_OK;
    }
  }
  std::error_code ec;
  return fs::remove(path, ec) ? FTP_FS_OK : FTP_FS_FAIL;
}

inline UINT16 FsRmdir(const char* p_path, UINT8) {
  std::error_code ec;
  const std::string path = Native(p_path);
  // Checked before the removal so that a folder with contents gets its own status and not the
  // general failure.
  if (!fs::is_empty(path, ec)) return FTP_FS_ENOTEMPTY;
  return fs::remove(path, ec) ? FTP_FS_OK : FTP_FS_FAIL;
}

inline UINT16 FsMkdir(const char* p_path, UINT8) {
  std::error_code ec;
  // Creates one level only, and an existing folder gives FTP_FS_FAIL because nothing was created.
  return fs::create_directory(Native(p_path), ec) ? FTP_FS_OK : FTP_FS_FAIL;
}

// ----- Role helpers ---------------------------------------------------------------------------------------
// A message of `event` (zeroed) for GOEP_SendMsg.
template <typename T>
T* NewMsg(UINT16 event) {
  auto* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  // Clearing the buffer lets callers fill in just the fields they need; pointers they skip are
  // null.
  std::memset(p, 0, sizeof(T));
  p->hdr.event = event;
  return p;
}

inline std::string Join(const std::string& a, const std::string& item) { return a + (a.empty() ? "" : ",") + item; }

// A deque, because adding at its end does not move the strings already there, so pointers from
// Keep stay valid; a growing vector would move them.
inline std::deque<std::string> g_strings;  // what the posted messages point at, until the role ends
inline const char* Keep(const std::string& s) {
  g_strings.push_back(s);
  return g_strings.back().c_str();
}

// Empty fields are kept: "a::b" gives "a", "" and "b". An empty input gives one empty field, so
// callers can read the first element unchecked.
inline std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

}  // namespace goeplib
