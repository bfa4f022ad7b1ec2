#!/usr/bin/env bash
# Draws the README's pictures of the editor (docs/images/*.png) from the real editor under a
# virtual display: the simple page while music plays and the multiband compressor's page. Rerun
# it whenever the editor changes. It builds one small tool in the test build (build/sanitize by
# default, the folder scripts/test.sh uses; another build folder may be given).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --tests

build=${1:-build/sanitize}
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCADELLE_BUILD_TESTS=ON -DCADELLE_SANITIZE=ON
fi
cmake --build "$build" --target cadelle_editor_snapshot --parallel "$(scripts/build-jobs.sh)"

mkdir -p docs/images
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/tools/cadelle_editor_snapshot" docs/images/simple-page.png docs/images/multiband-page.png
ls -l docs/images/simple-page.png docs/images/multiband-page.png
