#include "app/media/btui_av_sync.h"
