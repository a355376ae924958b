/*
 * Lists the active sound endpoints of one direction through the Windows MMDevice API. ListActive
 * sets up COM for the thread, then goes from enumerator to collection to device, copying each id
 * and two property texts into the caller's vector. A failure before the walk ends the listing with
 * an error that tells the stage; a failure on one device only leaves out that device or its texts.
 */
#include <windows.h>
#include <mmdeviceapi.h>
#include <propidl.h>

#include <memory>

#include "os/audio_endpoints.h"

namespace os {
namespace {

// The endpoint's friendly name and the instance path of the device behind it.
const PROPERTYKEY kFriendlyNameKey = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
const PROPERTYKEY kInstancePathKey = {
    {0xB3F8FA53, 0x0004, 0x438E, {0x90, 0x03, 0x51, 0xA4, 0x6E, 0x13, 0x9B, 0xFC}}, 2};

template <typename T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p != nullptr) p->Release();
  }
};

// COM for the calling thread, for the length of one listing; the thread may already have it.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    // S_FALSE (COM already set up in this mode) counts as success and needs its own
    // CoUninitialize. If the thread is in another mode the call fails, nothing is undone, and the
    // listing uses the COM already there.
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

std::u16string FromWide(const wchar_t* text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

std::optional<std::u16string> TextProperty(IPropertyStore* store, const PROPERTYKEY& key) {
  PROPVARIANT value;
  PropVariantInit(&value);
  std::optional<std::u16string> text;
  if (SUCCEEDED(store->GetValue(key, &value)) && value.vt == VT_LPWSTR && value.pwszVal != nullptr) {
    text = FromWide(value.pwszVal);
  }
  // Frees the string inside value, so the text has to be copied out first.
  PropVariantClear(&value);
  return text;
}

class CoreAudioEndpointProvider : public AudioEndpointProvider {
 public:
  bool ListActive(AudioFlow flow, std::vector<AudioEndpoint>* out,
                  AudioEndpointError* error) override {
    out->clear();
    *error = AudioEndpointError::kNone;
    // Declared before the interface holders, so it is destroyed after them: their Release must
    // come before CoUninitialize.
    ComScope com;
    Released<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&enumerator.p)))) {
      *error = AudioEndpointError::kEnumerator;
      return false;
    }
    Released<IMMDeviceCollection> endpoints;
    const EDataFlow data_flow = flow == AudioFlow::kRender ? eRender : eCapture;
    if (FAILED(enumerator.p->EnumAudioEndpoints(data_flow, DEVICE_STATE_ACTIVE, &endpoints.p))) {
      *error = AudioEndpointError::kEnumeration;
      return false;
    }
    UINT count = 0;
    if (FAILED(endpoints.p->GetCount(&count))) {
      *error = AudioEndpointError::kCount;
      return false;
    }
    for (UINT i = 0; i < count; ++i) {
      Released<IMMDevice> device;
      if (FAILED(endpoints.p->Item(i, &device.p))) continue;
      LPWSTR id = nullptr;
      if (FAILED(device.p->GetId(&id)) || id == nullptr) continue;
      AudioEndpoint endpoint;
      endpoint.id = FromWide(id);
      // GetId allocates the string for the caller to free; FromWide has made its own copy.
      CoTaskMemFree(id);
      Released<IPropertyStore> store;
      if (SUCCEEDED(device.p->OpenPropertyStore(STGM_READ, &store.p))) {
        endpoint.friendly_name = TextProperty(store.p, kFriendlyNameKey);
        endpoint.instance_path = TextProperty(store.p, kInstancePathKey);
      }
      out->push_back(std::move(endpoint));
    }
    return true;
  }
};

}  // namespace

AudioEndpointProvider& PlatformAudioEndpointProvider() {
  static CoreAudioEndpointProvider provider;
  return provider;
}


}  // namespace os
