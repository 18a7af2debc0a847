#!/usr/bin/env bash
# Gradescope runs this once, as root, when it builds the autograder: gas-verifica from the
# Debian package in the autograder zip, the compiler for the hand-ins, and jq for a hand-in
# that does not compile.
set -euo pipefail
root=${AUTOGRADER:-/autograder}
apt-get update
apt-get install -y --no-install-recommends "$root"/source/gas_*.deb g++ jq
