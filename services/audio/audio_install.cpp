/*
 * Places the audio controller's thread entry, stop and destroy functions in its slot of a
 * ServiceInstall, leaving the other slots as constructed.
 */
#include "services/audio/audio_install.h"

#include "services/audio/audio_controller_server.h"

host::ServiceInstall corvane_install_audio() {
  host::ServiceInstall install;
  host::ServerHooks& server = install.servers[static_cast<int>(host::ServerId::kAudioController)];
  server.entry = AudioControllerServerThread;
  server.stop = StopAudioControllerServer;
  server.destroy = DestroyAudioControllerServer;
  return install;
}
