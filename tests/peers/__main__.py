"""Runs one peer process: python tests/peers --transport unix:<socket> --role NAME ... (peer.py)."""
import sys

import peer

sys.exit(peer.main(sys.argv))
