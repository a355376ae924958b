// Our P-256 and AES-CMAC beside OpenSSL's, in one run: public keys (d * G), DHKeys and CMACs of 65
// bytes (f4's message). OpenSSL gets a fresh context per operation (EVP_PKEY_derive, CMAC), as a
// pairing would use it. Prints operations per second and the time ratios, and fails (exit 1) when
// ours takes over 20 times OpenSSL's time per DHKey or over 10 times per MAC. Meaningful only in an
// optimised build without sanitizers (the bench preset).
//
//   smp_crypto_bench [seconds per measurement]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>

#include "gki/gki.h"
#include "stack/smp/smp_crypto.h"
#include "tests/stack/smp/openssl_oracle.h"

namespace {

using openssl_oracle::Bytes;

constexpr double kMaxDhKeyRatio = 20.0;
constexpr double kMaxMacRatio = 10.0;
constexpr int kMacMessageLen = 65;

Bytes Reversed(const Bytes& b) { return Bytes(b.rbegin(), b.rend()); }

// Operations per second of `op`, run in batches until `seconds` have passed.
double OpsPerSecond(double seconds, const std::function<void()>& op) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  long long ops = 0;
  double elapsed = 0;
  long long batch = 1;
  while (elapsed < seconds) {
    for (long long i = 0; i < batch; ++i) op();
    ops += batch;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (batch < 1024) batch *= 2;
  }
  return ops / elapsed;
}

// Prints one pair of measurements; returns ours' time per operation over OpenSSL's.
double Report(const char* what, double ours, double theirs) {
  const double ratio = theirs / ours;
  std::printf("%-22s ours %10.0f ops/s   OpenSSL %10.0f ops/s   ours takes %5.2fx the time\n", what,
              ours, theirs, ratio);
  return ratio;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: smp_crypto_bench [seconds per measurement]\n");
    return 2;
  }
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  std::printf("note: not an optimised build without sanitizers; configure the bench preset\n");
#endif
  GKI_init();
  GKI_unlock();

  std::mt19937_64 rng(65);
  auto take = [&rng](size_t n) {
    Bytes b(n);
    for (auto& byte : b) byte = static_cast<uint8_t>(rng());
    return b;
  };
  auto private_key = [&take] {
    Bytes d;
    do {
      d = take(32);
    } while (!smp_p256_private_key_usable(d.data()));
    return d;
  };

  const openssl_oracle::P256 ossl;
  const Bytes own = private_key(), peer = private_key();
  Bytes own_x, own_y, peer_x, peer_y;
  ossl.PublicKey(Reversed(own), own_x, own_y);
  ossl.PublicKey(Reversed(peer), peer_x, peer_y);
  EVP_PKEY* own_key = ossl.Key(Reversed(own), own_x, own_y);
  EVP_PKEY* peer_key = ossl.Key({}, peer_x, peer_y);
  const Bytes peer_x_le = Reversed(peer_x), peer_y_le = Reversed(peer_y);

  Bytes x(32), y(32), dhkey(32), bytes_out;
  const double our_pub =
      OpsPerSecond(seconds, [&] { smp_p256_public_key(own.data(), x.data(), y.data()); });
  const double their_pub = OpsPerSecond(seconds, [&] { ossl.PublicKey(own, own_x, own_y); });
  const double our_dh = OpsPerSecond(seconds, [&] {
    smp_p256_dhkey(own.data(), peer_x_le.data(), peer_y_le.data(), dhkey.data());
  });
  const double their_dh =
      OpsPerSecond(seconds, [&] { bytes_out = openssl_oracle::P256::Derive(own_key, peer_key); });

  const Bytes key = take(16), msg = take(kMacMessageLen);
  const openssl_oracle::Cmac cmac;
  Bytes mac(16);
  const double our_mac = OpsPerSecond(seconds, [&] {
    AES128_CMAC(key.data(), msg.data(), kMacMessageLen, 16, mac.data());
  });
  const double their_mac = OpsPerSecond(seconds, [&] { bytes_out = cmac.Tag(key, msg); });

  Report("P-256 public key", our_pub, their_pub);
  const double dh_ratio = Report("P-256 DHKey", our_dh, their_dh);
  const double mac_ratio = Report("AES-CMAC, 65 bytes", our_mac, their_mac);

  EVP_PKEY_free(peer_key);
  EVP_PKEY_free(own_key);
  GKI_shutdown();

  bool ok = true;
  if (dh_ratio > kMaxDhKeyRatio) {
    std::printf("FAIL: a DHKey takes over %.0f times OpenSSL's time\n", kMaxDhKeyRatio);
    ok = false;
  }
  if (mac_ratio > kMaxMacRatio) {
    std::printf("FAIL: a MAC takes over %.0f times OpenSSL's time\n", kMaxMacRatio);
    ok = false;
  }
  return ok ? 0 : 1;
}
