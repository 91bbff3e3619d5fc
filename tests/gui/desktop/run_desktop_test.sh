#!/bin/sh
# Runs desktop_test.py (a test of the windowed program on a real X server with a window manager, read
# through the desktop's accessibility bus) in a D-Bus session of its own:
#   run_desktop_test.sh MODE QUELLMAR FAULTSHIM
# Exits 77 (skipped) with the reason when a tool it needs is not installed; `sh scripts/deps.sh test`
# installs them all.
set -u

missing=""
for tool in Xvfb openbox xdotool xprop dbus-run-session; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [ -x "$candidate" ] && launcher=$candidate
done
[ -n "$launcher" ] || missing="$missing at-spi-bus-launcher(at-spi2-core)"

# The Python that has Debian's pyatspi: the system's, also where another python3 comes first.
python=""
for candidate in /usr/bin/python3 python3; do
    if "$candidate" -c 'import pyatspi' >/dev/null 2>&1; then
        python=$candidate
        break
    fi
done
[ -n "$python" ] || missing="$missing pyatspi(python3-pyatspi)"

if [ -n "$missing" ]; then
    echo "SKIP: not installed:$missing (sh scripts/deps.sh test installs them)"
    exit 77
fi

exec dbus-run-session -- "$python" "$(dirname "$0")/desktop_test.py" "$@"
