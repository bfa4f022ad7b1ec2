#!/usr/bin/env bash
# Runs a command on a fresh virtual X display (Xvfb, through xvfb-run) on which
# an XSETTINGS provider (xsettingsd) owns the settings selection, and stops the
# provider when the command ends. Its exit status is the command's.
#
#     scripts/run-on-test-display.sh ctest --test-dir build/sanitize ...
#
# JUCE reads the display scale (Gdk/WindowScalingFactor) and the theme
# (Net/ThemeName) from XSETTINGS first; on a display without them it forks
# /usr/bin/gsettings (and /usr/bin/dconf) from inside the test process, and such
# a child of a sanitizer-instrumented, multi-threaded process can deadlock and be
# left spinning. With the provider running JUCE never takes that path.
set -euo pipefail

if [[ "${1:-}" != "--on-display" ]]; then
    (( $# > 0 )) || { echo "usage: $0 COMMAND [ARGUMENT...]" >&2; exit 2; }
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --on-display "$@"
fi
shift

config=$(mktemp)
printf 'Gdk/WindowScalingFactor 1\nNet/ThemeName "Adwaita"\n' >"$config"

start_provider() {
    xsettingsd --config="$config" >/dev/null 2>&1 &
    provider=$!
}

start_provider
trap 'kill "$provider" 2>/dev/null || true; wait "$provider" 2>/dev/null || true; rm -f "$config"' EXIT

# The command starts only once the settings can be read from the display. Right
# after xvfb-run starts it, the server may not take connections yet, and the
# provider gives up at once: it is started again until it holds.
for (( tries = 0; ; ++tries )); do
    dump_xsettings 2>/dev/null | grep -q '^Gdk/WindowScalingFactor 1$' && break

    if (( tries >= 200 )); then
        echo "$0: xsettingsd did not start on display $DISPLAY" >&2
        exit 1
    fi

    kill -0 "$provider" 2>/dev/null || start_provider
    sleep 0.05
done

"$@"
