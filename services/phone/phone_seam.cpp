/*
 * Holds the global seam table and fills it with inert functions during static initialisation,
 * before any service is installed.
 */
#include "services/phone/phone_seam.h"

tPHONE_SEAM phone_seam;

namespace {

void Nothing() {}
BOOLEAN NotOpen() { return FALSE; }
void NoParser(tHFP_CONTACT_NAME_CB*) {}

struct ResetOnce {
  ResetOnce() { phone_seam_reset(); }
} reset_once;

}  // namespace

// The two open-address receivers are null here, so callers must test those before calling.
void phone_seam_reset() { phone_seam = {Nothing, NotOpen, Nothing, nullptr, nullptr, NoParser}; }
