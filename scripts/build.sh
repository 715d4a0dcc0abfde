#!/usr/bin/env bash
# Configures and builds Kettlewerk into the folder given (default: build), passing any further
# arguments to CMake.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
jobs=${KW_JOBS:-$(nproc)}
cmake -S "$here" -B "$here/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$here/$dir" -j "$jobs"
