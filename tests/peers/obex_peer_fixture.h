// The base of the tests that run one of our node's OBEX servers against a PyOBEX client on the peer:
// a scratch folder for the server's files and one run in which our node serves first and the
// peer's end ends it.
#pragma once

#include <string>
#include <utility>

#include "tests/peers/peer_fixture.h"
#include "tests/support/files.h"

namespace peertest {

// OBEX sessions move up to a few hundred kilobytes over the virtual controllers: the limits only
// end a hang.
inline constexpr Limits kObexLimits = {.up_ms = 10000, .run_ms = 240000, .end_ms = 90000};

class ObexServerWithPeer : public WithPeer {
 protected:
  // `name` sets the suite's folders apart: "peer-<name>" and "peer-<name>-program".
  explicit ObexServerWithPeer(const std::string& name)
      : WithPeer("peer-" + name), program_("peer-" + name + "-program") {}

  // Our node's server role comes up first and serves once it reports `ready`; the peer's client
  // role is started against it and its end ends the run.
  // Use as ASSERT_NO_FATAL_FAILURE(Serve(server, client, ready, &ran)).
  void Serve(RoleArgs server, RoleArgs client, const std::string& ready, Ran* ran) {
    Run({.node = std::move(server),
         .peer = std::move(client),
         .first = Side::kNode,
         .ready = ready,
         .ends = Side::kPeer,
         .limits = kObexLimits},
        ran);
  }

  testsupport::TempFolder program_;
};

}  // namespace peertest
