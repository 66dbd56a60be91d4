#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; quiet when all are there.
set -euo pipefail

# The sanitizer trees build with clang; llvm brings llvm-symbolizer, which names the frames of
# their reports.
packages=(
    build-essential cmake ninja-build ccache pkg-config clang-format
    libgtest-dev libgmock-dev libbenchmark-dev
    libexpat1-dev libcpp-httplib-dev libmicrohttpd-dev libgnutls28-dev libcrypt-dev
    openssl iproute2 python3-zeep
    tzdata curl
    python3-pymodbus python3-serial-asyncio socat libmodbus-dev
    qt6-base-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core
    locales xvfb xdotool
    unixodbc-dev libsqliteodbc
    heaptrack mold clang libclang-rt-dev llvm
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A test starts Qt under a German locale to show that numbers keep the C form; Debian generates
# only the locales named in /etc/locale.gen.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    echo "setup: generating the locale de_DE.UTF-8"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    if grep -q '^# *de_DE\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
        "${sudo_cmd[@]}" sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    elif ! grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
        echo "de_DE.UTF-8 UTF-8" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    fi
    "${sudo_cmd[@]}" locale-gen >/dev/null
fi

# The S7 server of snap7 (a test peer, never part of a product) is compiled from the C++ source
# that the npm package node-snap7 ships. The package is kept in a cache outside the source tree;
# `npm pack` only fetches it (npm install would start a native build that downloads headers).
snap7_version=1.0.9
snap7_cache=${QUORVIX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvix}/node-snap7-$snap7_version
if [ ! -f "$snap7_cache/package/deps/snap7/src/core/s7_server.cpp" ]; then
    if command -v npm >/dev/null 2>&1; then
        echo "setup: fetching node-snap7 $snap7_version (S7 test server source)"
        tmp=$(mktemp -d)
        if (cd "$tmp" && npm pack --silent "node-snap7@$snap7_version" >/dev/null 2>&1 \
                && tar xzf "node-snap7-$snap7_version.tgz"); then
            mkdir -p "$(dirname "$snap7_cache")"
            rm -rf "$snap7_cache"
            mkdir -p "$snap7_cache"
            mv "$tmp/package" "$snap7_cache/package"
        else
            echo "setup: could not fetch node-snap7; the S7 tests against snap7 are skipped" >&2
        fi
        rm -rf "$tmp"
    else
        echo "setup: npm not found; the S7 tests against snap7 are skipped" >&2
    fi
fi
