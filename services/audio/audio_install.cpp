#include "services/audio/audio_install.h"

host::ServiceInstall corvane_install_audio() { return {}; }
