#!/usr/bin/env bash
# Cross-builds BriselASIO.dll and asio-host.exe for x64 and x86 Windows (mingw-w64), checks
# the DLLs' exports and every import, then runs each pair under Wine in a private, headless
# prefix: regsvr32 registers the driver, asio-host.exe finds "Brisel Audio", creates it
# through COM and checks what a driver with no bus driver answers, regsvr32 /u removes it.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
clsid="{4C4C95D3-DAED-4054-AFAE-0EE8A8166D91}"
class_key="HKCR\\CLSID\\$clsid"
driver_key="HKLM\\SOFTWARE\\ASIO\\Brisel Audio"
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

for preset in win64 win32; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done

# ---- exports and imports
# Windows' own DLLs; anything else (libstdc++-6.dll, libgcc_s_*.dll, libwinpthread-1.dll)
# would have to be shipped beside the driver.
system_dlls="advapi32.dll avrt.dll cfgmgr32.dll kernel32.dll msvcrt.dll ole32.dll user32.dll winmm.dll"
expected_exports="DllCanUnloadNow DllGetClassObject DllMain DllRegisterServer DllUnregisterServer"

imports_of() {
    x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u
}
exports_of() {
    # The name table follows "[Ordinal/Name Pointer] Table": "[   0] DllCanUnloadNow".
    x86_64-w64-mingw32-objdump -p "$1" |
        sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' | sort
}

check_pe() {
    local file=$1 format=$2 dll
    x86_64-w64-mingw32-objdump -f "$file" | grep -q "file format $format" ||
        fail "$file is not $format"
    for dll in $(imports_of "$file"); do
        case " $system_dlls " in
        *" $dll "*) ;;
        *) fail "$file imports $dll, which is not a Windows system DLL" ;;
        esac
    done
}

for arch in win64:pei-x86-64 win32:pei-i386; do
    preset=${arch%%:*}
    format=${arch#*:}
    dll=build/$preset/driver/BriselASIO.dll
    exe=build/$preset/bin/asio-host.exe
    check_pe "$dll" "$format"
    check_pe "$exe" "$format"
    exports=$(exports_of "$dll" | tr '\n' ' ')
    [ "$exports" = "$expected_exports " ] ||
        fail "$dll exports [$exports], expected [$expected_exports]"
    echo "== $dll: exports $exports; imports $(imports_of "$dll" | tr '\n' ' ')"
done

# ---- Wine
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wine32=/usr/lib/wine/wine
[ -x "$wine32" ] || wine32=$(command -v wine || true)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
[ -x "$wine64" ] || {
    echo "FAIL: wine64 is not installed (scripts/install-deps.sh installs it)"
    exit 1
}

export WINEPREFIX=$PWD/build/wine/prefix
export WINEDEBUG=-all
# No Mono or Gecko download dialogs, no display: nothing here shows a window.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# A wine call that can never hang the run.
in_wine() {
    local loader=$1
    shift
    timeout --kill-after=10 120 "$loader" "$@"
}

stop_wineserver() {
    timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
}
trap stop_wineserver EXIT

prefix_ready=$WINEPREFIX/.brisel-ready
if [ ! -f "$prefix_ready" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    echo "== creating the Wine prefix $WINEPREFIX"
    start=$SECONDS
    WINEARCH=win64 in_wine "$wine64" wineboot -i >/dev/null 2>&1 || {
        echo "FAIL: wineboot -i did not finish"
        exit 1
    }
    # Windows' null display driver: a message box can never wait for a click.
    in_wine "$wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    timeout 60 "$wineserver" -w || true
    echo "== prefix ready in $((SECONDS - start)) s"
    touch "$prefix_ready"
fi
# One server for all the calls below, instead of one started per program.
"$wineserver" -p

# Can this machine run 32-bit Windows programs? It needs wine32, and a kernel that runs
# 32-bit programs at all (one without IA32 emulation cannot). Sets why_not when not.
why_not=""
can_run_32bit() {
    if [ -z "$wine32" ] || [ ! -x "$wine32" ]; then
        why_not="wine32 is not installed"
        return 1
    fi
    local error
    # Under qemu-i386 the loader starts, but the pair does not run (README.md says why).
    if ! error=$("$wine32" --version 2>&1 >/dev/null); then
        why_not="the 32-bit Wine loader does not run here: ${error:-no output}"
        return 1
    fi
}

key_exists() {
    local loader=$1 reg=$2 key=$3
    in_wine "$loader" "$reg" query "$key" >/dev/null 2>&1
}

value_of() {
    local loader=$1 reg=$2 key=$3 name=$4
    in_wine "$loader" "$reg" query "$key" /v "$name" 2>/dev/null |
        tr -d '\r' | sed -n "s/^ *$name *REG_SZ *//p"
}

default_of() {
    local loader=$1 reg=$2 key=$3
    in_wine "$loader" "$reg" query "$key" /ve 2>/dev/null |
        tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p'
}

# One build's pair: the registry view, regsvr32 and reg are those of its bitness. The
# 64-bit loader hands 32-bit programs to the 32-bit one itself.
run_pair() {
    local preset=$1 loader=$2 system=$3
    local regsvr32="C:\\windows\\$system\\regsvr32.exe" reg="C:\\windows\\$system\\reg.exe"
    local dll exe dll_path
    dll=build/$preset/driver/BriselASIO.dll
    exe=build/$preset/bin/asio-host.exe
    dll_path=$(WINEDEBUG=-all "$loader" winepath -w "$dll" 2>/dev/null | tr -d '\r')
    echo "== $preset under Wine: $dll_path"

    # A run that was cut short may have left its registration behind.
    if key_exists "$loader" "$reg" "$driver_key" || key_exists "$loader" "$reg" "$class_key"; then
        echo "   removing a registration left by an earlier run"
        in_wine "$loader" "$reg" delete "$driver_key" /f >/dev/null 2>&1 || true
        in_wine "$loader" "$reg" delete "$class_key" /f >/dev/null 2>&1 || true
    fi

    in_wine "$loader" "$regsvr32" /s "$dll_path" || fail "$preset: regsvr32 failed ($?)"
    [ "$(value_of "$loader" "$reg" "$driver_key" CLSID)" = "$clsid" ] ||
        fail "$preset: $driver_key has no CLSID $clsid"
    [ "$(value_of "$loader" "$reg" "$driver_key" Description)" = "Brisel Audio" ] ||
        fail "$preset: $driver_key has no Description \"Brisel Audio\""
    [ "$(default_of "$loader" "$reg" "$class_key")" = "Brisel Audio" ] ||
        fail "$preset: $class_key is not named \"Brisel Audio\""
    local server expected_server
    server=$(default_of "$loader" "$reg" "$class_key\\InprocServer32")
    expected_server=$(echo "$dll_path" | tr 'A-Z' 'a-z')
    [ "$server" = "$expected_server" ] ||
        fail "$preset: InprocServer32 is \"$server\", expected \"$expected_server\""
    [ "$(value_of "$loader" "$reg" "$class_key\\InprocServer32" ThreadingModel)" = "Apartment" ] ||
        fail "$preset: ThreadingModel is not Apartment"

    local output
    output=$(in_wine "$loader" "$exe" --expect-no-device 2>&1 | tr -d '\r') ||
        fail "$preset: asio-host.exe --expect-no-device exited with $?"
    echo "$output" | sed 's/^/   /'
    grep -q "^device-less checks: 0 failed$" <<<"$output" ||
        fail "$preset: asio-host.exe did not pass the device-less checks"

    in_wine "$loader" "$regsvr32" /s /u "$dll_path" || fail "$preset: regsvr32 /u failed ($?)"
    key_exists "$loader" "$reg" "$driver_key" && fail "$preset: $driver_key is still there"
    key_exists "$loader" "$reg" "$class_key" && fail "$preset: $class_key is still there"

    # Unregistered, a host no longer finds the driver.
    output=$(in_wine "$loader" "$exe" --expect-no-device 2>&1 | tr -d '\r') && true
    grep -q "Brisel Audio is not registered" <<<"$output" ||
        fail "$preset: asio-host.exe still found the driver after regsvr32 /u"
}

run_pair win64 "$wine64" system32
if can_run_32bit; then
    # In a 64-bit prefix 32-bit programs see syswow64 and the 32-bit registry view.
    run_pair win32 "$wine64" syswow64
else
    echo "== win32 under Wine: not run, $why_not; the x86 pair was built and its exports" \
        "and imports checked"
fi

if ((failures)); then
    echo "== Windows build: $failures failure(s)"
    exit 1
fi
echo "== Windows build: all checks passed"
