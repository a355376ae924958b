#include "stack/trace/trace_defs.h"
#include "tests/support/node/node.h"

int main(int argc, char** argv) {
  // Keeps the definition files' start-up load in the program, as in Corvane.exe.
  (void)corvane_trace_defs_anchor;
  return node::Main(argc, argv);
}
