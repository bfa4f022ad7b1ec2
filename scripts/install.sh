#!/usr/bin/env bash
# Builds "Morva Cadelle.vst3" in Release and installs it into ~/.vst3.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCADELLE_WERROR=OFF
cmake --build build/release --target Cadelle_VST3 --parallel "$(scripts/build-jobs.sh)"

bundle="build/release/Cadelle_artefacts/Release/VST3/Morva Cadelle.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Morva Cadelle.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Morva Cadelle.vst3"
