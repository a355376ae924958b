// The file-transfer configuration shared by the server and the client.
#include "bta/obex/bta_fts_api.h"

namespace {

const tBTA_FT_CFG bta_ft_cfg = {
    nullptr,     // imaging hooks
    0,           // challenge options
    0,           // realm character set
    TRUE,        // auto listing
    TRUE,        // phone-book client record
    "PBAP PCE",
    7000,        // abort time-out, ms
    2000,        // close time-out, ms
    10000,       // suspend time-out, ms
    0,           // nonce: no reliable sessions
    0,           // max suspended sessions
    TRUE,        // OBEX over L2CAP
    TRUE,        // single response mode
};

}  // namespace

const tBTA_FT_CFG* p_bta_ft_cfg = &bta_ft_cfg;
