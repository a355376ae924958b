// Drives the XML parser core over a text cut into blocks, and records its events as an object
// parser would keep them: events of a statement stand once XML_RESUME_MARK confirms it, and
// XML_PARTIAL voids those since the last mark. The result is one line per event:
//   "<name" start tag, "@name=value" attribute, ">" end of a start tag, "</name" end of an element
//   (also after "/>"), "#text" character data (consecutive pieces joined, blanks removed).
#pragma once

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "xml/xml_api.h"

namespace xmltest {

inline std::string Text(const UINT8* p, UINT16 n) { return p == nullptr ? "" : std::string(reinterpret_cast<const char*>(p), n); }

inline std::string QName(const tXML_EVT_RECORD* r) {
  std::string name = Text(r->p_name, r->name_len);
  return r->prefix_len > 0 ? Text(r->p_prefix, r->prefix_len) + ":" + name : name;
}

inline std::string NoBlanks(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Appends an event line, joining character data pieces.
inline void AddEvent(std::vector<std::string>* p_out, const std::string& line) {
  if (line[0] == '#' && !p_out->empty() && p_out->back()[0] == '#') {
    p_out->back() += line.substr(1);
  } else if (line != "#") {
    p_out->push_back(line);
  }
}

struct Recorder {
  std::vector<std::string> kept;
  std::vector<std::string> pending;
  std::vector<std::string> open;  // names of the open elements, to close "/>" by name
  std::vector<std::string> raw;   // every event as it came, for rows that look at the order
  // Answer 0 to the n-th event of this kind (counting from 1), once.
  UINT8 stop_event = 0;
  int stop_at = 0;
  int seen = 0;

  void Commit() {
    for (auto& e : pending) AddEvent(&kept, e);
    pending.clear();
  }
};

inline UINT8 RecordEvent(UINT8 event, tXML_EVT_RECORD* r, void* p_usr) {
  auto* rec = static_cast<Recorder*>(p_usr);
  switch (event) {
    case XML_TAG:
      rec->raw.push_back("TAG " + QName(r));
      rec->pending.push_back("<" + QName(r));
      break;
    case XML_ATTRIBUTE:
      rec->raw.push_back("ATTR " + QName(r) + "=" + Text(r->p_value, r->value_len));
      rec->pending.push_back("@" + QName(r) + "=" + Text(r->p_value, r->value_len));
      break;
    case XML_TAG_END:
      rec->raw.push_back((r->flag & 0xFF) == 1 ? "TAG_END /" : "TAG_END");
      rec->pending.push_back(">");
      if ((r->flag & 0xFF) == 1) {
        // The name is the last start tag of the pending statement.
        for (auto it = rec->pending.rbegin(); it != rec->pending.rend(); ++it) {
          if ((*it)[0] == '<') {
            rec->pending.push_back("</" + it->substr(1));
            break;
          }
        }
      }
      break;
    case XML_ETAG:
      rec->raw.push_back("ETAG " + QName(r));
      rec->pending.push_back("</" + QName(r));
      break;
    case XML_CHARDATA:
      rec->raw.push_back("CHARDATA " + Text(r->p_value, r->value_len));
      rec->pending.push_back("#" + NoBlanks(Text(r->p_value, r->value_len)));
      break;
    case XML_PARTIAL:
      rec->raw.push_back("PARTIAL " + std::to_string(r->flag));
      rec->pending.clear();
      break;
    case XML_COPY:
      rec->raw.push_back("COPY");
      break;
    case XML_RESUME_MARK:
    case XML_END_QUERY:
      rec->Commit();
      break;
    default:
      break;
  }
  if (event == rec->stop_event && ++rec->seen == rec->stop_at) return XML_CB_STOP;
  return XML_CB_GO_ON;
}

// A parser with its own partial buffer.
struct Parser {
  tXML_PARSER_STATE st;
  UINT8 partial[XML_PARTIAL_CAP];
  Recorder rec;

  Parser() {
    XML_MulInit(&st, RecordEvent, &rec);
    st.p_partial = partial;
    st.partial_cap = XML_PARTIAL_CAP;
  }
  // Parses one block from a copy of its own, exactly sized, so that a read past it shows.
  UINT16 Feed(const std::string& block) {
    std::vector<UINT8> copy(block.begin(), block.end());
    if (copy.empty()) copy.reserve(1);
    tXML_INPUT in{0, copy.data(), copy.data() + copy.size()};
    return XML_MulParse(&st, &in);
  }
};

// Block sizes: a fixed size, or (size 0) random sizes 1..600 from a fixed seed.
inline std::vector<std::string> Chunks(const std::string& text, size_t size, unsigned seed = 1) {
  std::vector<std::string> out;
  std::mt19937 rng(seed);
  for (size_t at = 0; at < text.size();) {
    const size_t n = size != 0 ? size : 1 + rng() % 600;
    out.push_back(text.substr(at, n));
    at += n;
  }
  return out;
}

inline std::vector<std::string> EventsOf(const std::string& text, size_t size, unsigned seed = 1) {
  Parser p;
  for (const std::string& c : Chunks(text, size, seed)) p.Feed(c);
  p.rec.Commit();
  return p.rec.kept;
}

}  // namespace xmltest
