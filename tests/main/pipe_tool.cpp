// Plays the local programs the service must withstand on its pipes, for the end-to-end scenarios
// (tests/main/lifecycle.sh):
//
//   pipe_tool hold <pipe>                 connects and never writes; connects again when cut off
//   pipe_tool deaf <pipe> <message>       sends the message and never reads; again when cut off
//   pipe_tool send <pipe> <message>       sends the message and prints the answer
//   pipe_tool sendhex <pipe> <message>    the same, the answer printed as hex (binary replies)
//   pipe_tool tell <pipe> <message>       sends the message, waits until the server lets the
//                                         connection go and prints "told" (commands answered
//                                         elsewhere)
//   pipe_tool post <pipe> <message>...    sends each message on one connection, then
//                                         "BSV2_CLOSE_PIPE", waits until the server lets the
//                                         connection go and prints "posted" (lines answered
//                                         elsewhere)
//   pipe_tool listen <pipe>               holds the pipe and prints every message it receives,
//                                         and "disconnected" each time the server lets it go
//                                         (it then connects again)
//   pipe_tool squat <pipe> <instances>    takes the pipe's name before the service, answers "0"
//                                         to anything and prints what it received
//   pipe_tool hex <pipe> <HEX,HEX,...>    sends each binary request (its bytes in hexadecimal)
//                                         on one connection and prints each reply in hexadecimal,
//                                         one line each
//   pipe_tool switch <name> <text> [<name> <text> ...]
//                                         creates each shared-memory switch <name> (as the PC
//                                         client's log tool does), writes its <text> into it and
//                                         holds them
//   pipe_tool ask <pipe> text|length <message> <count> [<wait ms>]
//                                         sends the message (length: behind its 4-byte
//                                         little-endian length), reads <count> messages and prints
//                                         each on a line, bytes outside printable ASCII as %XX;
//                                         each answer is waited for up to 20 s or <wait ms>
//
// Messages may hold %XX escapes (%0D%0A for a line break). Every mode but send runs until it is
// killed; each prints one line when it is in place.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <thread>

#include "os/pipe.h"
#include "os/shared_memory.h"

namespace {

constexpr uint32_t kBusyWaitMs = 20000;
constexpr uint32_t kAnswerWaitMs = 20000;
// A binary request may start Bluetooth work that takes a while on the real clock.
constexpr uint32_t kHexAnswerWaitMs = 180000;

std::string Unescape(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (p[0] == '%' && std::isxdigit(static_cast<unsigned char>(p[1])) &&
        std::isxdigit(static_cast<unsigned char>(p[2]))) {
      const char hex[3] = {p[1], p[2], 0};
      out.push_back(static_cast<char>(std::strtoul(hex, nullptr, 16)));
      p += 2;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::unique_ptr<os::PipeClient> Connect(const std::string& pipe) {
  std::unique_ptr<os::PipeClient> client;
  if (os::PipeClient::Open(pipe, kBusyWaitMs, client) != os::PipeStatus::kOk) return nullptr;
  client->SetMessageMode();
  return client;
}

// A client that never writes learns of the cut-off from its read. One that never reads cannot
// tell, so it holds on a little longer than the service's client time-out and comes back.
constexpr auto kDeafHold = std::chrono::milliseconds(2500);

void AwaitCutOff(os::PipeClient& client) {
  char buffer[16];
  size_t n = 0;
  while (client.Read(buffer, sizeof buffer, &n) == os::PipeStatus::kOk) {
  }
}

int Hold(const std::string& pipe, const std::string* message) {
  bool first = true;
  for (;;) {
    std::unique_ptr<os::PipeClient> client = Connect(pipe);
    if (!client) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (message) {
      size_t written = 0;
      client->Write(message->data(), message->size(), &written);
    }
    if (first) Say(message ? "deaf client in place" : "holding client in place");
    first = false;
    if (message) {
      std::this_thread::sleep_for(kDeafHold);
    } else {
      AwaitCutOff(*client);
    }
  }
}

int Send(const std::string& pipe, const std::string& message, bool hex) {
  std::unique_ptr<os::PipeClient> client = Connect(pipe);
  if (!client) {
    Say("no pipe");
    return 1;
  }
  size_t written = 0;
  if (client->Write(message.data(), message.size(), &written) != os::PipeStatus::kOk) return 1;
  char answer[1024];
  size_t n = 0;
  if (client->Read(answer, sizeof answer, &n, kAnswerWaitMs) != os::PipeStatus::kOk) {
    Say("no answer");
    return 1;
  }
  if (!hex) {
    Say(std::string(answer, n));
    return 0;
  }
  std::string text;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(answer[i]));
    text += b;
  }
  Say(text);
  return 0;
}

std::string Escape(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '%') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

int Ask(const std::string& pipe, bool length_mode, std::string message, int count, uint32_t wait_ms) {
  std::unique_ptr<os::PipeClient> client = Connect(pipe);
  if (!client) {
    Say("no pipe");
    return 1;
  }
  if (length_mode) {
    const size_t n = message.size();
    const char length[4] = {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF),
                            static_cast<char>(n >> 16 & 0xFF), static_cast<char>(n >> 24 & 0xFF)};
    message.insert(0, length, sizeof length);
  }
  size_t written = 0;
  if (client->Write(message.data(), message.size(), &written) != os::PipeStatus::kOk) return 1;
  for (int i = 0; i < count; ++i) {
    std::string answer(4096, '\0');
    size_t n = 0;
    if (client->Read(answer.data(), answer.size(), &n, wait_ms) != os::PipeStatus::kOk) {
      Say("no answer");
      return 1;
    }
    Say(Escape(answer.substr(0, n)));
  }
  return 0;
}

int Tell(const std::string& pipe, const std::string& message) {
  std::unique_ptr<os::PipeClient> client = Connect(pipe);
  if (!client) {
    Say("no pipe");
    return 1;
  }
  size_t written = 0;
  if (client->Write(message.data(), message.size(), &written) != os::PipeStatus::kOk) return 1;
  char answer[1024];
  size_t n = 0;
  const os::PipeStatus status = client->Read(answer, sizeof answer, &n, kAnswerWaitMs);
  if (status == os::PipeStatus::kOk) {
    Say("unexpected answer: " + std::string(answer, n));
    return 1;
  }
  if (status == os::PipeStatus::kTimeout) {
    Say("not let go");
    return 1;
  }
  Say("told");
  return 0;
}

int Post(const std::string& pipe, const std::vector<std::string>& messages) {
  std::unique_ptr<os::PipeClient> client = Connect(pipe);
  if (!client) {
    Say("no pipe");
    return 1;
  }
  for (const std::string& message : messages) {
    size_t written = 0;
    if (client->Write(message.data(), message.size(), &written) != os::PipeStatus::kOk) {
      Say("write failed");
      return 1;
    }
  }
  const std::string close = "BSV2_CLOSE_PIPE";
  size_t written = 0;
  if (client->Write(close.data(), close.size(), &written) != os::PipeStatus::kOk) {
    Say("write failed");
    return 1;
  }
  char answer[1024];
  size_t n = 0;
  const os::PipeStatus status = client->Read(answer, sizeof answer, &n, kAnswerWaitMs);
  if (status == os::PipeStatus::kOk) {
    Say("unexpected answer: " + std::string(answer, n));
    return 1;
  }
  if (status == os::PipeStatus::kTimeout) {
    Say("not let go");
    return 1;
  }
  Say("posted");
  return 0;
}

int Listen(const std::string& pipe) {
  bool first = true;
  for (;;) {
    std::unique_ptr<os::PipeClient> client = Connect(pipe);
    if (!client) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (first) Say("listening client in place");
    first = false;
    char message[1024];
    size_t n = 0;
    while (client->Read(message, sizeof message, &n) == os::PipeStatus::kOk) Say(std::string(message, n));
    Say("disconnected");
  }
}

int Squat(const std::string& pipe, uint32_t instances) {
  os::PipeServerOptions options;
  options.name = pipe;
  options.max_instances = instances;
  uint32_t error = 0;
  std::unique_ptr<os::PipeServer> server = os::PipeServer::Create(options, &error);
  if (!server) {
    Say("cannot take the name, error " + std::to_string(error));
    return 1;
  }
  Say("squatting");
  for (;;) {
    if (server->Connect() != os::PipeStatus::kOk) {
      server->Disconnect();
      continue;
    }
    char message[1024];
    size_t n = 0;
    if (server->Read(message, sizeof message, &n, 5000) == os::PipeStatus::kOk) {
      Say("received: " + std::string(message, n));
      size_t written = 0;
      server->Write("0", 1, &written, 5000);
      server->WaitForClientClose(5000);
    }
    server->Disconnect();
  }
}

int Hex(const std::string& pipe, const std::string& list) {
  std::unique_ptr<os::PipeClient> client = Connect(pipe);
  if (!client) {
    Say("no pipe");
    return 1;
  }
  client->SetMessageMode();
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(',', start), list.size());
    const std::string hex = list.substr(start, end - start);
    start = end + 1;
    std::string request;
    for (size_t i = 0; i + 2 <= hex.size(); i += 2)
      request.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    size_t written = 0;
    if (client->Write(request.data(), request.size(), &written) != os::PipeStatus::kOk) {
      Say("write failed");
      return 1;
    }
    unsigned char reply[256];
    size_t n = 0;
    if (client->Read(reply, sizeof reply, &n, kHexAnswerWaitMs) != os::PipeStatus::kOk) {
      Say("no answer");
      return 1;
    }
    std::string text;
    char byte[3];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(byte, sizeof byte, "%02X", reply[i]);
      text += byte;
    }
    Say(text);
  }
  return 0;
}

// Holds shared-memory switches, each with its text in it, until killed (a block lives while a
// handle to it is open). `pairs` alternates names and texts.
int Switch(const std::vector<std::string>& pairs) {
  constexpr size_t kSwitchBytes = 1024;
  std::vector<std::unique_ptr<os::SharedMemory>> blocks;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const std::string& name = pairs[i];
    const std::string& text = pairs[i + 1];
    blocks.push_back(os::SharedMemory::Create(name, kSwitchBytes));
    if (blocks.back() == nullptr || !blocks.back()->WriteText(std::u16string(text.begin(), text.end()))) {
      std::fprintf(stderr, "pipe_tool: no switch %s\n", name.c_str());
      return 1;
    }
  }
  Say(blocks.size() == 1 ? "switch in place" : "switches in place");
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pipe_tool hold|deaf|send|sendhex|ask|tell|post|listen|squat|hex|switch <pipe> [message|instances|requests]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string pipe = argv[2];
  if (mode == "hold") return Hold(pipe, nullptr);
  if (mode == "deaf" && argc >= 4) {
    const std::string message = Unescape(argv[3]);
    return Hold(pipe, &message);
  }
  if (mode == "send" && argc >= 4) return Send(pipe, Unescape(argv[3]), false);
  if (mode == "sendhex" && argc >= 4) return Send(pipe, Unescape(argv[3]), true);
  if (mode == "ask" && argc >= 6) {
    const uint32_t wait_ms = argc >= 7 ? static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10)) : kAnswerWaitMs;
    return Ask(pipe, std::string(argv[3]) == "length", Unescape(argv[4]), std::atoi(argv[5]), wait_ms);
  }
  if (mode == "tell" && argc >= 4) return Tell(pipe, Unescape(argv[3]));
  if (mode == "listen") return Listen(pipe);
  if (mode == "post" && argc >= 4) {
    std::vector<std::string> messages;
    for (int i = 3; i < argc; ++i) messages.push_back(Unescape(argv[i]));
    return Post(pipe, messages);
  }
  if (mode == "hex" && argc >= 4) return Hex(pipe, argv[3]);
  if (mode == "switch" && argc >= 4 && argc % 2 == 0) return Switch(std::vector<std::string>(argv + 2, argv + argc));
  if (mode == "squat" && argc >= 4) {
    return Squat(pipe, static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  }
  std::fprintf(stderr, "pipe_tool: bad arguments\n");
  return 2;
}
