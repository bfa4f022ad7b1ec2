#!/usr/bin/env bash
# Installs the Debian packages the build (and, with --tests, the test suite) needs, only when missing.
set -euo pipefail

packages=(build-essential cmake pkg-config ccache patch juce-modules-source
          libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
          libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
          libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev
          fonts-dejavu-core)

if [[ "${1:-}" == "--tests" ]]; then
    packages+=(googletest libgtest-dev libbenchmark-dev libebur128-dev xvfb xauth xsettingsd clang-format)
elif [[ "${1:-}" == "--fuzz" ]]; then
    packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if (( ${#missing[@]} > 0 )); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
