// Serial-transport role of the stack node:
//   bring-up  brings the stack up on its transport and ends (the library reports the address).
#include "tests/support/node/node.h"

namespace {

int RunBringUp(node::Node&) { return 0; }

const node::Role kBringUp("bring-up", RunBringUp, "");

}  // namespace
