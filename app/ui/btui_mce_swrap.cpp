// The message access client's script commands (command words 0x0200-0x02FF) and the message-list
// filter the filter commands build.
#include <cstdio>
#include <cstring>

#include "app/profiles/btapp_mce.h"
#include "app/ui/btui_map_ui.h"
#include "app/ui/btui_swrap_params.h"
#include "base/trace.h"
#include "bta/sys/bta_sys.h"

// Runs the scripted side of the message access client: the handler takes the command word from the
// message, reads the parameters at fixed byte offsets and passes them to an entry of
// btui_mce_calls. A command whose parameters do not fit the message is dropped with an error trace
// before it has sent anything. The filter commands send nothing; they build up one shared
// message-list filter, field by field, which the list command here and the browsing flow of the UI
// pass on while it is current.
tBTA_MCE_MSG_LIST_FILTER btui_mce_filter;
BOOLEAN btui_mce_filter_current = FALSE;

namespace {

constexpr int kFilterTextField = 256;
// The filter commands share one layout, counted from the start of the message, and each reads just
// its own part of it. The field lengths tie the offsets together: the period begin at 19 plus 17
// gives the period end at 36, plus 17 the read status at 53; the originator at 54 plus 256 gives
// the priority at 310, and the recipient follows at 311.
constexpr int kPeriodField = 17;
constexpr int kPathField = 295;

template <size_t N>
bool text(btui::Params& p, UINT16 cmd, int offset, int field, char (&out)[N]) {
  return btui::CopyTextField(p, "btui_app_swrap_mce_evt_hdlr", cmd, offset, field, out);
}

// The 8 handle bytes at `offset` as the 16 hexadecimal digits the application takes.
void handle_text(const btui::Params& p, int offset, char (&out)[BTA_MA_HANDLE_SIZE * 2 + 1]) {
  // Each pass writes two digits and a terminator that the next pass overwrites, so the last one
  // ends the text: byte 0x0A becomes 0a.
  for (int i = 0; i < BTA_MA_HANDLE_SIZE; ++i) std::snprintf(out + 2 * i, 3, "%02x", p.U8(offset + i));
}

void trace_filter() {
  const tBTA_MCE_MSG_LIST_FILTER& f = btui_mce_filter;
  APPL_TRACE_DEBUG("Filter condition: max_list_count = %d", f.max_list_count);
  APPL_TRACE_DEBUG("%40s: list_start_offset = %d", "", f.list_start_offset);
  APPL_TRACE_DEBUG("%40s: msg_type = 0x%02x", "", f.msg_mask);
  APPL_TRACE_DEBUG("%40s: period_begin = %s", "", EscapeControlChars(f.period_begin).c_str());
  APPL_TRACE_DEBUG("%40s: period_end = %s", "", EscapeControlChars(f.period_end).c_str());
  APPL_TRACE_DEBUG("%40s: read status = %d", "", f.read_status);
  APPL_TRACE_DEBUG("%40s: recipient = %s", "", EscapeControlChars(f.recipient).c_str());
  APPL_TRACE_DEBUG("%40s: originator = %s", "", EscapeControlChars(f.originator).c_str());
  APPL_TRACE_DEBUG("%40s: priority status = %d", "", f.pri_status);
  APPL_TRACE_DEBUG("%40s: parameter mask = 0x%08x", "", f.parameter_mask);
  APPL_TRACE_DEBUG("%40s: subject len = %d", "", f.subject_length);
}

// One field of the filter; FALSE when the message is too short for it.
bool filter_command(UINT16 cmd, btui::Params& p) {
  tBTA_MCE_MSG_LIST_FILTER& f = btui_mce_filter;
  switch (cmd) {
    case 0x0209:
      if (!p.Has(14, 2)) return false;
      f.max_list_count = p.U16(14);
      break;
    case 0x020A:
      if (!p.Has(16, 2)) return false;
      f.list_start_offset = p.U16(16);
      break;
    case 0x020B:
      if (!p.Has(18, 1)) return false;
      f.msg_mask = p.U8(18);
      break;
    case 0x020C:
      if (!text(p, cmd, 19, kPeriodField, f.period_begin)) return false;
      break;
    case 0x020D:
      if (!text(p, cmd, 36, kPeriodField, f.period_end)) return false;
      break;
    case 0x020E:
      if (!p.Has(53, 1)) return false;
      f.read_status = p.U8(53);
      break;
    case 0x020F:
      if (!text(p, cmd, 311, kFilterTextField, f.recipient)) return false;
      break;
    case 0x0210:
      if (!text(p, cmd, 54, kFilterTextField, f.originator)) return false;
      break;
    case 0x0211:
      if (!p.Has(310, 1)) return false;
      f.pri_status = p.U8(310);
      break;
    case 0x0212:
      if (!p.Has(8, 4)) return false;
      f.parameter_mask = p.U32(8);
      break;
    default:
      // Only 0x0213 gets here, as the caller passes on 0x0209 to 0x0213 and the others have their
      // own case.
      if (!p.Has(12, 1)) return false;
      f.subject_length = p.U8(12);
      break;
  }
  // Reached only when the field was present, so a message that is too short does not make the
  // filter current.
  btui_mce_filter_current = TRUE;
  trace_filter();
  return true;
}

bool run_mce_command(UINT16 cmd, btui::Params& p) {
  tBTUI_MCE_CALLS& c = btui_mce_calls;
  BD_ADDR addr;
  char handle[BTA_MA_HANDLE_SIZE * 2 + 1];
  // The parameters are checked before anything is sent, the back-to-root event among it.
  switch (cmd) {
    case 0x0200: c.enable(); return true;
    case 0x0201: c.disable(); return true;
    case 0x0202:
    case 0x021B:
      if (!p.Has(8, 7)) return false;
      std::memcpy(addr, p.At(8), BD_ADDR_LEN);
      // The UI ignores all results but one while its root display is current, so going back to it
      // first keeps a scripted command from driving the menus.
      c.back_to_root();
      if (cmd == 0x0202) {
        APPL_TRACE_DEBUG("btui_app_swrap_mce_open, inst_id = %d", p.U8(14));
        c.script_open(addr, p.U8(14));
      } else {
        c.abort(addr, p.U8(14));
      }
      return true;
    case 0x0203:
      if (!p.Has(8, 1)) return false;
      c.back_to_root();
      c.close(p.U8(8));
      return true;
    case 0x0204: {
      char name[kFilterTextField];
      if (!p.Has(8, 1) || !text(p, cmd, 9, kFilterTextField, name)) return false;
      c.back_to_root();
      c.mn_start(p.U8(8), name);
      return true;
    }
    case 0x0205:
      c.back_to_root();
      c.mn_stop();
      return true;
    case 0x0206:
      if (!p.Has(8, 2)) return false;
      c.back_to_root();
      c.register_notif(p.U8(9), p.U8(8));
      return true;
    case 0x0207:
      if (!p.Has(8, 5)) return false;
      c.back_to_root();
      // The application takes the listing as the instance's folder-list operation.
      if (const UINT8 idx = btapp_mce_get_inst_idx_with_inst_id(p.U8(12)); idx < BTAPP_MCE_NUM_INST)
        btapp_mce_cb.inst[idx].ma_oper = BTAPP_MCE_OPER_FOLDER_LIST;
      c.get_folder_list(p.U8(12), p.U16(8), p.U16(10));
      return true;
    case 0x0208:
      btui_mce_filter = {};
      // 0xFFFF is the largest count a 16-bit field holds. With the mark cleared, the list command
      // passes no filter at all until a filter command sets a field again.
      btui_mce_filter.max_list_count = 0xFFFF;
      btui_mce_filter_current = FALSE;
      APPL_TRACE_DEBUG("Filtering condition reset to none");
      return true;
    case 0x0214:
      if (!p.Has(8, 1)) return false;
      c.get_msg_list(p.U8(8), nullptr, btui_mce_filter_current ? &btui_mce_filter : nullptr);
      return true;
    case 0x0215:
      // Twelve bytes from 8: the attachment flag, the handle at 9 to 16, the charset, the fraction
      // request and, at 19, the instance id.
      if (!p.Has(8, 12)) return false;
      handle_text(p, 9, handle);
      c.back_to_root();
      c.get_msg(p.U8(19), handle, p.U8(8), p.U8(17), p.U8(18));
      return true;
    case 0x0216: {
      char folder[kPathField + 1];
      char file[kPathField + 1];
      // The folder at 8 and the file at 303 (8 + 295) end at 598, where transparent, retry,
      // charset and instance id follow as single bytes.
      if (!text(p, cmd, 8, kPathField, folder) || !text(p, cmd, 303, kPathField, file) || !p.Has(598, 4)) return false;
      c.back_to_root();
      c.push_msg(p.U8(601), folder, file, p.U8(598), p.U8(599), p.U8(600));
      return true;
    }
    case 0x0217:
      if (!p.Has(8, 1)) return false;
      c.update_inbox(p.U8(8));
      return true;
    case 0x0218:
      if (!p.Has(8, 11)) return false;
      handle_text(p, 8, handle);
      c.back_to_root();
      c.set_msg_status(p.U8(18), handle, p.U8(16), p.U8(17));
      return true;
    case 0x0219: {
      char name[kPathField + 1];
      if (!p.Has(8, 1) || !text(p, cmd, 9, kPathField, name) || !p.Has(304, 1)) return false;
      c.back_to_root();
      c.set_folder(p.U8(304), p.U8(8), name);
      return true;
    }
    case 0x021A:
      if (!p.Has(8, 1)) return false;
      c.set_mmi(p.U8(8));
      return true;
    case 0x021C:
      if (!p.Has(8, 1)) return false;
      c.get_mas_ins_info(p.U8(8));
      return true;
    default:
      if (cmd >= 0x0209 && cmd <= 0x0213) return filter_command(cmd, p);
      return true;
  }
}

}  // namespace

void btui_app_swrap_mce_evt_hdlr(BT_HDR* p_msg) {
  const UINT16 cmd = p_msg->layer_specific;
  APPL_TRACE_DEBUG("btui_app_swrap_mce_evt_hdlr : cmd = %04x", cmd);
  btui::Params p(p_msg);
  if (!run_mce_command(cmd, p) || p.is_short())
    APPL_TRACE_ERROR("btui_app_swrap_mce_evt_hdlr: cmd %04x dropped, message too short", cmd);
}
