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
# A test that fails is run once more before it counts as failed: the tests that stop and start
# JACK servers meet, now and then on a loaded machine, libjack's own race when a client's server
# dies under it (its notification thread can end holding a lock that closing the client then
# waits for). A test that fails twice is a failure.
ctest --test-dir "$here/build" --output-on-failure -j "${KW_JOBS:-$(nproc)}" --timeout 300 \
    --repeat until-pass:2
