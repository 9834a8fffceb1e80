#!/usr/bin/env bash
# Installs the Debian packages the project needs.
#   bash scripts/install-deps.sh          everything: running, and building and testing every
#                                         preset (scripts/test.sh)
#   bash scripts/install-deps.sh --run    only what scripts/run.sh builds and runs with: no
#                                         test libraries, cross-compilers, Wine or fuzzing tools
set -euo pipefail
scope=all
case "${1:-}" in
"") ;;
--run) scope=run ;;
*)
    echo "usage: $0 [--run]" >&2
    exit 2
    ;;
esac

# The release build of the panel, the device daemon, the driver and its host, the Xvfb
# server the panel runs on without a display, and the screenshot tool.
run_packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
    nlohmann-json3-dev libssl-dev
    xvfb xauth imagemagick util-linux
)
# What building and testing every preset adds: the 32-bit build and the emulator that runs
# its tests where the kernel runs no 32-bit programs, the test and benchmark libraries, the
# fuzzing compiler, formatting and artwork tools.
test_packages=(
    g++-multilib git libgtest-dev googletest libgmock-dev libbenchmark-dev
    librsvg2-bin clang-format clang-14 libfuzzer-14-dev
)
# Without recommends: no fonts, desktop integration or binfmt registration come along.
# The Windows cross-build of the driver and the Wine that runs it (scripts/test-windows.sh).
test_packages_lean=(
    qemu-user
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
if [ "$scope" = all ]; then
    # The x86 driver runs under the 32-bit Wine, which needs the i386 architecture.
    if [ "$(dpkg --print-architecture)" = amd64 ]; then
        if ! dpkg --print-foreign-architectures | grep -qx i386; then
            $SUDO dpkg --add-architecture i386
            update_needed=1
        fi
        test_packages_lean+=(wine32:i386)
    fi
else
    test_packages=()
    test_packages_lean=()
fi

missing_of() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done
}
mapfile -t missing < <(missing_of "${run_packages[@]}" "${test_packages[@]}")
mapfile -t missing_lean < <(missing_of "${test_packages_lean[@]}")
if ((${#missing[@]} + ${#missing_lean[@]})) || ((update_needed)); then
    apt_get update
fi
if ((${#missing[@]})); then
    apt_get install -y "${missing[@]}"
fi
if ((${#missing_lean[@]})); then
    apt_get install -y --no-install-recommends "${missing_lean[@]}"
fi
