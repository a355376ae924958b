/*
 * Supplies an audio endpoint provider for which every listing succeeds with an empty result, so
 * callers see no devices rather than a failure.
 */
#include "os/audio_endpoints.h"

namespace os {
namespace {

class NullAudioEndpointProvider : public AudioEndpointProvider {
 public:
  bool ListActive(AudioFlow, std::vector<AudioEndpoint>* out, AudioEndpointError* error) override {
    if (out != nullptr) out->clear();
    if (error != nullptr) *error = AudioEndpointError::kNone;
    return true;
  }
};

}  // namespace

std::unique_ptr<AudioEndpointProvider> MakeNullAudioEndpointProvider() {
  return std::make_unique<NullAudioEndpointProvider>();
}

}  // namespace os
