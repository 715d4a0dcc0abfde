#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Kettlewerk need, when they are
# missing. As root it installs them; otherwise through sudo where that works without a password
# prompt hanging a script; otherwise it names the missing packages and stops.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev librtmidi-dev libjack-jackd2-dev libasound2-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    jackd2 xvfb xdotool imagemagick fonts-dejavu-core
    clang libclang-rt-14-dev clang-format python3 python3-mido
    libfluidsynth-dev libsndfile1-dev timgm6mb-soundfont
    liblo-dev ableton-link-dev
    librsvg2-bin desktop-file-utils appstream shared-mime-info libxml2-utils man-db
    dpkg-dev file
)
if [ -n "${KW_EXTRA_PACKAGES:-}" ]; then
    read -r -a extra <<<"$KW_EXTRA_PACKAGES"
    packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
    as_root=(sudo)
else
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Install them as root (apt-get install ${missing[*]}) and run this again." >&2
    exit 1
fi
# jackd2 asks whether to enable real-time scheduling; the default answer is fine here.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
