// A peer's AVRCP records written straight into a search's discovery database, as SDP would have
// stored them: the class, the profile descriptor with its version, and SupportedFeatures.
#pragma once

#include <cstring>

#include "stack/avrc/avrc_api.h"
#include "stack/sdp/sdp_api.h"

namespace avtest {

struct PeerRecord {
  UINT16 service_class;  // 0x110C target, 0x110E controller
  UINT16 version;        // 0: no profile descriptor list
  int features;          // -1: no SupportedFeatures
};

class DbWriter {
 public:
  explicit DbWriter(tSDP_DISCOVERY_DB* p_db)
      : next_(reinterpret_cast<UINT8*>(p_db) + SDP_DISC_DB_HEADER_SIZE), p_db_(p_db) {}

  void Add(const PeerRecord& r) {
    auto* p_rec = New<tSDP_DISC_REC>();
    if (last_rec_ == nullptr) p_db_->p_first_rec.set(p_rec);
    else last_rec_->p_next_rec.set(p_rec);
    last_rec_ = p_rec;
    tSDP_DISC_ATTR* p_classes = Attr(p_rec, nullptr, ATTR_ID_SERVICE_CLASS_ID_LIST, DATA_ELE_SEQ_DESC_TYPE, 0);
    Attr(p_rec, p_classes, 0, UUID_DESC_TYPE, r.service_class);
    if (r.version != 0) {
      tSDP_DISC_ATTR* p_list = Attr(p_rec, nullptr, ATTR_ID_BT_PROFILE_DESC_LIST, DATA_ELE_SEQ_DESC_TYPE, 0);
      tSDP_DISC_ATTR* p_profile = Attr(p_rec, p_list, 0, DATA_ELE_SEQ_DESC_TYPE, 0);
      Attr(p_rec, p_profile, 0, UUID_DESC_TYPE, UUID_SERVCLASS_AV_REMOTE_CONTROL);
      Attr(p_rec, p_profile, 0, UINT_DESC_TYPE, r.version);
    }
    if (r.features >= 0)
      Attr(p_rec, nullptr, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, static_cast<UINT16>(r.features));
  }

 private:
  template <typename T>
  T* New() {
    T* p = reinterpret_cast<T*>(next_);
    std::memset(p, 0, sizeof(T));
    next_ += (sizeof(T) + 3) & ~size_t{3};
    return p;
  }
  // A 16-bit value (UUID or unsigned) or an empty sequence, appended to the record or to `p_parent`.
  tSDP_DISC_ATTR* Attr(tSDP_DISC_REC* p_rec, tSDP_DISC_ATTR* p_parent, UINT16 id, UINT8 type, UINT16 value) {
    auto* p = New<tSDP_DISC_ATTR>();
    p->attr_id = id;
    const UINT16 len = type == DATA_ELE_SEQ_DESC_TYPE ? 0 : 2;
    p->attr_len_type = static_cast<UINT16>(type << SDP_DISC_ATTR_TYPE_SHIFT | len);
    if (type != DATA_ELE_SEQ_DESC_TYPE) p->attr_value.u16 = value;
    tSDP_DISC_ATTR* p_last = p_parent != nullptr ? p_parent->first_sub() : p_rec->first_attr();
    if (p_last == nullptr) {
      if (p_parent != nullptr) p_parent->attr_value.p_sub_attr.set(p);
      else p_rec->p_first_attr.set(p);
    } else {
      while (p_last->next() != nullptr) p_last = p_last->next();
      p_last->p_next_attr.set(p);
    }
    return p;
  }

  UINT8* next_;
  tSDP_DISCOVERY_DB* p_db_;
  tSDP_DISC_REC* last_rec_ = nullptr;
};

}  // namespace avtest
