#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Korvantis need.
# Only missing packages are installed, so a second run costs a dpkg query.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    qt6-base-dev libqt6opengl6-dev
    xvfb xauth libgl1-mesa-dri
    fonts-wqy-microhei
    libbenchmark-dev
    # peers measured against in bench/ (linked into benchmark programs only)
    libosd-dev libcgal-dev libtinyobjloader-dev libassimp-dev libsimdjson-dev
    # fast number parsing for the scene file reader
    libfast-float-dev
    # end-to-end tests drive the real window with synthetic key and mouse input
    xdotool
    # external validation of exported files
    assimp-utils
    # libFuzzer targets (make fuzz): clang with its fuzzer and sanitizer runtimes
    clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing packages: ${missing[*]}; run as root (or: sudo make $*)" >&2
    exit 1
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -o DPkg::Lock::Timeout=300
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}"
