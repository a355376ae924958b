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
#include "tests/peers/peer_process.h"

namespace {

constexpr uint32_t kUpLimitMs = 30000;
constexpr uint32_t kRunLimitMs = 120000;
constexpr uint32_t kPeerEndLimitMs = 30000;
constexpr uint32_t kSigtermLimitMs = 5000;

using peertest::Process;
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
  Process node(dir_, "node");
  Process peer(dir_, "peer");
  ASSERT_TRUE(peertest::StartNode(node, setup_, "le-priv-peripheral",
                                  {"--private-first", "1", "--auth", "9", "--trace", dir_.File("node.trace"),
                                   "--capture", dir_.File("node.btsnoop")}))
      << setup_.node;
  ASSERT_TRUE(node.WaitForKey("rpa", kUpLimitMs)) << node.Results().output;
  const std::string rpa = node.Results().Get("rpa");
  ASSERT_TRUE(peertest::StartPeer(peer, setup_, "le-priv-initiator",
                                  {"--le", "1", "--snoop", dir_.File("peer.btsnoop"), "--peer", rpa, "--sc", "1",
                                   "--io", "none"}))
      << setup_.python;
  int node_rc = -1;
  int peer_rc = -1;
  const bool node_ended = node.Wait(kRunLimitMs, &node_rc);
  const bool peer_ended = peer.Wait(node_ended ? kPeerEndLimitMs : 1, &peer_rc);
  peer.Terminate(kSigtermLimitMs);
  const Results a = node.Results();
  const Results b = peer.Results();
  SCOPED_TRACE("node:\n" + a.output + "peer:\n" + b.output);
  ASSERT_TRUE(node_ended);
  EXPECT_TRUE(peer_ended);
  EXPECT_EQ(node_rc, 0);
  EXPECT_EQ(peer_rc, 0);
  EXPECT_EQ(a.Get("status"), "done");
  EXPECT_FALSE(b.Has("error")) << b.Get("error");
  EXPECT_EQ(a.GetInt("buffers_left"), 0) << "GKI buffers left in use per pool: " << a.Get("pools_end");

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
