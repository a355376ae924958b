// The phone book store over files of the test-file tree.
//
// Traces name objects and counts only: card contents, numbers and search values stay out of them.
#include "app/profiles/btapp_pbs_co.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/profiles/btui_pbs_text.h"
#include "bta/sys/bta_sys.h"
#include "bta/obex/bta_op_api.h"
#include "os/fs.h"

namespace {

const char kBegin[] = "BEGIN:VCARD\r\n";
const char kEnd[] = "END:VCARD\r\n";
constexpr UINT64 kMandatory21 = 0x84;  // N and TEL
constexpr UINT64 kMandatory30 = 0x86;  // FN, N and TEL
constexpr size_t kMaxN = 127;
constexpr int kUidRows = 20;
constexpr size_t kUidLen = 32;

struct Store {
  int fd = -1;
  tBTA_PBS_OPER oper = 0;
  tBTA_OP_FMT fmt = BTA_OP_VCARD21_FMT;
  UINT64 filter = 0;
  UINT64 selector = 0;
  UINT8 selector_op = 0;
  std::vector<UINT8> object;  // the whole file
  size_t next = 0;            // the next card's start in it
  UINT32 allowed = 0;         // cards still allowed
  std::vector<UINT8> card;    // the current card, rebuilt
  size_t card_pos = 0;
};
Store g_store;

struct Listing {
  std::string folder;
  UINT8 order = 0;
  UINT8 attr = 0;
  std::string search;
  UINT32 remaining = 0;
  UINT32 start_offset = 0;
  UINT32 listed = 0;
  bool last = false;
  std::vector<UINT32> index;  // the numbers already listed
  // Number order: the folder's files not yet listed, by number (the first name the folder gives for
  // a number), read once per batch so that a listing of n cards does not read the folder n times.
  std::map<UINT32, std::string> unlisted;
  // Name order: the readable cards with an N not yet listed, by N, number and place in the folder,
  // read once per batch. Each file's N is kept while its last write time stands, so a listing reads
  // each card once unless it changes.
  std::map<std::tuple<std::string, UINT32, size_t>, std::string> by_name;
  struct NameOf {
    int64_t written = 0;  // the file's last write time when read
    int64_t read_at = 0;  // when it was read: a write in that same second may not show in `written`
    bool has_n = false;
    std::string n;
  };
  std::unordered_map<std::string, NameOf> names;
  std::unordered_set<UINT32> listed_numbers;  // the numbers in `index`, for look-ups
  bool unlisted_read = false;
  UINT32 overflow = 0;        // passing cards past a full index, still to be counted
  bool overflow_counted = false;
};
Listing g_list;

struct Info {
  UINT8 new_missed_calls = 2;
  BOOLEAN allow_reset = FALSE;
  UINT8 primary[BTA_PBS_VERSION_LEN] = {};
  UINT8 secondary[BTA_PBS_VERSION_LEN] = {};
  UINT8 db_id[BTA_PBS_VERSION_LEN] = {};
};
Info g_info;

struct Props {
  std::vector<tBTA_OP_PROP> p = std::vector<tBTA_OP_PROP>(BTA_OP_MAX_PROPS);
  UINT8 n = 0;
};

void parse(Props* p_props, UINT8* p_text, size_t len) {
  std::fill(p_props->p.begin(), p_props->p.end(), tBTA_OP_PROP{});
  p_props->n = BTA_OP_MAX_PROPS;
  if (BTA_OpParseCard(p_props->p.data(), &p_props->n, p_text, static_cast<UINT32>(len)) != BTA_OP_OK) p_props->n = 0;
}

const tBTA_OP_PROP* find_prop(const Props& props, UINT16 name) {
  for (UINT8 i = 0; i < props.n; ++i)
    if (props.p[i].name == name) return &props.p[i];
  return nullptr;
}

bool passes_selector(const Props& props) {
  BTA_OpSetCardSelectorOperator(static_cast<UINT32>(g_store.selector), static_cast<UINT32>(g_store.selector >> 32),
                                g_store.selector_op);
  const bool ok = BTA_OpCheckCard(props.p.data(), props.n) == 0;
  BTA_OpSetCardSelectorOperator(0, 0, 0);
  return ok;
}

// Rebuilds the card text [p, p + len) into the current card; empty when the selector drops it.
void build_card(UINT8* p, size_t len, bool select) {
  g_store.card.clear();
  g_store.card_pos = 0;
  Props props;
  parse(&props, p, len);
  if (props.n == 0) return;
  if (select && !passes_selector(props)) return;
  const size_t cap = std::min<size_t>(len * 2 + 256, 0xFFFF);
  g_store.card.resize(cap);
  UINT16 out = static_cast<UINT16>(cap);
  BTA_OpSetCardPropFilterMask(static_cast<UINT32>(g_store.filter), static_cast<UINT32>(g_store.filter >> 32));
  const tBTA_OP_STATUS s = BTA_OpBuildCard(g_store.card.data(), &out, g_store.fmt, props.p.data(), props.n);
  BTA_OpSetCardPropFilterMask(0, 0);
  APPL_TRACE_DEBUG(" bps build status %d size %d", s, out);
  g_store.card.resize(s == BTA_OP_OK ? out : 0);
}

// The next card of the object from `g_store.next`: its text range; FALSE when none is left.
bool next_card(size_t* p_start, size_t* p_len) {
  UINT8* base = g_store.object.data();
  UINT8* end = base + g_store.object.size();
  const UINT8* p_after_begin = btui_pbs_find_field(base + g_store.next, end, kBegin);
  if (p_after_begin == nullptr) return false;
  const UINT8* p_begin = p_after_begin - (sizeof kBegin - 1);
  const UINT8* p_after_end = btui_pbs_find_field(p_after_begin, end, kEnd);
  if (p_after_end == nullptr) p_after_end = end;
  *p_start = static_cast<size_t>(p_begin - base);
  *p_len = static_cast<size_t>(p_after_end - p_begin);
  g_store.next = static_cast<size_t>(p_after_end - base);
  return true;
}

// Uses one card of the allowance for the next card; FALSE when none is left or allowed.
bool take_next_card() {
  if (g_store.allowed == 0) return false;
  size_t start = 0, len = 0;
  if (!next_card(&start, &len)) return false;
  --g_store.allowed;
  build_card(g_store.object.data() + start, len, true);
  return true;
}

UINT16 count_cards() {
  const UINT8* base = g_store.object.data();
  const UINT8* end = base + g_store.object.size();
  if (g_store.selector != 0) {
    UINT16 size = 0;
    BTA_OpSetCardSelectorOperator(static_cast<UINT32>(g_store.selector),
                                  static_cast<UINT32>(g_store.selector >> 32), g_store.selector_op);
    BTA_OpGetPbSize(base, end, &size);
    BTA_OpSetCardSelectorOperator(0, 0, 0);
    return size;
  }
  UINT16 n = 0;
  for (const UINT8* p = btui_pbs_find_field(base, end, kBegin); p != nullptr; p = btui_pbs_find_field(p, end, kBegin))
    if (n < 0xFFFF) ++n;
  return n;
}

void reset_object() {
  g_store.object.clear();
  g_store.object.shrink_to_fit();
  g_store.card.clear();
  g_store.card_pos = 0;
  g_store.next = 0;
  g_store.allowed = 0;
}

bool read_file(const std::string& path, std::vector<UINT8>* p_out) {
  std::FILE* f = os::OpenFile(path, "rb");
  if (f == nullptr) return false;
  p_out->clear();
  UINT8 buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) p_out->insert(p_out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

// ----- Listings --------------------------------------------------------------------------------------

// The card's N value (at most kMaxN bytes) and whether it passes the search and the selector.
bool examine(const std::string& file, std::string* p_n, bool* p_has_n) {
  std::vector<UINT8> text;
  p_n->clear();
  *p_has_n = false;
  if (!read_file(g_list.folder + "\\" + file, &text) || text.empty()) return false;
  Props props;
  parse(&props, text.data(), text.size());
  if (const tBTA_OP_PROP* p = find_prop(props, BTA_OP_N)) {
    *p_has_n = true;
    p_n->assign(reinterpret_cast<const char*>(p->p_data), std::min<size_t>(p->len, kMaxN));
  }
  if (!g_list.search.empty()) {
    if (g_list.attr == BTA_PBS_SEARCH_NAME) {
      if (!*p_has_n) return false;
      const UINT8* s = reinterpret_cast<const UINT8*>(p_n->data());
      if (btui_pbs_find_text(s, s + p_n->size(), g_list.search.c_str()) == nullptr) return false;
    } else if (g_list.attr == BTA_PBS_SEARCH_NUMBER) {
      const tBTA_OP_PROP* p_tel = find_prop(props, BTA_OP_TEL);
      if (p_tel == nullptr) return false;
      UINT8 n = 0;
      const std::string digits(btui_pbs_number_digits(reinterpret_cast<const char*>(p_tel->p_data), p_tel->len, &n));
      if (digits.find(g_list.search) == std::string::npos) return false;
    }
  }
  return passes_selector(props);
}

// The card's N as read now, or as read before if the file has not been written since.
const Listing::NameOf& name_of(const os::FileEntry& e) {
  Listing::NameOf& known = g_list.names[e.name];
  if (known.read_at != 0 && known.written == e.last_write_unix_s && known.written < known.read_at) return known;
  known = Listing::NameOf{};
  known.written = e.last_write_unix_s;
  known.read_at = os::UnixTimeNow();
  std::vector<UINT8> text;
  if (!read_file(g_list.folder + "\\" + e.name, &text) || text.empty()) return known;
  Props props;
  parse(&props, text.data(), text.size());
  if (const tBTA_OP_PROP* p = find_prop(props, BTA_OP_N)) {
    known.has_n = true;
    known.n.assign(reinterpret_cast<const char*>(p->p_data), std::min<size_t>(p->len, kMaxN));
  }
  return known;
}

// The folder's readable cards with an N whose number is not listed yet, in name order.
void read_by_name() {
  g_list.by_name.clear();
  std::unordered_map<std::string, Listing::NameOf> still;
  size_t place = 0;
  for (const os::FileEntry& e : os::ListFiles(g_list.folder, "*")) {
    UINT32 num = 0;
    if (!btui_pbs_parse_vcf_name(e.name.c_str(), nullptr, 0, &num) || g_list.listed_numbers.count(num) != 0) continue;
    const Listing::NameOf& known = name_of(e);
    still[e.name] = known;
    if (known.has_n) g_list.by_name.emplace(std::make_tuple(known.n, num, place++), e.name);
  }
  g_list.names.swap(still);  // files gone or listed are forgotten
  g_list.unlisted_read = true;
}

// The next card by name: the smallest N of the cards not yet listed (ties by number, then by the
// folder's order).
bool next_by_name(std::string* p_file) {
  if (g_list.index.size() >= BTAPP_PBS_MAX_LISTED) return false;
  if (!g_list.unlisted_read) read_by_name();
  while (!g_list.by_name.empty()) {
    const auto first = g_list.by_name.begin();
    const UINT32 num = std::get<1>(first->first);
    const std::string file = first->second;
    g_list.by_name.erase(first);
    if (!g_list.listed_numbers.insert(num).second) continue;  // another name of a number just listed
    g_list.index.push_back(num);
    *p_file = file;
    return true;
  }
  return false;
}

// The files "<n>.vcf" of the folder whose number is not listed yet.
void read_unlisted() {
  g_list.unlisted.clear();
  for (const os::FileEntry& e : os::ListFiles(g_list.folder, "*")) {
    UINT32 num = 0;
    if (btui_pbs_parse_vcf_name(e.name.c_str(), nullptr, 0, &num) && g_list.listed_numbers.count(num) == 0)
      g_list.unlisted.emplace(num, e.name);  // a later name of the same number is never listed
  }
  g_list.unlisted_read = true;
}

// The next card by number: the smallest number not yet listed.
bool next_by_number(std::string* p_file) {
  if (g_list.index.size() >= BTAPP_PBS_MAX_LISTED) {
    APPL_TRACE_WARNING("PBS: the list of listed cards is full (%d)", static_cast<int>(g_list.index.size()));
    return false;
  }
  if (!g_list.unlisted_read) read_unlisted();
  if (g_list.unlisted.empty()) return false;
  const auto first = g_list.unlisted.begin();
  g_list.index.push_back(first->first);
  g_list.listed_numbers.insert(first->first);
  *p_file = first->second;
  g_list.unlisted.erase(first);
  return true;
}

bool next_file(std::string* p_file) {
  if (g_list.order == BTA_PBS_ORDER_INDEX) return next_by_number(p_file);
  if (g_list.order == BTA_PBS_ORDER_ALPHA) return next_by_name(p_file);
  APPL_TRACE_ERROR("Bad sorting order!");
  return false;
}

// Cards past a full index that pass: they are counted, not listed.
UINT32 count_unlisted() {
  UINT32 n = 0;
  for (const os::FileEntry& e : os::ListFiles(g_list.folder, "*")) {
    UINT32 num = 0;
    std::string name;
    bool has_n = false;
    if (btui_pbs_parse_vcf_name(e.name.c_str(), nullptr, 0, &num) && g_list.listed_numbers.count(num) == 0 &&
        examine(e.name, &name, &has_n) &&
        (g_list.order != BTA_PBS_ORDER_ALPHA || has_n))
      ++n;
  }
  return n;
}

struct UidRow {
  char uid[kUidLen + 1];
  char file[8];
};

const UidRow* uid_table() {
  static UidRow rows[kUidRows];
  static bool made = false;
  if (!made) {
    for (int i = 0; i < kUidRows; ++i) {
      std::snprintf(rows[i].uid, sizeof rows[i].uid, "%0*d", static_cast<int>(kUidLen), i + 1);
      const int file = i < 18 ? i : 91 + (i - 18);
      std::snprintf(rows[i].file, sizeof rows[i].file, "%d.vcf", file);
    }
    made = true;
  }
  return rows;
}

}  // namespace

void btapp_pbs_co_install() {
  bta_pbs_co_funcs = tBTA_PBS_CO_FUNCS{btapp_pbs_co_getpbinfo, btapp_pbs_co_reset_nmc, btapp_pbs_co_open,
                                       btapp_pbs_co_read,      btapp_pbs_co_close,     btapp_pbs_co_getvlist,
                                       btapp_pbs_co_uid_to_file};
}

void bta_pbs_co_init_version_database_info() {
  APPL_TRACE_DEBUG("bta_pbs_co_init_version_database_info");
  std::memset(g_info.primary, 0, sizeof g_info.primary);
  std::memset(g_info.secondary, 0, sizeof g_info.secondary);
  std::memset(g_info.db_id, 0, sizeof g_info.db_id);
  g_info.primary[BTA_PBS_VERSION_LEN - 1] = 1;
  g_info.secondary[BTA_PBS_VERSION_LEN - 1] = 1;
  g_info.db_id[BTA_PBS_VERSION_LEN - 1] = 1;
}

void btapp_pbs_co_set_new_missed_calls(UINT8 count) { g_info.new_missed_calls = count; }
UINT8 btapp_pbs_co_new_missed_calls() { return g_info.new_missed_calls; }
void btapp_pbs_co_allow_reset_nmc(BOOLEAN allow) { g_info.allow_reset = allow; }

UINT8 btapp_pbs_co_getpbinfo(tBTA_PBS_OPER operation, const char* /*p_path*/, UINT64 /*selector*/,
                             UINT8 /*selector_op*/, UINT8 /*info_bits*/) {
  APPL_TRACE_DEBUG("bta_pbs_co_getpbinfo operation %d", operation);
  APPL_TRACE_DEBUG("bta_pbs_co_getpbinfo new_missed_calls %d", g_info.new_missed_calls);
  bta_pbs_ci_getpbinfo(operation, BTA_PBS_CO_OK, g_info.new_missed_calls, g_info.primary, g_info.secondary,
                       g_info.db_id);
  return BTA_PBS_CO_OK;
}

UINT8 btapp_pbs_co_reset_nmc() {
  if (g_info.allow_reset != TRUE) {
    APPL_TRACE_WARNING("Set allow_rest_nmc to TRUE in the test menu first");
    return 1;
  }
  g_info.new_missed_calls = 0;
  return 0;
}

void btapp_pbs_co_open(const char* p_path, tBTA_PBS_OPER operation, const tBTA_PBS_PULLPB_APP_PARAMS* p_params) {
  if (g_store.fd >= 0) btapp_pbs_co_close(g_store.fd);
  reset_object();
  g_store.oper = operation;
  g_store.fmt = p_params->format == BTA_PBS_VCF_FMT_30 ? BTA_OP_VCARD30_FMT : BTA_OP_VCARD21_FMT;
  os::FsError err = os::FsError::kNone;
  const int fd = os::FileOpen(p_path, 0, &err);
  APPL_TRACE_DEBUG("[CO] bta_pbs_co_open: handle:%d err:%d file %s", fd, static_cast<int>(err), p_path);
  if (fd < 0) {
    bta_pbs_ci_open(-1, err == os::FsError::kAccessDenied ? BTA_PBS_CO_EACCES : BTA_PBS_CO_FAIL, 0, 0);
    return;
  }
  os::FileStat st;
  if (!os::FileStatOpen(fd, &st) || st.is_folder || st.size > 0x7FFFFFFF) {
    os::FileClose(fd);
    bta_pbs_ci_open(-1, BTA_PBS_CO_FAIL, 0, 0);
    return;
  }
  g_store.object.resize(static_cast<size_t>(st.size));
  size_t got = 0;
  while (got < g_store.object.size()) {
    const int32_t n = os::FileRead(fd, g_store.object.data() + got, static_cast<uint32_t>(g_store.object.size() - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != g_store.object.size()) {
    APPL_TRACE_ERROR("Problem reading file %d", fd);
    os::FileClose(fd);
    reset_object();
    bta_pbs_ci_open(-1, BTA_PBS_CO_FAIL, 0, 0);
    return;
  }
  g_store.fd = fd;
  const UINT64 mandatory = g_store.fmt == BTA_OP_VCARD30_FMT ? kMandatory30 : kMandatory21;
  g_store.filter = p_params->filter == 0 ? 0 : p_params->filter | mandatory;
  APPL_TRACE_DEBUG("PBS app params filter =0x%016llx format = %d size %d",
                   static_cast<unsigned long long>(g_store.filter), p_params->format, static_cast<int>(st.size));
  UINT16 cards = 0;
  if (operation == BTA_PBS_OPER_PULL_PB) {
    APPL_TRACE_DEBUG("PBS app params max_list_count = %d offset = %d ", p_params->max_count, p_params->start_offset);
    g_store.selector = p_params->selector;
    g_store.selector_op = p_params->selector_op;
    g_store.allowed = p_params->max_count;
    size_t start = 0, len = 0;
    for (UINT16 i = 0; i < p_params->start_offset && next_card(&start, &len); ++i) {
    }
    take_next_card();
    cards = count_cards();
  } else {
    g_store.selector = 0;
    build_card(g_store.object.data(), g_store.object.size(), false);
    g_store.next = g_store.object.size();
    cards = 1;
  }
  bta_pbs_ci_open(fd, BTA_PBS_CO_OK, static_cast<UINT32>(st.size), cards);
}

void btapp_pbs_co_read(int fd, tBTA_PBS_OPER operation, UINT8* p_buf, UINT16 nbytes) {
  if (operation != BTA_PBS_OPER_PULL_PB && operation != BTA_PBS_OPER_PULL_VCARD_ENTRY) {
    APPL_TRACE_ERROR("Invalid operation");
    return;
  }
  if (fd != g_store.fd) {
    bta_pbs_ci_read(fd, 0, BTA_PBS_CO_FAIL, TRUE);
    return;
  }
  const size_t rest = g_store.card.size() - g_store.card_pos;
  const UINT16 n = static_cast<UINT16>(std::min<size_t>(rest, nbytes));
  if (n > 0) std::memcpy(p_buf, g_store.card.data() + g_store.card_pos, n);
  g_store.card_pos += n;
  BOOLEAN final = FALSE;
  if (g_store.card_pos >= g_store.card.size()) {
    final = TRUE;
    if (operation == BTA_PBS_OPER_PULL_PB && take_next_card()) final = FALSE;
  }
  bta_pbs_ci_read(fd, n, BTA_PBS_CO_OK, final);
}

UINT8 btapp_pbs_co_close(int fd) {
  APPL_TRACE_DEBUG("[CO] bta_pbs_co_close: handle:%d", fd);
  UINT8 result = 0;
  if (fd >= 0 && !os::FileClose(fd)) {
    APPL_TRACE_WARNING("[CO] bta_pbs_co_close: handle:%d error=%d", fd, 1);
    result = 1;
  }
  if (fd == g_store.fd) {
    g_store.fd = -1;
    reset_object();
  }
  g_list = Listing{};
  return result;
}

void btapp_pbs_co_getvlist(const char* p_path, const tBTA_PBS_VCARDLIST_APP_PARAMS* p_params, BOOLEAN first,
                           tBTA_PBS_VCARDLIST* p_entries, UINT16 buf_size) {
  APPL_TRACE_DEBUG("bta_pbs_co_getvlist path %s, first callout %d", p_path, first);
  if (first) {
    g_list = Listing{};
    g_list.folder = p_path;
    if (!os::IsDirectory(g_list.folder)) {
      bta_pbs_ci_getvlist(BTA_PBS_CO_OK, TRUE, 0);
      return;
    }
    g_list.attr = p_params->search_attrib;
    if (p_params->search_len > 0) {
      const size_t n = std::min<size_t>(p_params->search_len, BTA_PBS_MAX_SEARCH_LEN);
      g_list.search.assign(reinterpret_cast<const char*>(p_params->search_value), n);
      g_list.search = g_list.search.c_str();  // up to a NUL
      if (g_list.attr == BTA_PBS_SEARCH_NUMBER) {
        UINT8 len = 0;
        g_list.search = btui_pbs_number_digits(g_list.search.c_str(), g_list.search.size(), &len);
      }
      APPL_TRACE_DEBUG("PBS get vlist search attribute =%d value_len = %d", g_list.attr,
                       static_cast<int>(g_list.search.size()));
    }
    g_list.remaining = p_params->max_count;
    g_list.start_offset = p_params->start_offset;
    g_list.order = p_params->order;
    APPL_TRACE_DEBUG("PBS get vlist max list =%d offset = %d order =%d", p_params->max_count,
                     p_params->start_offset, p_params->order);
  }
  g_list.unlisted_read = false;  // files added or removed since the last batch count from this one
  const UINT16 cap = static_cast<UINT16>(buf_size / sizeof(tBTA_PBS_VCARDLIST));
  std::memset(p_entries, 0, static_cast<size_t>(cap) * sizeof(tBTA_PBS_VCARDLIST));
  UINT16 used = 0;
  while (used < cap && !g_list.last) {
    if (g_list.remaining == 0) {
      g_list.last = true;
      break;
    }
    if (g_list.overflow_counted) {
      // Cards past a full index: counted in empty slots, not listed.
      if (g_list.overflow == 0) {
        g_list.last = true;
        break;
      }
      --g_list.overflow;
      if (g_list.listed >= g_list.start_offset) --g_list.remaining;
      ++g_list.listed;
      ++used;
      continue;
    }
    std::string file;
    if (!next_file(&file)) {
      if (g_list.index.size() >= BTAPP_PBS_MAX_LISTED) {
        APPL_TRACE_WARNING("PBS get vlist: more than %d cards, the rest is counted only", BTAPP_PBS_MAX_LISTED);
        g_list.overflow = count_unlisted();
        g_list.overflow_counted = true;
        continue;
      }
      g_list.last = true;
      break;
    }
    std::string n;
    bool has_n = false;
    if (!examine(file, &n, &has_n)) continue;
    tBTA_PBS_VCARDLIST& e = p_entries[used];
    if (g_list.listed < g_list.start_offset) {
      e.handle[0] = '\0';
    } else {
      std::snprintf(e.handle, sizeof e.handle, "%s", file.c_str());
      std::snprintf(e.name, sizeof e.name, "%s", n.c_str());
      --g_list.remaining;
    }
    ++g_list.listed;
    ++used;
    if (g_list.remaining == 0) g_list.last = true;
  }
  const bool last = g_list.last;
  if (last) {
    g_list.index.clear();
    g_list.index.shrink_to_fit();
    g_list.unlisted.clear();
    g_list.by_name.clear();
    g_list.names.clear();
    g_list.listed_numbers.clear();
  }
  bta_pbs_ci_getvlist(BTA_PBS_CO_OK, last ? TRUE : FALSE, used);
}

const char* btapp_pbs_co_uid_to_file(const char* p_uid) {
  const UidRow* rows = uid_table();
  for (int i = 0; i < kUidRows; ++i)
    if (std::strcmp(rows[i].uid, p_uid) == 0) return rows[i].file;
  APPL_TRACE_DEBUG("Invalid UID");
  return nullptr;
}
