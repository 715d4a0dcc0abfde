#!/usr/bin/env bash
# Sets up, builds and runs every test of Kettlewerk. Arguments go to CMake (CI passes
# -DKW_WERROR=ON).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
"$here/scripts/build.sh" build "$@"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
ctest --test-dir "$here/build" --output-on-failure -j "${KW_JOBS:-$(nproc)}" --timeout 600
