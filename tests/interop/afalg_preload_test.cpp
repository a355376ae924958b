// Checks btvirt's preload through the same socket calls btvirt makes: AF_ALG against the AES-128
// vectors of FIPS-197 (appendices B and C.1) and the AES-CMAC vectors of RFC 4493, and its
// non-blocking sends to a client that reads slowly or not at all.
// Runs with the library in LD_PRELOAD; a plain program (no sanitizer runtime), like btvirt.
#include <linux/if_alg.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifndef SOL_ALG
#define SOL_ALG 279
#endif

namespace {

int g_failures = 0;

#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++g_failures;                                                   \
    }                                                                 \
  } while (0)

std::vector<uint8_t> Hex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size();) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Transform socket for `type`/`name` with `key`; -1 when any step fails.
int Transform(const char* type, const char* name, const std::vector<uint8_t>& key) {
  const int fd = socket(AF_ALG, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_alg sa{};
  sa.salg_family = AF_ALG;
  std::strncpy(reinterpret_cast<char*>(sa.salg_type), type, sizeof sa.salg_type - 1);
  std::strncpy(reinterpret_cast<char*>(sa.salg_name), name, sizeof sa.salg_name - 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      setsockopt(fd, SOL_ALG, ALG_SET_KEY, key.data(), static_cast<socklen_t>(key.size())) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One ECB operation as the peer does it: sendmsg with ALG_SET_OP, then read.
std::vector<uint8_t> Ecb(const std::vector<uint8_t>& key, int op, const std::vector<uint8_t>& in) {
  const int tfm = Transform("skcipher", "ecb(aes)", key);
  CHECK(tfm >= 0);
  if (tfm < 0) return {};
  const int fd = accept4(tfm, nullptr, nullptr, SOCK_CLOEXEC);
  CHECK(fd >= 0);
  char control[CMSG_SPACE(sizeof(int))] = {};
  iovec iov{const_cast<uint8_t*>(in.data()), in.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_ALG;
  c->cmsg_type = ALG_SET_OP;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &op, sizeof op);
  CHECK(sendmsg(fd, &msg, 0) == static_cast<ssize_t>(in.size()));
  std::vector<uint8_t> out(in.size());
  CHECK(read(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size()));
  close(fd);
  close(tfm);
  return out;
}

// CMAC of the concatenated `parts`, each but the last sent with MSG_MORE.
std::vector<uint8_t> Cmac(const std::vector<uint8_t>& key, const std::vector<std::vector<uint8_t>>& parts) {
  const int tfm = Transform("hash", "cmac(aes)", key);
  CHECK(tfm >= 0);
  if (tfm < 0) return {};
  const int fd = accept(tfm, nullptr, nullptr);
  CHECK(fd >= 0);
  for (size_t i = 0; i < parts.size(); ++i) {
    const int flags = i + 1 < parts.size() ? MSG_MORE : 0;
    CHECK(send(fd, parts[i].data(), parts[i].size(), flags) == static_cast<ssize_t>(parts[i].size()));
  }
  std::vector<uint8_t> out(16);
  CHECK(recv(fd, out.data(), out.size(), 0) == 16);
  close(fd);
  close(tfm);
  return out;
}

// One framed message of btvirt's size: a running counter, so a lost or torn message shows.
constexpr size_t kMessage = 197;

bool SendMessage(int fd, uint32_t n) {
  uint8_t m[kMessage];
  for (size_t i = 0; i < kMessage; ++i) m[i] = static_cast<uint8_t>(n + i);
  iovec iov[2] = {{m, 1}, {m + 1, kMessage - 1}};  // btvirt sends type byte and packet apart
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = 2;
  return sendmsg(fd, &msg, MSG_DONTWAIT) == static_cast<ssize_t>(kMessage);
}

// Reads everything until the writer closes; the number of whole, intact messages, or -1.
long ReadMessages(int fd) {
  std::vector<uint8_t> all;
  uint8_t buf[4096];
  for (ssize_t r; (r = read(fd, buf, sizeof buf)) > 0;) all.insert(all.end(), buf, buf + r);
  if (all.size() % kMessage != 0) return -1;
  for (size_t at = 0; at < all.size(); ++at) {
    if (all[at] != static_cast<uint8_t>(at / kMessage + at % kMessage)) return -1;
  }
  return static_cast<long>(all.size() / kMessage);
}

// A reader that starts late gets every message: the sends waited for room instead of failing.
// Run with a limit far above any scheduling delay, so only a send that failed to wait can fail it.
void CheckLateReaderGetsAll() {
  int sv[2];
  CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
  constexpr uint32_t kCount = 20000;  // several times what the socket holds
  long got = -2;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    got = ReadMessages(sv[1]);
  });
  uint32_t sent = 0;
  while (sent < kCount && SendMessage(sv[0], sent)) ++sent;
  close(sv[0]);
  reader.join();
  CHECK(sent == kCount);
  CHECK(got == static_cast<long>(kCount));
  close(sv[1]);
}

// A reader that takes nothing: the sends give up after the limit, on a message boundary.
void CheckSilentReaderIsGivenUp(int limit_ms) {
  int sv[2];
  CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
  const auto t0 = std::chrono::steady_clock::now();
  uint32_t sent = 0;
  while (SendMessage(sv[0], sent)) ++sent;
  const int error = errno;
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  CHECK(error == EAGAIN);
  CHECK(waited >= limit_ms);
  close(sv[0]);
  CHECK(ReadMessages(sv[1]) == static_cast<long>(sent));
  close(sv[1]);
}

// Other sockets are left alone: a full datagram socket refuses without waiting out the (long) limit.
void CheckDatagramsDoNotWait(int limit_ms) {
  int sv[2];
  CHECK(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) == 0);
  const auto t0 = std::chrono::steady_clock::now();
  int n = 0;
  while (SendMessage(sv[0], 0) && n < 100000) ++n;
  CHECK(errno == EAGAIN);
  CHECK(std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(limit_ms));
  close(sv[0]);
  close(sv[1]);
}

// The preload reads its limit once per process, so each limit gets a child of its own; the
// child's failed checks come back as its exit status.
void InChild(int limit_ms, void (*checks)(int)) {
  const pid_t pid = fork();
  CHECK(pid >= 0);
  if (pid == 0) {
    setenv("CORVANE_PRELOAD_SEND_WAIT_MS", std::to_string(limit_ms).c_str(), 1);
    checks(limit_ms);
    std::fflush(stderr);
    _exit(g_failures == 0 ? 0 : 1);
  }
  int status = 0;
  CHECK(waitpid(pid, &status, 0) == pid);
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

void CheckSendsWait() {
  constexpr int kShortLimitMs = 300;
  constexpr int kLongLimitMs = 60000;
  InChild(kLongLimitMs, [](int limit_ms) {
    CheckLateReaderGetsAll();
    CheckDatagramsDoNotWait(limit_ms);
  });
  InChild(kShortLimitMs, CheckSilentReaderIsGivenUp);
}

}  // namespace

int main() {
  CheckSendsWait();

  // FIPS-197 appendix B and C.1, both directions.
  struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } const aes[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
       "3925841d02dc09fbdc118597196a0b32"},
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
  };
  for (const auto& v : aes) {
    CHECK(Ecb(Hex(v.key), ALG_OP_ENCRYPT, Hex(v.plain)) == Hex(v.cipher));
    CHECK(Ecb(Hex(v.key), ALG_OP_DECRYPT, Hex(v.cipher)) == Hex(v.plain));
  }
  // Two blocks in one operation stay independent (ECB).
  {
    const auto key = Hex(aes[1].key);
    auto two = Hex(aes[1].plain);
    two.insert(two.end(), two.begin(), two.end());
    auto expected = Hex(aes[1].cipher);
    expected.insert(expected.end(), expected.begin(), expected.end());
    CHECK(Ecb(key, ALG_OP_ENCRYPT, two) == expected);
  }

  // RFC 4493 section 4, examples 1 to 4, whole and split with MSG_MORE.
  const auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto m64 = Hex(
      "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  struct {
    size_t length;
    const char* mac;
  } const cmac[] = {{0, "bb1d6929e95937287fa37d129b756746"},
                    {16, "070a16b46b4d4144f79bdd9dd04a287c"},
                    {40, "dfa66747de9ae63030ca32611497c827"},
                    {64, "51f0bebf7e3b9d92fc49741779363cfe"}};
  for (const auto& v : cmac) {
    const std::vector<uint8_t> m(m64.begin(), m64.begin() + static_cast<std::ptrdiff_t>(v.length));
    CHECK(Cmac(key, {m}) == Hex(v.mac));
    const size_t half = v.length / 2 + 3 > v.length ? v.length : v.length / 2 + 3;
    CHECK(Cmac(key, {std::vector<uint8_t>(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(half)),
                     std::vector<uint8_t>(m.begin() + static_cast<std::ptrdiff_t>(half), m.end())}) ==
          Hex(v.mac));
  }
  // A reused operation socket starts a new message after each result.
  {
    const int tfm = Transform("hash", "cmac(aes)", key);
    const int fd = accept(tfm, nullptr, nullptr);
    for (int round = 0; round < 2; ++round) {
      CHECK(write(fd, m64.data(), 16) == 16);
      uint8_t out[16];
      CHECK(read(fd, out, sizeof out) == 16);
      CHECK(std::vector<uint8_t>(out, out + 16) == Hex(cmac[1].mac));
    }
    close(fd);
    close(tfm);
  }

  // Other algorithms are refused as the kernel does; other descriptors pass through.
  {
    const int fd = socket(AF_ALG, SOCK_SEQPACKET, 0);
    CHECK(fd >= 0);
    sockaddr_alg sa{};
    sa.salg_family = AF_ALG;
    std::strcpy(reinterpret_cast<char*>(sa.salg_type), "hash");
    std::strcpy(reinterpret_cast<char*>(sa.salg_name), "sha1");
    CHECK(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == -1 && errno == ENOENT);
    close(fd);
    CHECK(Transform("skcipher", "ecb(aes)", Hex("0011")) == -1);
  }
  {
    int sv[2];
    CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
    CHECK(send(sv[0], "abc", 3, 0) == 3);
    CHECK(write(sv[0], "d", 1) == 1);
    char buf[8] = {};
    CHECK(recv(sv[1], buf, 3, MSG_WAITALL) == 3);
    CHECK(read(sv[1], buf + 3, 1) == 1);
    CHECK(std::string(buf) == "abcd");
    close(sv[0]);
    close(sv[1]);
  }

  if (g_failures) {
    std::fprintf(stderr, "%d checks failed\n", g_failures);
    return 1;
  }
  std::printf("btvirt preload: all vectors pass, sends wait for room\n");
  return 0;
}
