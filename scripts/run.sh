#!/usr/bin/env bash
# Installs what is missing, builds tessivar and starts it in the current
# directory, where its vault files live.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing g++ cmake make pkg-config libcrypto++-dev
build "$root/build/program" -DCMAKE_BUILD_TYPE=Release -DTESSIVAR_TESTS=OFF
exec "$root/build/program/tessivar"
