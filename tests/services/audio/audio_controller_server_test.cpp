// The audio-controller pipe end to end in the process: requests through the native pipe to the
// server, whose controller looks at a fake endpoint list and a fake headset.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/clock.h"
#include "os/pipe.h"
#include "os/sync.h"
#include "services/audio/audio_controller_server.h"
#include "tests/services/audio/audio_fakes.h"

namespace {

using audio_test::FakeEndpoints;
using audio_test::FakeHeadset;
using audio_test::FakeInterface;
using os::AudioFlow;

// FakeHeadset::Open finds an interface by comparing the whole path, and the exchange checks use
// the same string to tell which interface took a report. The two paths differ only in col02 and
// col01, so they must stay distinct.
const std::u16string kVendorPath = u"\\\\?\\hid#vid_0a0b&pid_0c0e&mi_03&col02#7&1";
const std::u16string kConsumerPath = u"\\\\?\\hid#vid_0a0b&pid_0c0e&mi_03&col01#7&1";

// The settings that fit the headset built in Pc; cases change a copy. The USB audio product id
// 0x0C0D and the HID product id 0x0C0E differ, so a search with the wrong one finds nothing.
// HidDeviceKey has to contain the interfaces' product string: "ZT Headset Control" holds "ZT
// Headset".
AudioSettings HeadsetSettings() {
  AudioSettings s;
  s.UsbAudioEndpointName = "ZT USB Audio";
  s.HdmiAudioEndpointName = "ZT HDMI Audio";
  s.HdmiNameKey = u"ZT HDMI";
  s.UsbAudioVendorId = 0x0A0B;
  s.UsbAudioProductId = 0x0C0D;
  s.HidDeviceKey = "ZT Headset Control";
  s.HidVendorId = 0x0A0B;
  s.HidProductId = 0x0C0E;
  return s;
}

// The PC of every case: the headset's USB endpoints among others, two HDMI endpoints of the
// headset (the later one's id not plain 8-bit text) and the headset's two HID interfaces, the
// consumer-control one listed first.
struct Pc {
  // The order of the Add calls is the order in which the endpoints are listed, and the HDMI cases
  // depend on it: {hdmi-1} comes first, and the later endpoint is the expected answer.
  Pc() {
    endpoints.Add(AudioFlow::kRender, {u"{render-usb}", u"Speakers (ZT USB Audio)",
                                       u"USB\\VID_0A0B&PID_0C0D&MI_00\\6&2f&0&0000"});
    endpoints.Add(AudioFlow::kRender, {u"{hdmi-1}", u"ZT HDMI Monitor 1",
                                       u"HDAUDIO\\FUNC_01&VEN_10DE&DEV_0083\\5&1"});
    // Same vendor id as the headset but product 0x0C0F, so a search that compared the vendor alone
    // would take this endpoint too.
    endpoints.Add(AudioFlow::kRender, {u"{render-other}", u"Speakers (Other USB)",
                                       u"USB\\VID_0A0B&PID_0C0F&MI_00\\6&3a&0&0000"});
    // U+0142 keeps only its low byte 0x42, the letter B, when cut to 8 bits, which is why the
    // cases expect {hdmi-2-B}. With no instance path, this endpoint can be recognised by its
    // friendly name alone.
    endpoints.Add(AudioFlow::kRender, {u"{hdmi-2-\u0142}", u"ZT HDMI Monitor 2", std::nullopt});
    endpoints.Add(AudioFlow::kCapture, {u"{capture-usb}", u"Microphone (ZT USB Audio)",
                                        u"USB\\VID_0A0B&PID_0C0D&MI_00\\6&2f&0&0001"});
    const os::HidProductString product = audio_test::ProductString(u"ZT Headset");
    // Both interfaces carry the same ids and product string, so apart from their paths just the
    // usage page, 0x000C against 0xFF00, tells them apart.
    headset.interfaces = {
        FakeInterface{kConsumerPath, 0x0A0B, 0x0C0E, product, 0x000C, 0x0001},
        FakeInterface{kVendorPath, 0x0A0B, 0x0C0E, product, 0xFF00, 0x0001},
    };
  }
  FakeEndpoints endpoints;
  FakeHeadset headset;
};

// Guards g_settings, since a test may replace the settings while a server is running and able to
// load them.
os::Mutex g_settings_mu;
AudioSettings g_settings;
// Returns a copy made while the lock is held, so the caller never gets a half-replaced set.
AudioSettings LoadTestSettings() {
  std::lock_guard<os::Mutex> lock(g_settings_mu);
  return g_settings;
}
void SetTestSettings(const AudioSettings& s) {
  std::lock_guard<os::Mutex> lock(g_settings_mu);
  g_settings = s;
}

os::Mutex g_wide_mu;
std::vector<std::u16string> g_wide_log;
// The text is a view, so it is copied into an owned string before the call returns. The callback
// gets no context, hence the global log, which keeps its entries from one test to the next until
// it is cleared.
void CaptureWideLog(std::u16string_view text) {
  std::lock_guard<os::Mutex> lock(g_wide_mu);
  g_wide_log.emplace_back(text);
}

// Natively the pipe's waits run on a virtual clock that only the test moves: no client time-out
// can run out while a loaded machine is slow.
class AudioPipeTest : public ::testing::Test {
 protected:
  // The clock is replaced before any server or client exists, so that their waits begin on the
  // virtual one.
  void SetUp() override {
    os::SetClock(&clock_);
    SetTestSettings(HeadsetSettings());
  }
  // The server thread has to end before the clock is taken away, because it may still be waiting
  // on clock_.
  void TearDown() override {
    StopServing();
    os::SetClock(nullptr);
  }

  // Starts a server on its own thread and returns without waiting for its pipe, so callers need
  // AwaitPipe before they ask. The callbacks are set before the thread starts, so it finds them in
  // place from the beginning. pc must stay alive while the server runs.
  void StartServing(Pc& pc) {
    server_ = std::make_unique<ZelAudioControllerServer>(pc.endpoints, pc.headset,
                                                         LoadTestSettings);
    server_->log_context = this;
    // A lambda without captures, so the fixture comes in through the context pointer set above. It
    // can run on the serving thread, which is why log_ is guarded.
    server_->log_callback = [](void* context, const char* message) {
      auto* self = static_cast<AudioPipeTest*>(context);
      std::lock_guard<os::Mutex> lock(self->log_mu_);
      self->log_.push_back(message);
    };
    server_->wide_log = CaptureWideLog;
    // std::launch::async is needed: a deferred call would not start until someone waited on the
    // future, and AwaitPipe would never see a pipe.
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }
  void AwaitPipe() {
    while (os::WaitForPipe(kAudioControllerPipeName, 1) == os::PipeStatus::kNotFound) {
      std::this_thread::yield();
    }
  }
  // Asks the server to stop, waits for its thread and only then destroys it, since Serve runs on
  // that object. Resetting server_ makes a second call return at once, so TearDown can follow a
  // test that has already stopped it.
  void StopServing() {
    if (!server_) return;
    server_->StopServing();
    serving_.wait();
    server_.reset();
  }

  // Sends one request over a connection of its own and gives back the reply. ASSERT works only in
  // functions returning void, so this one uses EXPECT and reports a failure as a text in angle
  // brackets, which a comparison with a real reply will show.
  static std::string Ask(const std::string& request) {
    std::unique_ptr<os::PipeClient> client;
    EXPECT_EQ(os::PipeClient::Open(kAudioControllerPipeName, 20000, client), os::PipeStatus::kOk);
    if (!client) return "<no pipe>";
    // In message mode one read yields one whole reply, so a single Read is enough.
    client->SetMessageMode();
    size_t n = 0;
    EXPECT_EQ(client->Write(request.data(), request.size(), &n), os::PipeStatus::kOk);
    char buffer[2048];
    // The string is built from the n bytes read, without counting on a terminating zero. Any
    // status but kOk becomes "<no reply>", which the case of an empty message expects.
    os::PipeStatus status = client->Read(buffer, sizeof buffer, &n);
    return status == os::PipeStatus::kOk ? std::string(buffer, n) : "<no reply>";
  }

  // Gives a copy, so the caller can look at it while the server goes on logging.
  std::vector<std::string> Log() {
    std::lock_guard<os::Mutex> lock(log_mu_);
    return log_;
  }

  // Declared first and so destroyed last, after the server that waits on it.
  os::VirtualClock clock_;
  std::unique_ptr<ZelAudioControllerServer> server_;
  std::future<IPCServer::ServeEnd> serving_;
  os::Mutex log_mu_;
  std::vector<std::string> log_;
};

// Bytes not named stay zero. Each position is used as an index without a check here, so it must
// lie inside the report.
os::HidReport Report(std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
  os::HidReport r{};
  for (const auto& [at, value] : bytes) r[at] = value;
  return r;
}

// Whole reports are compared, so the zero bytes count as well. The fake records a read before it
// fills in byte 61, so this is the request exactly as it was passed in.
const os::HidReport kReadRequest = Report({{0, 0x04}, {1, 0x87}, {2, 0x29}, {3, 0x3C}});
// FakeDevice takes a set report with 0x78 in byte 1 as a gain write and keeps byte 15 as the gain,
// here 1.
const os::HidReport kEnableReport =
    Report({{0, 0x04}, {1, 0x78}, {2, 0x29}, {3, 0x38}, {4, 8}, {15, 1}});
// Differs from the enable report in byte 15 alone, which stays 0.
const os::HidReport kDisableReport = Report({{0, 0x04}, {1, 0x78}, {2, 0x29}, {3, 0x38}, {4, 8}});

// An expected report, without the path that FakeHeadset::Exchange also has, because the tests
// check that against kVendorPath. The flag is true for SetFeature and false for GetFeature.
struct Exchange {
  bool set;
  os::HidReport report;
};

// Each case on a fresh server and PC: "CMD=Initize;" first (unless `before_initize`), then the
// request. The reports the headset saw, all on its vendor-defined interface, are listed; every
// interface opened is closed again.
TEST_F(AudioPipeTest, AnswersEachRequest) {
  struct Case {
    const char* what;
    // Runs before the server starts and may change both the PC and the settings the server will
    // load.
    std::function<void(Pc&, AudioSettings&)> arrange;
    std::string request;
    std::string reply;
    // Left empty, it demands that no report reached the headset at all.
    std::vector<Exchange> exchanges = {};
    bool before_initize = false;
  };
  auto none = [](Pc&, AudioSettings&) {};
  // The serial's "6" is byte 1024 of the request.
  const std::string long_request = "CMD=Destroy;PAD=" + std::string(995, 'p') + ";SERIAL_NO=56;";
  // Results as the cases use them: 12 no matching headset, 13 a failed write, 14 a failed read, 17
  // a missing or unusable argument, 18 a stub or an unknown name, 19 a failed endpoint listing. A
  // search that runs but finds nothing is still 0, with an empty value. In long_request, 16 bytes,
  // 995 of padding and 11 for ";SERIAL_NO=" make 1022, so the "5" is byte 1023, the last one
  // counted.
  const Case cases[] = {
      {"first Initize, serial echoed", none, "CMD=Initize;SERIAL_NO=7;",
       "CMD=Initize;Result=0;SERIAL_NO=7;", {}, true},
      {"a command before Initize", none, "CMD=GetPlaybackVolumeGainStatus;",
       "CMD=GetPlaybackVolumeGainStatus;Result=1;", {}, true},
      {"a name that is no command", none, "CMD=Initialize;", "Result=18;"},
      {"command names are case-sensitive", none, "CMD=destroy;SERIAL_NO=3;",
       "Result=18;SERIAL_NO=3;"},
      {"no command", none, "SERIAL_NO=9;",
       "SOURCE=ZelAudioContrller;CMD=;RETURN_VALUE=ERROR;SERIAL_NO=9;"},
      {"no command, no serial", none, "CMD=;",
       "SOURCE=ZelAudioContrller;CMD=;RETURN_VALUE=ERROR;"},
      {"an empty serial is not echoed", none, "CMD=Destroy;SERIAL_NO=;", "CMD=Destroy;Result=0;"},
      {"only the first 1023 bytes count", none, long_request, "CMD=Destroy;Result=0;SERIAL_NO=5;"},
      {"an empty message", none, "", "<no reply>"},
      {"stub: playback rate", none, "CMD=GetCurrentPlaybckSampleRateAndBits;",
       "CMD=GetCurrentPlaybckSampleRateAndBits;Result=18;SamplingRate=0;SamplingBits=0;"},
      {"stub: record device", none, "CMD=GetCurrentRecordDeviceName;",
       "CMD=GetCurrentRecordDeviceName;Result=18;DeviceName=;"},
      {"stub: device lists", none, "CMD=GetAllDeviceNames;",
       "CMD=GetAllDeviceNames;Result=18;PlaybackCount=0;RecordCount=0;"},
      {"stub: set a rate", none, "CMD=SetUSBRecordSampleRateAndBits;SamplingRate=48000;SamplingBits=16;",
       "CMD=SetUSBRecordSampleRateAndBits;Result=18;"},
      {"a rate without bits", none, "CMD=SetHDMIPlaybackSampleRateAndBits;SamplingRate=48000;",
       "CMD=SetHDMIPlaybackSampleRateAndBits;Result=17;"},
      {"USB playback id", none, "CMD=GetUSBPlaybackGUID;DeviceName=ZT USB Audio;",
       "CMD=GetUSBPlaybackGUID;Result=0;GUID={render-usb};"},
      {"another name", none, "CMD=GetUSBPlaybackGUID;DeviceName=Speakers;",
       "CMD=GetUSBPlaybackGUID;Result=18;GUID=;"},
      {"the name in other letter case", none, "CMD=GetUSBPlaybackGUID;DeviceName=ZT usb Audio;",
       "CMD=GetUSBPlaybackGUID;Result=18;GUID=;"},
      {"no name", none, "CMD=GetUSBPlaybackGUID;", "CMD=GetUSBPlaybackGUID;Result=17;"},
      {"a name that reads like a format", none, "CMD=GetUSBPlaybackGUID;DeviceName=%s%n%s%n;",
       "CMD=GetUSBPlaybackGUID;Result=18;GUID=;"},
      {"USB recorder id", none, "CMD=GetUSBRecorderGUID;DeviceName=ZT USB Audio;",
       "CMD=GetUSBRecorderGUID;Result=0;GUID={capture-usb};"},
      {"headset unplugged",
       [](Pc& pc, AudioSettings&) {
         // The requested name still equals the configured one, so the reply is Result=0 with an
         // empty id, not 18.
         pc.endpoints.Remove(u"{render-usb}");
         pc.endpoints.Remove(u"{capture-usb}");
       },
       "CMD=GetUSBRecorderGUID;DeviceName=ZT USB Audio;",
       "CMD=GetUSBRecorderGUID;Result=0;GUID=;"},
      {"two HDMI endpoints: the later one, its id cut to 8 bits", none,
       "CMD=GetHDMIPlaybackGUID;DeviceName=ZT HDMI Audio;",
       "CMD=GetHDMIPlaybackGUID;Result=0;GUID={hdmi-2-B};"},
      {"HDMI name matches case-sensitively",
       [](Pc&, AudioSettings& s) { s.HdmiNameKey = u"zt hdmi"; },
       "CMD=GetHDMIPlaybackGUID;DeviceName=ZT HDMI Audio;",
       "CMD=GetHDMIPlaybackGUID;Result=0;GUID=;"},
      {"USB playback name", none, "CMD=GetUSBPlaybackName;GUID={render-usb};",
       "CMD=GetUSBPlaybackName;Result=0;DeviceName=ZT USB Audio;"},
      {"playback name of a capture endpoint", none, "CMD=GetUSBPlaybackName;GUID={capture-usb};",
       "CMD=GetUSBPlaybackName;Result=0;DeviceName=;"},
      {"playback name of another device's endpoint", none,
       "CMD=GetUSBPlaybackName;GUID={render-other};", "CMD=GetUSBPlaybackName;Result=0;DeviceName=;"},
      {"USB recorder name", none, "CMD=GetUSBRecorderName;GUID={capture-usb};",
       "CMD=GetUSBRecorderName;Result=0;DeviceName=ZT USB Audio;"},
      {"HDMI name by its 8-bit id", none, "CMD=GetHDMIPlaybackName;GUID={hdmi-2-B};",
       "CMD=GetHDMIPlaybackName;Result=0;DeviceName=ZT HDMI Audio;"},
      {"no id", none, "CMD=GetHDMIPlaybackName;", "CMD=GetHDMIPlaybackName;Result=17;"},
      {"enumerator fails",
       [](Pc& pc, AudioSettings&) { pc.endpoints.fail = os::AudioEndpointError::kEnumerator; },
       "CMD=GetUSBPlaybackGUID;DeviceName=ZT USB Audio;", "CMD=GetUSBPlaybackGUID;Result=19;GUID=;"},
      {"enumeration fails",
       [](Pc& pc, AudioSettings&) { pc.endpoints.fail = os::AudioEndpointError::kEnumeration; },
       "CMD=GetHDMIPlaybackGUID;DeviceName=ZT HDMI Audio;",
       "CMD=GetHDMIPlaybackGUID;Result=19;GUID=;"},
      {"count fails",
       [](Pc& pc, AudioSettings&) { pc.endpoints.fail = os::AudioEndpointError::kCount; },
       "CMD=GetUSBRecorderName;GUID={capture-usb};", "CMD=GetUSBRecorderName;Result=19;DeviceName=;"},
      {"nothing configured: no endpoint name",
       [](Pc&, AudioSettings& s) { s = AudioSettings(); },
       "CMD=GetUSBPlaybackGUID;DeviceName=ZT USB Audio;", "CMD=GetUSBPlaybackGUID;Result=18;GUID=;"},
      {"no USB ids configured: no USB endpoint",
       [](Pc&, AudioSettings& s) { s.UsbAudioProductId.reset(); },
       "CMD=GetUSBPlaybackName;GUID={render-usb};", "CMD=GetUSBPlaybackName;Result=0;DeviceName=;"},
      {"no HDMI key configured: no HDMI endpoint",
       [](Pc&, AudioSettings& s) { s.HdmiNameKey.clear(); },
       "CMD=GetHDMIPlaybackName;GUID={hdmi-1};", "CMD=GetHDMIPlaybackName;Result=0;DeviceName=;"},
      {"gain on", none, "CMD=SetPlaybackVolumeGainStatus;Status=Enable;",
       "CMD=SetPlaybackVolumeGainStatus;Result=0;", {{true, kEnableReport}}},
      {"gain off", none, "CMD=SetPlaybackVolumeGainStatus;Status=Disable;",
       "CMD=SetPlaybackVolumeGainStatus;Result=0;", {{true, kDisableReport}}},
      {"a status in lower case", none, "CMD=SetPlaybackVolumeGainStatus;Status=enable;",
       "CMD=SetPlaybackVolumeGainStatus;Result=17;"},
      {"no status", none, "CMD=SetPlaybackVolumeGainStatus;",
       "CMD=SetPlaybackVolumeGainStatus;Result=17;"},
      {"gain read: on", [](Pc& pc, AudioSettings&) { pc.headset.gain_byte = 1; },
       "CMD=GetPlaybackVolumeGainStatus;", "CMD=GetPlaybackVolumeGainStatus;Result=0;Status=Enable;",
       {{false, kReadRequest}}},
      {"gain read: off", none, "CMD=GetPlaybackVolumeGainStatus;",
       "CMD=GetPlaybackVolumeGainStatus;Result=0;Status=Disable;", {{false, kReadRequest}}},
      {"gain read: a status of 2", [](Pc& pc, AudioSettings&) { pc.headset.gain_byte = 2; },
       "CMD=GetPlaybackVolumeGainStatus;", "CMD=GetPlaybackVolumeGainStatus;Result=1;Status=Disable;",
       {{false, kReadRequest}}},
      {"no headset", [](Pc& pc, AudioSettings&) { pc.headset.plugged = false; },
       "CMD=SetPlaybackVolumeGainStatus;Status=Enable;", "CMD=SetPlaybackVolumeGainStatus;Result=12;"},
      {"no HID list", [](Pc& pc, AudioSettings&) { pc.headset.enumeration_fails = true; },
       "CMD=GetPlaybackVolumeGainStatus;",
       "CMD=GetPlaybackVolumeGainStatus;Result=12;Status=Disable;"},
      {"the headset gone between listing and opening",
       [](Pc& pc, AudioSettings&) { pc.headset.vanishes = true; },
       "CMD=GetPlaybackVolumeGainStatus;",
       "CMD=GetPlaybackVolumeGainStatus;Result=12;Status=Disable;"},
      {"the key does not hold the product string",
       [](Pc&, AudioSettings& s) { s.HidDeviceKey = "Other Headset"; },
       "CMD=SetPlaybackVolumeGainStatus;Status=Enable;", "CMD=SetPlaybackVolumeGainStatus;Result=12;"},
      {"other HID ids", [](Pc&, AudioSettings& s) { s.HidProductId = 0x0C0D; },
       "CMD=SetPlaybackVolumeGainStatus;Status=Enable;", "CMD=SetPlaybackVolumeGainStatus;Result=12;"},
      {"nothing configured: no headset", [](Pc&, AudioSettings& s) { s = AudioSettings(); },
       "CMD=GetPlaybackVolumeGainStatus;",
       "CMD=GetPlaybackVolumeGainStatus;Result=12;Status=Disable;"},
      {"the write fails", [](Pc& pc, AudioSettings&) { pc.headset.set_fails = true; },
       "CMD=SetPlaybackVolumeGainStatus;Status=Enable;", "CMD=SetPlaybackVolumeGainStatus;Result=13;",
       {{true, kEnableReport}}},
      {"the read fails", [](Pc& pc, AudioSettings&) { pc.headset.get_fails = true; },
       "CMD=GetPlaybackVolumeGainStatus;",
       "CMD=GetPlaybackVolumeGainStatus;Result=14;Status=Disable;", {{false, kReadRequest}}},
      {"a product string filling its room counts whole",
       [](Pc& pc, AudioSettings& s) {
         // 96 units in all. If the last were dropped, "Z" and 94 "A" would remain, and the key
         // below holds exactly that, so the expected 12 shows that the last unit is compared too.
         const std::u16string full = u"Z" + std::u16string(95, u'A');
         for (FakeInterface& i : pc.headset.interfaces) i.product = audio_test::ProductString(full);
         s.HidDeviceKey = "Z" + std::string(94, 'A') + "!";
       },
       "CMD=SetPlaybackVolumeGainStatus;Status=Enable;", "CMD=SetPlaybackVolumeGainStatus;Result=12;"},
      {"... and ends there",
       [](Pc& pc, AudioSettings& s) {
         const std::u16string full = u"Z" + std::u16string(95, u'A');
         for (FakeInterface& i : pc.headset.interfaces) i.product = audio_test::ProductString(full);
         // Here the key ends with all 96 units of the product string. It matches only if the
         // string is taken to end with its last unit, although no zero follows it there.
         s.HidDeviceKey = "Headset Z" + std::string(95, 'A');
       },
       "CMD=SetPlaybackVolumeGainStatus;Status=Enable;", "CMD=SetPlaybackVolumeGainStatus;Result=0;",
       {{true, kEnableReport}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop, so removed endpoints, failure flags and recorded exchanges do not
    // carry over to the next case.
    Pc pc;
    AudioSettings settings = HeadsetSettings();
    c.arrange(pc, settings);
    // Published after arrange has edited the copy and before the server exists, so the first load
    // already sees the case's settings.
    SetTestSettings(settings);
    StartServing(pc);
    AwaitPipe();
    if (!c.before_initize) {
      ASSERT_EQ(Ask("CMD=Initize;"), "CMD=Initize;Result=0;");
    }
    EXPECT_EQ(Ask(c.request), c.reply);
    // The serving thread must be finished before the headset's records are read, since the fake
    // writes them without a lock.
    StopServing();
    // ASSERT, because the loop below indexes both lists by the same i.
    ASSERT_EQ(pc.headset.exchanges.size(), c.exchanges.size());
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
      EXPECT_EQ(pc.headset.exchanges[i].path, kVendorPath);
      EXPECT_EQ(pc.headset.exchanges[i].set, c.exchanges[i].set);
      EXPECT_EQ(pc.headset.exchanges[i].report, c.exchanges[i].report);
    }
    EXPECT_EQ(pc.headset.open_now, 0);
  }
}

// The headset's gain switched on and off and read back, each exchange on its vendor-defined
// interface, all on one server.
TEST_F(AudioPipeTest, SwitchesTheHeadsetsGainAndReadsItBack) {
  Pc pc;
  StartServing(pc);
  AwaitPipe();
  EXPECT_EQ(Ask("CMD=Initize;SERIAL_NO=7;"), "CMD=Initize;Result=0;SERIAL_NO=7;");
  // The fake keeps byte 15 of this write, 1, as its gain and returns it in byte 61 of the next
  // read, so the "Enable" that follows comes from the headset and not from a default.
  EXPECT_EQ(Ask("CMD=SetPlaybackVolumeGainStatus;Status=Enable;"),
            "CMD=SetPlaybackVolumeGainStatus;Result=0;");
  EXPECT_EQ(Ask("CMD=GetPlaybackVolumeGainStatus;SERIAL_NO=8;"),
            "CMD=GetPlaybackVolumeGainStatus;Result=0;Status=Enable;SERIAL_NO=8;");
  // Byte 15 is 0 now, which the next read has to show as "Disable".
  EXPECT_EQ(Ask("CMD=SetPlaybackVolumeGainStatus;Status=Disable;"),
            "CMD=SetPlaybackVolumeGainStatus;Result=0;");
  EXPECT_EQ(Ask("CMD=GetPlaybackVolumeGainStatus;"),
            "CMD=GetPlaybackVolumeGainStatus;Result=0;Status=Disable;");
  StopServing();
  // Each request makes exactly one exchange, in the order asked: a set or a get, with nothing read
  // back after a write.
  const std::vector<Exchange> expected = {
      {true, kEnableReport}, {false, kReadRequest}, {true, kDisableReport}, {false, kReadRequest}};
  ASSERT_EQ(pc.headset.exchanges.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(pc.headset.exchanges[i].path, kVendorPath);
    EXPECT_EQ(pc.headset.exchanges[i].set, expected[i].set);
    EXPECT_EQ(pc.headset.exchanges[i].report, expected[i].report);
  }
  EXPECT_EQ(pc.headset.open_now, 0);
}

// Of the headset's two HID interfaces only the vendor-defined one stays open for the report; the
// consumer-control one, listed first, is opened, looked at and closed.
TEST_F(AudioPipeTest, OnlyTheVendorInterfaceIsKeptOpen) {
  Pc pc;
  StartServing(pc);
  AwaitPipe();
  Ask("CMD=Initize;");
  EXPECT_EQ(Ask("CMD=SetPlaybackVolumeGainStatus;Status=Enable;"),
            "CMD=SetPlaybackVolumeGainStatus;Result=0;");
  // Both paths appear, in listed order, because the usage page can be read only from an opened
  // interface. The two closes are the consumer-control interface after the look and the vendor one
  // after the report.
  EXPECT_EQ(pc.headset.opened, (std::vector<std::u16string>{kConsumerPath, kVendorPath}));
  EXPECT_EQ(pc.headset.closes, 2);
  EXPECT_EQ(pc.headset.open_now, 0);
}

// A second "Initize" keeps the controller (and reloads the settings); "Destroy" only logs, and
// the controller's texts reach the wide log the server was given.
TEST_F(AudioPipeTest, InitizeAttachesOnceAndDestroyKeepsServing) {
  {
    // Earlier tests may have left entries in the global log. The inner block releases the lock
    // before the server starts, as CaptureWideLog takes the same mutex.
    std::lock_guard<os::Mutex> lock(g_wide_mu);
    g_wide_log.clear();
  }
  Pc pc;
  StartServing(pc);
  AwaitPipe();
  // The controller does not exist until the first "Initize".
  EXPECT_EQ(server_->controller(), nullptr);
  Ask("CMD=Initize;");
  WinAudioController* const first = server_->controller();
  // Without this check, two null pointers would pass the comparison further down.
  ASSERT_NE(first, nullptr);

  AudioSettings renamed = HeadsetSettings();
  renamed.UsbAudioEndpointName = "Renamed";
  // Changed while the server is running; the "Initize" below makes it load the new name.
  SetTestSettings(renamed);
  EXPECT_EQ(Ask("CMD=Initize;"), "CMD=Initize;Result=0;");
  EXPECT_EQ(server_->controller(), first);
  EXPECT_EQ(Ask("CMD=Destroy;"), "CMD=Destroy;Result=0;");
  // Answers under the new name, which proves both points at once: the settings were loaded again,
  // and the controller still works after "Destroy".
  EXPECT_EQ(Ask("CMD=GetUSBPlaybackGUID;DeviceName=Renamed;"),
            "CMD=GetUSBPlaybackGUID;Result=0;GUID={render-usb};");

  std::lock_guard<os::Mutex> lock(g_wide_mu);
  // The whole list is compared, so the order counts and an extra text fails. The second "Initize"
  // logs like the first, although it keeps the controller.
  EXPECT_EQ(g_wide_log, (std::vector<std::u16string>{
                            u"[AudioSetting]:Enter Init()", u"[AudioSetting]:Enter Init()",
                            u"[AudioSetting]:Enter Shutdown()",
                            u"[AudioSetting]:Enter GetUSBPlayerbackGUID"}));
}

// Another program that holds the pipe's name keeps it: the server says so once, shares nothing,
// tries again every 30 ms and serves once the name is free.
TEST_F(AudioPipeTest, WaitsForATakenName) {
  // The holder allows ten instances, so the name is not refused for want of a free one; the server
  // still has to stay off it.
  os::PipeServerOptions options;
  options.name = kAudioControllerPipeName;
  options.max_instances = 10;
  std::unique_ptr<os::PipeServer> squatter = os::PipeServer::Create(options);
  ASSERT_NE(squatter, nullptr);
  Pc pc;
  StartServing(pc);
  // The server's next pause begins once it has tried again after the one before.
  auto await_pause = [&] {
    // Right after an advance, the clock stands at the old deadline, so this equality holds only
    // once a new pause has begun. With a 30 ms wait and the clock at 30, the next deadline must be
    // 60.
    while (clock_.NextDeadline() != clock_.NowMs() + IPCServer::kDefaultRetryWaitMs) {
      // A zero wait only polls. If Serve has returned, no new deadline will come, and false ends
      // the loop.
      if (serving_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return false;
      std::this_thread::yield();
    }
    return true;
  };
  // Five pauses run out, so with the first try the server has found the name taken six times by
  // the log check.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(await_pause()) << "the server gave up on the name";
    clock_.AdvanceToNextDeadline();
  }
  // Waits for the pause after the fifth retry, so that anything this retry logged is already there
  // to be counted.
  ASSERT_TRUE(await_pause());
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0], "[ERR] \\\\.\\pipe\\ZelAudioControl is served by another program: this "
                      "server starts when it is free");
  // The name is freed while the server is in a pause; moving the clock then ends that pause and
  // lets the next try succeed.
  squatter->Close();
  squatter.reset();
  clock_.AdvanceToNextDeadline();
  AwaitPipe();
  EXPECT_EQ(Ask("CMD=Initize;"), "CMD=Initize;Result=0;");
  EXPECT_EQ(Log().size(), 1u);
}

// The thread entry the orchestration runs, and its stop hook, also when the stop comes first.
TEST_F(AudioPipeTest, ThreadEntryServesUntilItsStop) {
  Pc pc;
  SetAudioControllerSourcesForTest(&pc.endpoints, &pc.headset, LoadTestSettings);
  // Runs the entry itself instead of StartServing, so server_ stays empty and TearDown has no
  // server to stop.
  std::future<uint32_t> thread =
      std::async(std::launch::async, [] { return AudioControllerServerThread(nullptr); });
  AwaitPipe();
  EXPECT_EQ(Ask("CMD=Initize;SERIAL_NO=1;"), "CMD=Initize;Result=0;SERIAL_NO=1;");
  StopAudioControllerServer();
  // get blocks until the entry returns, so the server is destroyed below only after its thread has
  // finished.
  EXPECT_EQ(thread.get(), 0u);
  DestroyAudioControllerServer();
  EXPECT_EQ(os::WaitForPipe(kAudioControllerPipeName, 1), os::PipeStatus::kNotFound);

  SetAudioControllerSourcesForTest(&pc.endpoints, &pc.headset, LoadTestSettings);
  StopAudioControllerServer();
  // Called on the test's own thread: if the earlier stop were forgotten, the entry would go on
  // serving and this line would not return.
  EXPECT_EQ(AudioControllerServerThread(nullptr), 0u);
  // Clears the pointers to pc, which ends with this test.
  SetAudioControllerSourcesForTest(nullptr, nullptr, nullptr);
}

}  // namespace
