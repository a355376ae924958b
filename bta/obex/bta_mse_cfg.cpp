// The message access server's configuration.
#include "bta/obex/bta_mse_int.h"

namespace {

const tBTA_MSE_CFG bta_mse_cfg = {
    BTA_MSE_MN_RSP_TOUT_MS,  // notification response time-out, ms
    BTA_MSE_MAX_NAME_LEN,    // longest folder or message name
    BTA_MSE_SEC_MASK_MIN,    // notification clients: authentication and encryption
};

}  // namespace

const tBTA_MSE_CFG* p_bta_mse_cfg = &bta_mse_cfg;
