#!/usr/bin/env bash
# The check scripts/test runs before the fuzzers, on planted targets: one without seeds (and one with
# an empty seed folder) fails the check by name; once both have seeds it passes.
set -euo pipefail
check=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/bin/fuzz_planted.dir" "$dir/corpus/fuzz_seeded" "$dir/corpus/fuzz_empty"
for name in fuzz_planted fuzz_seeded fuzz_empty; do printf '#!/bin/sh\n' >"$dir/bin/$name"; chmod +x "$dir/bin/$name"; done
echo seed >"$dir/corpus/fuzz_seeded/one"
fail() { echo "FAIL: $*"; exit 1; }

rc=0; out=$("$check" "$dir/bin" "$dir/corpus") || rc=$?
((rc == 1)) || fail "exit $rc with a target without seeds"
[[ $out == *fuzz_planted* ]] || fail "the seedless target is not named: $out"
[[ $out == *fuzz_empty* ]] || fail "the target with an empty seed folder is not named: $out"
[[ $out != *fuzz_seeded* ]] || fail "the seeded target is named: $out"

mkdir -p "$dir/corpus/fuzz_planted"; echo seed >"$dir/corpus/fuzz_planted/one"
echo seed >"$dir/corpus/fuzz_empty/one"
rc=0; out=$("$check" "$dir/bin" "$dir/corpus") || rc=$?
((rc == 0)) || fail "exit $rc with every target seeded: $out"
echo "PASS"
