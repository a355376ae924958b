// The PC's active audio endpoints (render or capture) as the system lists them: each one's id, its
// friendly name and its device instance path, for code that looks for one device's endpoints.
//
// Backends: Core Audio (the multimedia device enumerator) on Windows; natively a null provider
// that has no endpoints. Tests hand their own provider to the code they drive.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace os {

enum class AudioFlow { kRender = 0, kCapture = 1 };

struct AudioEndpoint {
  std::u16string id;
  // None when the endpoint has no such property or it is not text.
  std::optional<std::u16string> friendly_name;
  std::optional<std::u16string> instance_path;
};

enum class AudioEndpointError {
  kNone,
  kEnumerator,   // the system's enumerator could not be had
  kEnumeration,  // the endpoints of the flow could not be listed
  kCount,        // the list would not tell its length
};

class AudioEndpointProvider {
 public:
  virtual ~AudioEndpointProvider() = default;
  // The active endpoints of `flow` in the system's order into `out` (cleared first). An endpoint
  // that cannot be read (item or id) is left out; a property that cannot be read is none. False,
  // with `error` set, when the list as a whole could not be had.
  virtual bool ListActive(AudioFlow flow, std::vector<AudioEndpoint>* out,
                          AudioEndpointError* error) = 0;
};

// The platform's provider, alive for the whole process.
AudioEndpointProvider& PlatformAudioEndpointProvider();
std::unique_ptr<AudioEndpointProvider> MakeNullAudioEndpointProvider();

}  // namespace os
