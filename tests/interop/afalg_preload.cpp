// Kernel crypto sockets (AF_ALG) served in user space, for test peers that need them on a kernel
// built without them. Loaded with LD_PRELOAD into the peer; it answers only the two algorithms the
// interop peer opens, AES-128 in ECB mode ("skcipher" "ecb(aes)") and AES-CMAC ("hash"
// "cmac(aes)"), and passes every other socket and descriptor through untouched.
//
// The calls follow the kernel's interface: socket(AF_ALG) gives a transform socket, bind() names
// the algorithm, setsockopt(SOL_ALG, ALG_SET_KEY) sets the key, accept() gives an operation socket.
// On the operation socket, data goes in with sendmsg/send/write (an ALG_SET_OP control message
// chooses encrypt or decrypt; a hash keeps collecting while MSG_MORE is set) and the result comes
// out with read/recv/recvmsg. Each emulated socket is backed by a real descriptor on /dev/null so
// that close(), dup-free event loops and descriptor numbering behave as usual.
//
// It also makes btvirt's sends to its clients wait for room. btvirt hands each packet to the
// receiving client's Unix stream socket with one sendmsg(MSG_DONTWAIT) and drops it when the
// socket is full, although the sending client already got its credit back: a host that reads more
// slowly than its peer writes (a Python host behind a C++ one) silently loses ACL data, or gets
// half a packet and loses its framing. Such a send to a Unix stream socket therefore waits until
// the whole message is in, as a controller holds its credits while it cannot deliver; only a
// client that takes nothing for kSendWaitMs (CORVANE_PRELOAD_SEND_WAIT_MS) is given up on, as
// btvirt would give up at once.
//
// This is test infrastructure only; it never runs in the product.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/if_alg.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#ifndef SOL_ALG
#define SOL_ALG 279
#endif

namespace {

enum class Algorithm { kNone, kEcbAes, kCmacAes };

struct AlgSocket {
  bool operation = false;  // false: transform socket (bind, key); true: accepted operation socket
  Algorithm algorithm = Algorithm::kNone;
  std::vector<uint8_t> key;
  int op = ALG_OP_ENCRYPT;
  std::vector<uint8_t> input;   // hash: message so far
  std::vector<uint8_t> output;  // result waiting to be read
  bool hash_pending = false;    // a hash message was started and not yet finished
};

std::mutex g_mu;
std::map<int, AlgSocket> g_sockets;

template <typename F>
F Real(const char* name) {
  static_assert(sizeof(F) == sizeof(void*));
  void* p = dlsym(RTLD_NEXT, name);
  F f;
  std::memcpy(&f, &p, sizeof f);
  return f;
}

#define REAL(name) static const auto real_##name = Real<decltype(&::name)>(#name)

int NewBackingFd(int flags) {
  REAL(open);
  int o = O_RDWR;
  if (flags & SOCK_CLOEXEC) o |= O_CLOEXEC;
  if (flags & SOCK_NONBLOCK) o |= O_NONBLOCK;
  return real_open("/dev/null", o);
}

bool KeyValid(const std::vector<uint8_t>& key) {
  return key.size() == 16 || key.size() == 24 || key.size() == 32;
}

const EVP_CIPHER* EcbCipher(size_t key_size) {
  switch (key_size) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    default: return EVP_aes_256_ecb();
  }
}

bool Ecb(const std::vector<uint8_t>& key, bool encrypt, const uint8_t* in, size_t size,
         std::vector<uint8_t>* out) {
  if (size % 16 != 0) return false;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  out->assign(size + 16, 0);
  int n = 0, tail = 0;
  const bool ok = EVP_CipherInit_ex(ctx, EcbCipher(key.size()), nullptr, key.data(), nullptr,
                                    encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_CipherUpdate(ctx, out->data(), &n, in, static_cast<int>(size)) == 1 &&
                  EVP_CipherFinal_ex(ctx, out->data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return false;
  out->resize(static_cast<size_t>(n + tail));
  return true;
}

bool Cmac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& message,
          std::vector<uint8_t>* out) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  if (!mac) return false;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  const char* cipher = key.size() == 16 ? "AES-128-CBC" : key.size() == 24 ? "AES-192-CBC" : "AES-256-CBC";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, const_cast<char*>(cipher), 0),
      OSSL_PARAM_construct_end()};
  out->assign(16, 0);
  size_t n = 0;
  const bool ok = ctx && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx, message.data(), message.size()) == 1 &&
                  EVP_MAC_final(ctx, out->data(), &n, out->size()) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  if (!ok) return false;
  out->resize(n);
  return true;
}

// Takes the data of one send on an operation socket. Returns the bytes taken or -1 with errno.
ssize_t Feed(AlgSocket& s, const struct msghdr* msg, int flags) {
  for (cmsghdr* c = msg->msg_controllen ? CMSG_FIRSTHDR(msg) : nullptr; c;
       c = CMSG_NXTHDR(const_cast<msghdr*>(msg), c)) {
    if (c->cmsg_level != SOL_ALG) continue;
    if (c->cmsg_type == ALG_SET_OP && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
      std::memcpy(&s.op, CMSG_DATA(c), sizeof(int));
    }
    // ECB and CMAC take no IV; ALG_SET_IV is accepted and ignored.
  }
  std::vector<uint8_t> data;
  for (size_t i = 0; i < msg->msg_iovlen; ++i) {
    const auto* b = static_cast<const uint8_t*>(msg->msg_iov[i].iov_base);
    data.insert(data.end(), b, b + msg->msg_iov[i].iov_len);
  }
  if (!KeyValid(s.key)) {
    errno = ENOKEY;
    return -1;
  }
  if (s.algorithm == Algorithm::kEcbAes) {
    if (!Ecb(s.key, s.op == ALG_OP_ENCRYPT, data.data(), data.size(), &s.output)) {
      errno = EINVAL;
      return -1;
    }
    return static_cast<ssize_t>(data.size());
  }
  if (!s.hash_pending) s.input.clear();
  s.input.insert(s.input.end(), data.begin(), data.end());
  s.hash_pending = true;
  if (!(flags & MSG_MORE)) {
    if (!Cmac(s.key, s.input, &s.output)) {
      errno = EINVAL;
      return -1;
    }
    s.hash_pending = false;
    s.input.clear();
  }
  return static_cast<ssize_t>(data.size());
}

// Hands out the result of the last operation. Returns the bytes given or -1 with errno.
ssize_t Drain(AlgSocket& s, const struct iovec* iov, size_t iovcnt) {
  if (s.algorithm == Algorithm::kCmacAes && s.output.empty()) {
    // A read finishes the message in progress, an empty one included.
    if (!Cmac(s.key, s.input, &s.output)) {
      errno = EINVAL;
      return -1;
    }
    s.hash_pending = false;
    s.input.clear();
  }
  size_t given = 0;
  for (size_t i = 0; i < iovcnt && given < s.output.size(); ++i) {
    const size_t n = std::min(iov[i].iov_len, s.output.size() - given);
    std::memcpy(iov[i].iov_base, s.output.data() + given, n);
    given += n;
  }
  s.output.erase(s.output.begin(), s.output.begin() + static_cast<std::ptrdiff_t>(given));
  return static_cast<ssize_t>(given);
}

constexpr int kSendWaitMs = 5000;

int SendWaitMs() {
  static const int ms = [] {
    const char* v = std::getenv("CORVANE_PRELOAD_SEND_WAIT_MS");
    return v && *v ? std::atoi(v) : kSendWaitMs;
  }();
  return ms;
}

bool IsUnixStream(int fd) {
  int domain = 0;
  int type = 0;
  socklen_t len = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return false;
  len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && domain == AF_UNIX && type == SOCK_STREAM;
}

// A non-blocking send that waits for room (see the top of the file): the whole message or, once
// the client has taken nothing for the limit, what went in so far (-1 with EAGAIN when nothing did).
ssize_t SendWaiting(ssize_t (*real_sendmsg)(int, const msghdr*, int), int fd, const msghdr* msg, int flags) {
  ssize_t r = real_sendmsg(fd, msg, flags);
  const int error = errno;
  if (!(flags & MSG_DONTWAIT) || (r < 0 && error != EAGAIN && error != EWOULDBLOCK) || !IsUnixStream(fd)) {
    errno = error;
    return r;
  }
  size_t total = 0;
  for (size_t i = 0; i < msg->msg_iovlen; ++i) total += msg->msg_iov[i].iov_len;
  size_t sent = r < 0 ? 0 : static_cast<size_t>(r);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SendWaitMs());
  while (sent < total) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLOUT, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    // The rest of the message; a control message goes only with its first byte.
    std::vector<iovec> rest;
    size_t skip = sent;
    for (size_t i = 0; i < msg->msg_iovlen; ++i) {
      const iovec& v = msg->msg_iov[i];
      if (skip >= v.iov_len) {
        skip -= v.iov_len;
        continue;
      }
      rest.push_back({static_cast<char*>(v.iov_base) + skip, v.iov_len - skip});
      skip = 0;
    }
    msghdr m = *msg;
    m.msg_iov = rest.data();
    m.msg_iovlen = rest.size();
    if (sent > 0) {
      m.msg_control = nullptr;
      m.msg_controllen = 0;
    }
    r = real_sendmsg(fd, &m, flags);
    if (r < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      if (sent == 0) return -1;
      break;
    }
    // Room was made: the client is alive, so the limit counts from here.
    sent += static_cast<size_t>(r);
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SendWaitMs());
  }
  if (sent == 0) {
    errno = EAGAIN;
    return -1;
  }
  return static_cast<ssize_t>(sent);
}

AlgSocket* Find(int fd) {
  auto it = g_sockets.find(fd);
  return it == g_sockets.end() ? nullptr : &it->second;
}

// Whether `fd` is an emulated socket. Calls on other descriptors go through without the lock: they
// may block, and another thread may be waiting on the same socket's other end.
bool IsAlg(int fd) {
  std::lock_guard<std::mutex> g(g_mu);
  return Find(fd) != nullptr;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int socket(int domain, int type, int protocol) {
  REAL(socket);
  if (domain != AF_ALG) return real_socket(domain, type, protocol);
  if ((type & 0xF) != SOCK_SEQPACKET || protocol != 0) {
    errno = EPROTONOSUPPORT;
    return -1;
  }
  const int fd = NewBackingFd(type);
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> g(g_mu);
  g_sockets[fd] = AlgSocket{};
  return fd;
}

__attribute__((visibility("default"))) int bind(int fd, const struct sockaddr* addr,
                                                socklen_t len) {
  REAL(bind);
  if (!IsAlg(fd)) return real_bind(fd, addr, len);
  std::lock_guard<std::mutex> g(g_mu);
  AlgSocket* s = Find(fd);
  if (!s) return real_bind(fd, addr, len);
  if (s->operation || !addr || len < sizeof(sockaddr_alg) || addr->sa_family != AF_ALG) {
    errno = EINVAL;
    return -1;
  }
  sockaddr_alg sa;
  std::memcpy(&sa, addr, sizeof sa);
  const std::string type(reinterpret_cast<const char*>(sa.salg_type),
                         strnlen(reinterpret_cast<const char*>(sa.salg_type), sizeof sa.salg_type));
  const std::string name(reinterpret_cast<const char*>(sa.salg_name),
                         strnlen(reinterpret_cast<const char*>(sa.salg_name), sizeof sa.salg_name));
  if (type == "skcipher" && name == "ecb(aes)") {
    s->algorithm = Algorithm::kEcbAes;
  } else if (type == "hash" && name == "cmac(aes)") {
    s->algorithm = Algorithm::kCmacAes;
  } else {
    errno = ENOENT;
    return -1;
  }
  return 0;
}

__attribute__((visibility("default"))) int setsockopt(int fd, int level, int name,
                                                      const void* value, socklen_t len) {
  REAL(setsockopt);
  if (!IsAlg(fd)) return real_setsockopt(fd, level, name, value, len);
  std::lock_guard<std::mutex> g(g_mu);
  AlgSocket* s = Find(fd);
  if (!s) return real_setsockopt(fd, level, name, value, len);
  if (level != SOL_ALG || name != ALG_SET_KEY || s->operation || !value) {
    errno = ENOPROTOOPT;
    return -1;
  }
  std::vector<uint8_t> key(static_cast<const uint8_t*>(value),
                           static_cast<const uint8_t*>(value) + len);
  if (!KeyValid(key)) {
    errno = EINVAL;
    return -1;
  }
  s->key = std::move(key);
  return 0;
}

__attribute__((visibility("default"))) int accept4(int fd, struct sockaddr* addr,
                                                   socklen_t* len, int flags) {
  REAL(accept4);
  if (!IsAlg(fd)) return real_accept4(fd, addr, len, flags);
  std::lock_guard<std::mutex> g(g_mu);
  AlgSocket* s = Find(fd);
  if (!s) return real_accept4(fd, addr, len, flags);
  if (s->operation || s->algorithm == Algorithm::kNone) {
    errno = EINVAL;
    return -1;
  }
  const int op_fd = NewBackingFd(flags);
  if (op_fd < 0) return -1;
  AlgSocket op;
  op.operation = true;
  op.algorithm = s->algorithm;
  op.key = s->key;
  g_sockets[op_fd] = std::move(op);
  return op_fd;
}

__attribute__((visibility("default"))) int accept(int fd, struct sockaddr* addr, socklen_t* len) {
  return accept4(fd, addr, len, 0);
}

__attribute__((visibility("default"))) ssize_t sendmsg(int fd, const struct msghdr* msg,
                                                       int flags) {
  REAL(sendmsg);
  {
    std::lock_guard<std::mutex> g(g_mu);
    AlgSocket* s = Find(fd);
    if (s) {
      if (!s->operation) {
        errno = EINVAL;
        return -1;
      }
      return Feed(*s, msg, flags);
    }
  }
  return SendWaiting(real_sendmsg, fd, msg, flags);
}

__attribute__((visibility("default"))) ssize_t send(int fd, const void* buf, size_t size,
                                                    int flags) {
  REAL(send);
  if (!IsAlg(fd)) return real_send(fd, buf, size, flags);
  iovec iov{const_cast<void*>(buf), size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  return sendmsg(fd, &msg, flags);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* buf, size_t size) {
  REAL(write);
  if (!IsAlg(fd)) return real_write(fd, buf, size);
  return send(fd, buf, size, 0);
}

__attribute__((visibility("default"))) ssize_t writev(int fd, const struct iovec* iov, int count) {
  REAL(writev);
  if (!IsAlg(fd)) return real_writev(fd, iov, count);
  msghdr msg{};
  msg.msg_iov = const_cast<iovec*>(iov);
  msg.msg_iovlen = static_cast<size_t>(count);
  return sendmsg(fd, &msg, 0);
}

__attribute__((visibility("default"))) ssize_t recvmsg(int fd, struct msghdr* msg, int flags) {
  REAL(recvmsg);
  if (!IsAlg(fd)) return real_recvmsg(fd, msg, flags);
  std::lock_guard<std::mutex> g(g_mu);
  AlgSocket* s = Find(fd);
  if (!s) return real_recvmsg(fd, msg, flags);
  if (!s->operation) {
    errno = EINVAL;
    return -1;
  }
  msg->msg_controllen = 0;
  msg->msg_flags = 0;
  return Drain(*s, msg->msg_iov, msg->msg_iovlen);
}

__attribute__((visibility("default"))) ssize_t recv(int fd, void* buf, size_t size, int flags) {
  REAL(recv);
  if (!IsAlg(fd)) return real_recv(fd, buf, size, flags);
  iovec iov{buf, size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  return recvmsg(fd, &msg, flags);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void* buf, size_t size) {
  REAL(read);
  if (!IsAlg(fd)) return real_read(fd, buf, size);
  return recv(fd, buf, size, 0);
}

__attribute__((visibility("default"))) int close(int fd) {
  REAL(close);
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_sockets.erase(fd);
  }
  return real_close(fd);
}

}  // extern "C"
