#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
set -euo pipefail
packages=(
    build-essential g++-multilib cmake ninja-build pkg-config git
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
    nlohmann-json3-dev libssl-dev libgtest-dev googletest libgmock-dev libbenchmark-dev
    xvfb xauth imagemagick librsvg2-bin clang-format util-linux
)
# The Windows cross-build of the driver and the Wine that runs it (scripts/test-windows.sh);
# without recommends, so no fonts or desktop integration come along.
windows_packages=(
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
    binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
    wine wine64
)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
apt_get() {
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 "$@"
}

update_needed=0
# The x86 driver runs under the 32-bit Wine, which needs the i386 architecture.
if [ "$(dpkg --print-architecture)" = amd64 ]; then
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
        update_needed=1
    fi
    windows_packages+=(wine32:i386)
fi

missing_of() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done
}
mapfile -t missing < <(missing_of "${packages[@]}")
mapfile -t missing_windows < <(missing_of "${windows_packages[@]}")
if ((${#missing[@]} + ${#missing_windows[@]})) || ((update_needed)); then
    apt_get update
fi
if ((${#missing[@]})); then
    apt_get install -y "${missing[@]}"
fi
if ((${#missing_windows[@]})); then
    apt_get install -y --no-install-recommends "${missing_windows[@]}"
fi
