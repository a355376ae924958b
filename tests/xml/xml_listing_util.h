// Listing texts from the writers, and the readers driven over a text cut into blocks, with fresh
// storage after every result 6, as a client does.
#pragma once

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "tests/xml/xml_events.h"
#include "xml/xml_api.h"

namespace xmllisting {

// Turns items into listing text with the XML writers and turns listing text back into printable
// entries with the XML readers. The write helpers collect header, entries and end from one scratch
// buffer, and ReadListing feeds a text block by block to a parse function, offering new storage
// whenever the room runs out. Describe and Joined reduce the entries to one string, so that
// readings with different block sizes can be compared directly. ReadFolder and ReadVlist only bind
// ReadListing to the matching types and functions.
inline std::string Joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + "|";
  return out;
}

// The item keeps the caller's name pointer, so the name must outlive the item. Fields not set here
// are zero, which means no creation time and not a folder.
inline tXML_FOLDER_ITEM FileItem(const char* name, UINT32 size, bool read_only = false) {
  tXML_FOLDER_ITEM item{};
  item.p_name = name;
  item.size = size;
  item.read_only = read_only ? TRUE : FALSE;
  return item;
}

inline tXML_FOLDER_ITEM FolderItem(const char* name) {
  tXML_FOLDER_ITEM item{};
  item.p_name = name;
  item.is_folder = TRUE;
  return item;
}

inline tXML_FOLDER_ITEM Created(tXML_FOLDER_ITEM item, UINT16 year, UINT8 month, UINT8 day, UINT8 hour, UINT8 minute,
                                UINT8 second) {
  item.has_ctime = TRUE;
  item.year = year;
  item.month = month;
  item.day = day;
  item.hour = hour;
  item.minute = minute;
  item.second = second;
  return item;
}

inline std::string WriteFolderListing(const std::vector<tXML_FOLDER_ITEM>& items, BOOLEAN is_root) {
  std::vector<char> buf(0xFFFF);
  std::string out;
  // The length is both room and result, so it must be set to the full buffer size again before
  // each writer call. Otherwise the next call would see only the length of the previous piece as
  // its room.
  UINT16 len = static_cast<UINT16>(buf.size());
  XML_FolderListHeader(buf.data(), &len, is_root);
  out.append(buf.data(), len);
  for (const auto& item : items) {
    len = static_cast<UINT16>(buf.size());
    XML_FolderListEntry(buf.data(), &len, &item);
    out.append(buf.data(), len);
  }
  len = static_cast<UINT16>(buf.size());
  XML_FolderListEnd(buf.data(), &len);
  out.append(buf.data(), len);
  return out;
}

inline std::string WriteVlist(const std::vector<std::pair<std::string, std::string>>& cards) {
  std::vector<char> buf(0xFFFF);
  std::string out;
  UINT16 len = static_cast<UINT16>(buf.size());
  XML_VlistHeader(buf.data(), &len);
  out.append(buf.data(), len);
  for (const auto& c : cards) {
    len = static_cast<UINT16>(buf.size());
    XML_VlistEntry(buf.data(), &len, c.first.c_str(), c.second.c_str());
    out.append(buf.data(), len);
  }
  len = static_cast<UINT16>(buf.size());
  XML_VlistEnd(buf.data(), &len);
  out.append(buf.data(), len);
  return out;
}

// 700 entries: every tenth a folder, the files with an escaped name, every third read-only.
inline std::vector<tXML_FOLDER_ITEM> Items700() {
  // The items point into these strings, which therefore outlive the call. A later call refills the
  // vector, and items from an earlier call must not be used after that.
  static std::vector<std::string> names;
  std::vector<tXML_FOLDER_ITEM> items;
  names.clear();
  names.reserve(700);
  for (int i = 0; i < 700; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), i % 10 == 0 ? "dir %03d" : "file&%03d.txt", i);
    names.push_back(name);
  }
  // The pointers are taken in a second loop, when no more strings are added, so that no growth of
  // the vector can move a name already pointed to.
  for (int i = 0; i < 700; ++i) {
    tXML_FOLDER_ITEM item{};
    item.p_name = names[i].c_str();
    item.is_folder = i % 10 == 0;
    item.size = static_cast<UINT32>(i * 1000);
    item.read_only = i % 3 == 0;
    items.push_back(item);
  }
  return items;
}

struct Read {
  std::vector<std::string> entries;
  // This value remains if the text yields no block and the parser is never called on one.
  UINT8 result = 0xFF;
  int no_room = 0;  // results 6 met
};

inline std::string Describe(const tXML_FOLDER_ENTRY& e) {
  // The name is taken by its length and not up to a NUL, so a wrong name_len shows in the
  // comparison.
  const std::string name = e.p_name == nullptr ? "" : std::string(reinterpret_cast<const char*>(e.p_name), e.name_len);
  if (e.kind == XML_FOLDER_KIND_FOLDER) return "D " + name;
  return "F " + name + " " + std::to_string(e.size) + " " + std::to_string(e.user_perm);
}

inline std::string Describe(const tXML_VLIST_ENTRY& e) {
  auto text = [](const UINT8* p, UINT16 n) { return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), n); };
  return text(e.p_handle, e.handle_len) + " " + text(e.p_name, e.name_len);
}

template <typename State, typename Entry, typename Init, typename Parse>
Read ReadListing(const std::string& text, size_t size, unsigned seed, UINT16 storage_size, UINT16 capacity, Init init,
                 Parse parse) {
  State st;
  // At least one element is allocated so that data() is a usable pointer, while the reader is
  // still told the real capacity, even if it is 0.
  std::vector<Entry> entries(capacity > 0 ? capacity : 1);
  init(&st, entries.data(), capacity);
  // Entries may point into the storage of any earlier call, so each one is kept until the entries
  // are described. A list does not move its elements when it grows.
  std::list<std::vector<UINT8>> storages;
  std::list<std::vector<UINT8>> blocks;
  Read out;
  UINT16 count = 0;
  for (const std::string& chunk : xmltest::Chunks(text, size, seed)) {
    blocks.emplace_back(chunk.begin(), chunk.end());
    std::vector<UINT8>& block = blocks.back();
    // The bound ends the test run if a reader keeps answering NO_ROOM, for example when one value
    // is longer than the whole storage.
    for (int guard = 0; guard < 100000; ++guard) {
      storages.emplace_back(storage_size);
      UINT16 left = storage_size;
      out.result = parse(&st, block.data(), static_cast<UINT16>(block.size()), storages.back().data(), &left, &count);
      if (out.result != XML_OBJ_ST_NO_ROOM) break;
      ++out.no_room;
    }
    if (out.result == XML_OBJ_ST_FULL || out.result == XML_OBJ_ST_BAD) break;
  }
  // The entries are turned into strings before the release call and before the storages go out of
  // scope.
  for (UINT16 i = 0; i < count; ++i) out.entries.push_back(Describe(entries[i]));
  UINT16 ignored = 0;
  parse(&st, nullptr, 0, nullptr, nullptr, &ignored);
  return out;
}

inline Read ReadFolder(const std::string& text, size_t size, unsigned seed = 1, UINT16 storage_size = 4096,
                       UINT16 capacity = 1000) {
  return ReadListing<tXML_FOLDER_STATE, tXML_FOLDER_ENTRY>(text, size, seed, storage_size, capacity, XML_FolderInit,
                                                           XML_FolderParse);
}

inline Read ReadVlist(const std::string& text, size_t size, unsigned seed = 1, UINT16 storage_size = 4096,
                      UINT16 capacity = 1000) {
  return ReadListing<tXML_VLIST_STATE, tXML_VLIST_ENTRY>(text, size, seed, storage_size, capacity, XML_VlistInit,
                                                         XML_VlistParse);
}

}  // namespace xmllisting
