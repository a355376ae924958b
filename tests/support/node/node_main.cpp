#include "tests/support/node/node.h"

int main(int argc, char** argv) { return node::Main(argc, argv); }
