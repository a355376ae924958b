// The vCard codec of the object push and phone book profiles, and the object format codes. Cards
// are built into and parsed from caller buffers; parsed values point into the caller's text. The
// only state is the phone book property filter and the selector, process-wide, set by the protocol
// task right before the operations that use them.
#pragma once

#include "base/bt_types.h"

// Object formats, and the Type header the object push client sends for each.
typedef UINT8 tBTA_OP_FMT;
constexpr tBTA_OP_FMT BTA_OP_VCARD21_FMT = 1;  // "text/x-vcard"
constexpr tBTA_OP_FMT BTA_OP_VCARD30_FMT = 2;  // "text/x-vcard"
constexpr tBTA_OP_FMT BTA_OP_VCAL_FMT = 3;     // "text/x-vcalendar"
constexpr tBTA_OP_FMT BTA_OP_ICAL_FMT = 4;     // "text/x-vcalendar"
constexpr tBTA_OP_FMT BTA_OP_VNOTE_FMT = 5;    // "text/x-vnote"
constexpr tBTA_OP_FMT BTA_OP_VMSG_FMT = 6;     // "text/x-vmessage"
constexpr tBTA_OP_FMT BTA_OP_OTHER_FMT = 0xFF;

// Object push operations: what an access request asks for.
typedef UINT8 tBTA_OP_OPER;
constexpr tBTA_OP_OPER BTA_OP_PUSH_OPER = 1;
constexpr tBTA_OP_OPER BTA_OP_PULL_OPER = 2;

typedef UINT8 tBTA_OP_STATUS;
constexpr tBTA_OP_STATUS BTA_OP_OK = 0;
constexpr tBTA_OP_STATUS BTA_OP_FAIL = 1;  // format or version, property index, short text, no begin line
constexpr tBTA_OP_STATUS BTA_OP_MEM = 2;   // no room in the output buffer

// Property indices (the name field of tBTA_OP_PROP). Parsing matches names in this order, so the
// longer names that share a first letter with a shorter one come first (NOTE, NICKNAME before N).
constexpr UINT16 BTA_OP_ADR = 1, BTA_OP_AGENT = 2, BTA_OP_BDAY = 3, BTA_OP_CATEGORIES = 4, BTA_OP_CLASS = 5,
                 BTA_OP_EMAIL = 6, BTA_OP_FN = 7, BTA_OP_GEO = 8, BTA_OP_KEY = 9, BTA_OP_LABEL = 10,
                 BTA_OP_LOGO = 11, BTA_OP_MAILER = 12, BTA_OP_NOTE = 13, BTA_OP_NICKNAME = 14, BTA_OP_N = 15,
                 BTA_OP_ORG = 16, BTA_OP_PHOTO = 17, BTA_OP_PROID = 18, BTA_OP_REV = 19, BTA_OP_ROLE = 20,
                 BTA_OP_SORT_STRING = 21, BTA_OP_SOUND = 22, BTA_OP_TEL = 23, BTA_OP_TITLE = 24, BTA_OP_TZ = 25,
                 BTA_OP_LUID = 26, BTA_OP_URL = 27, BTA_OP_CALL_DATETIME = 28, BTA_OP_SPEEDDIALKEY = 29,
                 BTA_OP_UCI = 30, BTA_OP_UID = 31;
constexpr UINT16 BTA_OP_MAX_PROP_INDEX = 31;

// Parameter word: encoding in bits 0-2, character set in bits 3-7, the property's type parameters
// from bit 8 (bit 8 + k - 1 selects entry k of its list).
constexpr UINT32 BTA_OP_ENC_MASK = 0x07;
constexpr UINT32 BTA_OP_ENC_QUOTED_PRINTABLE = 1, BTA_OP_ENC_8BIT = 2, BTA_OP_ENC_BASE64 = 3, BTA_OP_ENC_B = 4;
constexpr UINT32 BTA_OP_CHAR_MASK = 0xF8;
constexpr UINT32 BTA_OP_CHAR_SHIFT = 3;
constexpr UINT32 BTA_OP_CHAR_BIG5 = 1 << 3, BTA_OP_CHAR_EUC_JP = 2 << 3, BTA_OP_CHAR_EUC_KR = 3 << 3,
                 BTA_OP_CHAR_GB2312 = 4 << 3, BTA_OP_CHAR_ISO_2022_JP = 5 << 3, BTA_OP_CHAR_ISO_8859_1 = 6 << 3,
                 BTA_OP_CHAR_ISO_8859_8 = 13 << 3, BTA_OP_CHAR_KOI8_R = 14 << 3, BTA_OP_CHAR_SHIFT_JIS = 15 << 3,
                 BTA_OP_CHAR_UTF_8 = 16 << 3;
constexpr UINT32 BTA_OP_TYPE_SHIFT = 8;
constexpr UINT32 BTA_OP_TYPE(UINT32 entry) { return 1u << (BTA_OP_TYPE_SHIFT + entry - 1); }
// Entries of the lists most callers use.
constexpr UINT32 BTA_OP_TEL_PREF = BTA_OP_TYPE(1), BTA_OP_TEL_WORK = BTA_OP_TYPE(2), BTA_OP_TEL_HOME = BTA_OP_TYPE(3),
                 BTA_OP_TEL_VOICE = BTA_OP_TYPE(4), BTA_OP_TEL_FAX = BTA_OP_TYPE(5), BTA_OP_TEL_MSG = BTA_OP_TYPE(6),
                 BTA_OP_TEL_CELL = BTA_OP_TYPE(7), BTA_OP_TEL_PAGER = BTA_OP_TYPE(8);
constexpr UINT32 BTA_OP_EMAIL_PREF = BTA_OP_TYPE(1), BTA_OP_EMAIL_INTERNET = BTA_OP_TYPE(2),
                 BTA_OP_EMAIL_X400 = BTA_OP_TYPE(3);
constexpr UINT32 BTA_OP_PHOTO_VALUE_URI = BTA_OP_TYPE(1), BTA_OP_PHOTO_VALUE_URL = BTA_OP_TYPE(2),
                 BTA_OP_PHOTO_JPEG = BTA_OP_TYPE(3), BTA_OP_PHOTO_GIF = BTA_OP_TYPE(4);

// Phone book property filter bit of a property index (bit 0, VERSION, belongs to none); 0xFF for
// an index outside 1..31.
UINT8 bta_op_filter_bit(UINT16 name);

constexpr UINT8 BTA_OP_SELECTOR_OR = 0;
constexpr UINT8 BTA_OP_SELECTOR_AND = 1;

// Arrays of properties hold at most this many elements.
constexpr UINT8 BTA_OP_MAX_PROPS = 255;

struct tBTA_OP_PROP {
  UINT8* p_data;      // value bytes
  UINT32 parameters;  // parameter word
  UINT16 name;        // property index; 0 ends an array early
  UINT16 len;         // value length
  UINT8* p_param;     // parameter text the tables do not know, or null
  UINT16 param_len;
};

extern "C" {

// Builds a card of format BTA_OP_VCARD21_FMT or BTA_OP_VCARD30_FMT into p_card. *p_len gives the
// buffer size and receives the card length.
tBTA_OP_STATUS BTA_OpBuildCard(UINT8* p_card, UINT16* p_len, tBTA_OP_FMT fmt, const tBTA_OP_PROP* p_prop,
                               UINT8 num_prop);
// Parses the card text into p_prop (cleared by the caller). *p_num_prop gives the capacity and
// receives the number of properties parsed.
tBTA_OP_STATUS BTA_OpParseCard(tBTA_OP_PROP* p_prop, UINT8* p_num_prop, UINT8* p_card, UINT32 len);
// 0 when the card passes the selector (or none is set), 1 when it does not.
UINT8 BTA_OpCheckCard(const tBTA_OP_PROP* p_prop, UINT8 num_prop);
// Copies the value of the first property whose table name p_name begins with. 0 and the value
// (length in *p_len) when found and it fits value_cap; 1 otherwise, *p_len then being the length
// the value needs (0 when there is none).
UINT8 BTA_OpGetCardProperty(UINT8* p_value, UINT16 value_cap, UINT16* p_len, const tBTA_OP_PROP* p_prop,
                            UINT8 num_prop, const char* p_name);
// Counts the cards of a phone-book object (p_start up to p_end) that pass the selector.
void BTA_OpGetPbSize(const UINT8* p_start, const UINT8* p_end, UINT16* p_size);
void BTA_OpSetCardPropFilterMask(UINT32 mask_lo, UINT32 mask_hi);
// The high half of the selector is not kept.
void BTA_OpSetCardSelectorOperator(UINT32 selector_lo, UINT32 selector_hi, UINT8 op);

}  // extern "C"
