#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
set -euo pipefail
packages=(
    build-essential g++-multilib cmake ninja-build pkg-config git
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
    nlohmann-json3-dev libssl-dev libgtest-dev googletest libgmock-dev libbenchmark-dev
    xvfb xauth imagemagick librsvg2-bin clang-format util-linux
    clang-14 libfuzzer-14-dev
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
