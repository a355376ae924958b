// LE privacy against an independent host: our stack node (privacy_role.cpp) turns privacy on and
// advertises from its resolvable private address; a Bumble central (le_priv_role.py) connects to
// that address and pairs by Secure Connections just works with bonding. The pairing's checks only
// agree when our side takes the address the peer saw, and the peer can resolve that address with
// the identity key it received. Both on btvirt, in real time.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/peers/peer_fixture.h"

namespace {

constexpr peertest::Limits kLimits = {.up_ms = 30000, .run_ms = 120000, .end_ms = 30000, .stop_ms = 5000};

using testsupport::Results;

std::vector<uint8_t> FromHex(const std::string& text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char ch : text)
    if (std::isxdigit(static_cast<unsigned char>(ch))) digits += ch;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// ah(irk, prand) with OpenSSL's AES: `irk` least significant byte first (as SMP carries it),
// `address` most significant byte first (as written); true when the hash part matches.
bool ResolvesUnder(const std::vector<uint8_t>& irk, const std::vector<uint8_t>& address) {
  if (irk.size() != 16 || address.size() != 6 || (address[0] & 0xC0) != 0x40) return false;
  uint8_t key[16], block[16] = {}, out[32];
  for (int i = 0; i < 16; ++i) key[i] = irk[15 - i];
  block[13] = address[0];
  block[14] = address[1];
  block[15] = address[2];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  const bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_EncryptUpdate(ctx, out, &n, block, 16) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok && out[13] == address[3] && out[14] == address[4] && out[15] == address[5];
}

class PrivacyWithPeer : public peertest::WithPeer {
 protected:
  PrivacyWithPeer() : WithPeer("peer-privacy") {}
};

TEST_F(PrivacyWithPeer, PeerPairsWithOurPrivateAddressAndResolvesItUnderTheKeyItReceived) {
  peertest::Ran ran;
  ASSERT_NO_FATAL_FAILURE(Run({.node = {"le-priv-peripheral", {"--private-first", "1", "--auth", "9"}},
                               .peer = {"le-priv-initiator", {"--le", "1", "--sc", "1", "--io", "none"}},
                               .first = peertest::Side::kNode,
                               .ready = "rpa",
                               .address = "rpa",
                               .limits = kLimits},
                              &ran));
  const Results& a = ran.node;
  const Results& b = ran.peer;
  SCOPED_TRACE(ran.Trace());
  const std::string rpa = a.Get("rpa");

  EXPECT_EQ((FromHex(rpa).at(0) & 0xC0), 0x40) << rpa;
  EXPECT_EQ(Lower(b.Get("connected_to")), Lower(rpa));
  EXPECT_EQ(a.GetInt("pair_reason"), 0);
  EXPECT_EQ(b.GetInt("paired"), 1);
  EXPECT_EQ(b.GetInt("pair_failure"), -1);
  EXPECT_EQ(b.GetInt("encrypted"), 1);
  // Our side of the pairing ran under the address the peer connected to.
  EXPECT_EQ(Lower(a.Get("conn_local")), Lower(rpa));
  EXPECT_EQ(a.GetInt("conn_local_type"), 1);
  // The peer knows us by our identity and can find us behind the private address.
  EXPECT_EQ(Lower(b.Get("identity")), Lower(a.Get("address")));
  EXPECT_TRUE(ResolvesUnder(FromHex(b.Get("irk")), FromHex(rpa))) << "irk " << b.Get("irk");
}

}  // namespace
