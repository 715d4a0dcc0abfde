#!/usr/bin/env bash
# Configures and builds Kettlewerk into the folder given (default: build), passing any further
# arguments to CMake. KW_TARGETS, when set, names the targets to build instead of all of them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
jobs=${KW_JOBS:-$(nproc)}
cmake -S "$here" -B "$here/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
targets=()
if [ -n "${KW_TARGETS:-}" ]; then
    read -r -a names <<<"$KW_TARGETS"
    for t in "${names[@]}"; do
        targets+=(--target "$t")
    done
fi
cmake --build "$here/$dir" -j "$jobs" "${targets[@]}"
