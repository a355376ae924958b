// OpenSSL as the independent implementation our cryptography is compared with (native builds
// only): AES-128, AES-CMAC and P-256, each call on a context of its own. Values go in and come out
// as the standards write them, most significant byte first; the callers reverse.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED  // EC_POINT_mul and EC_KEY: the plainest P-256 calls
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <vector>

namespace openssl_oracle {

using Bytes = std::vector<uint8_t>;

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "OpenSSL: %s failed\n", what);
  std::abort();
}

inline Bytes Aes128(const Bytes& key, const Bytes& block) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(32);
  int len = 0;
  if (ctx == nullptr || !EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr) ||
      !EVP_CIPHER_CTX_set_padding(ctx, 0) ||
      !EVP_EncryptUpdate(ctx, out.data(), &len, block.data(), static_cast<int>(block.size()))) {
    Fail("AES-128");
  }
  EVP_CIPHER_CTX_free(ctx);
  out.resize(16);
  return out;
}

// AES-CMAC with a fresh context per call, the MAC algorithm fetched once.
class Cmac {
 public:
  Cmac() : mac_(EVP_MAC_fetch(nullptr, "CMAC", nullptr)) {
    if (mac_ == nullptr) Fail("CMAC fetch");
  }
  ~Cmac() { EVP_MAC_free(mac_); }
  Cmac(const Cmac&) = delete;
  Cmac& operator=(const Cmac&) = delete;

  Bytes Tag(const Bytes& key, const Bytes& msg) const {
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac_);
    char cipher[] = "AES-128-CBC";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0), OSSL_PARAM_construct_end()};
    Bytes tag(16);
    size_t len = 0;
    if (ctx == nullptr || !EVP_MAC_init(ctx, key.data(), key.size(), params) ||
        !EVP_MAC_update(ctx, msg.data(), msg.size()) ||
        !EVP_MAC_final(ctx, tag.data(), &len, tag.size()) || len != 16) {
      Fail("CMAC");
    }
    EVP_MAC_CTX_free(ctx);
    return tag;
  }

 private:
  EVP_MAC* mac_;
};

inline Bytes ToBytes(const BIGNUM* bn) {
  Bytes out(32);
  if (BN_bn2binpad(bn, out.data(), 32) != 32) Fail("BN_bn2binpad");
  return out;
}

// P-256 with the low-level point calls for public keys and EVP_PKEY_derive for DHKeys.
class P256 {
 public:
  P256() : group_(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)), bn_ctx_(BN_CTX_new()) {
    if (group_ == nullptr || bn_ctx_ == nullptr) Fail("P-256 group");
  }
  ~P256() {
    BN_CTX_free(bn_ctx_);
    EC_GROUP_free(group_);
  }
  P256(const P256&) = delete;
  P256& operator=(const P256&) = delete;

  // d * G as (x, y).
  void PublicKey(const Bytes& d, Bytes& x, Bytes& y) const {
    BIGNUM* k = BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr);
    EC_POINT* q = EC_POINT_new(group_);
    BIGNUM* bx = BN_new();
    BIGNUM* by = BN_new();
    if (k == nullptr || q == nullptr || bx == nullptr || by == nullptr ||
        !EC_POINT_mul(group_, q, k, nullptr, nullptr, bn_ctx_) ||
        !EC_POINT_get_affine_coordinates(group_, q, bx, by, bn_ctx_)) {
      Fail("EC_POINT_mul");
    }
    x = ToBytes(bx);
    y = ToBytes(by);
    BN_free(by);
    BN_free(bx);
    EC_POINT_free(q);
    BN_free(k);
  }

  // A key object for d (with its public key), or for the public key (x, y) alone when d is empty.
  EVP_PKEY* Key(const Bytes& d, const Bytes& x, const Bytes& y) const {
    EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    BIGNUM* bx = BN_bin2bn(x.data(), 32, nullptr);
    BIGNUM* by = BN_bin2bn(y.data(), 32, nullptr);
    if (ec == nullptr || bx == nullptr || by == nullptr ||
        !EC_KEY_set_public_key_affine_coordinates(ec, bx, by)) {
      Fail("EC_KEY public key");
    }
    if (!d.empty()) {
      BIGNUM* k = BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr);
      if (k == nullptr || !EC_KEY_set_private_key(ec, k)) Fail("EC_KEY private key");
      BN_free(k);
    }
    EVP_PKEY* key = EVP_PKEY_new();
    if (key == nullptr || !EVP_PKEY_assign_EC_KEY(key, ec)) Fail("EVP_PKEY");
    BN_free(by);
    BN_free(bx);
    return key;
  }

  // The shared secret of `own` and `peer`, on a fresh derivation context.
  static Bytes Derive(EVP_PKEY* own, EVP_PKEY* peer) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
    Bytes secret(32);
    size_t len = secret.size();
    if (ctx == nullptr || EVP_PKEY_derive_init(ctx) <= 0 || EVP_PKEY_derive_set_peer(ctx, peer) <= 0 ||
        EVP_PKEY_derive(ctx, secret.data(), &len) <= 0 || len != 32) {
      Fail("EVP_PKEY_derive");
    }
    EVP_PKEY_CTX_free(ctx);
    return secret;
  }

 private:
  EC_GROUP* group_;
  BN_CTX* bn_ctx_;
};

}  // namespace openssl_oracle
