#!/usr/bin/env bash
# Installs Debian's packages for building Quelm ("build"), for building and testing it ("test") or
# for the deep checks as well ("deep": clang and libFuzzer for the state fuzzer).
set -euo pipefail

build_packages=(build-essential cmake ninja-build pkg-config ccache juce-modules-source lv2-dev libexpat1-dev
                libjack-jackd2-dev fontconfig fonts-dejavu-core)
test_packages=(libgtest-dev liblilv-dev libsndfile1-dev lilv-utils sordi xvfb xauth x11-utils
               imagemagick qtractor jalv)
deep_packages=(clang libclang-rt-dev)

packages=("${build_packages[@]}")
case "${1:-build}" in
    test) packages+=("${test_packages[@]}") ;;
    deep) packages+=("${test_packages[@]}" "${deep_packages[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
