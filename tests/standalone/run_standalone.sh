#!/usr/bin/env bash
# Starts the standalone program on the X display it is given (xvfb-run -s -noreset), with a settings file
# holding a known state; waits for its window, closes it as a window manager would, and checks
# that the program exits with 0 and writes the same state back.
# Usage: run_standalone.sh <program> <standalone_probe>
set -uo pipefail

program=$1
probe=$2
name=Quelm

home=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
    rm -rf "$home"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$home/log" ] && sed 's/^/  program: /' "$home/log"; exit 1; }

# A state no fresh instance would have: the largest seed and an odd squeeze.
seed=18446744073709551615
state=$(printf '<STATE noiseSeed="%s"><PARAM id="squeeze" value="73.5"/></STATE>' "$seed" | "$probe" encode) \
    || fail "could not encode the state"
mkdir -p "$home/.config"
settings="$home/.config/$name.settings"
cat > "$settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="filterState" val="$state"/>
</PROPERTIES>
XML

# The display must keep its atoms between clients (Xvfb -noreset) for this to last.
"$probe" intern || fail "no X display"

HOME=$home XDG_CONFIG_HOME= "$program" > "$home/log" 2>&1 &
pid=$!

shown=
for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || fail "the program ended before showing its window"
    if "$probe" shown "$name"; then
        shown=yes
        break
    fi
    sleep 0.1
done
[ -n "$shown" ] || fail "no window named $name shown within 30 s"

# A close request that lands while the program is still setting its window up can be lost, as
# with a user's first click on a busy machine; ask again every second.
for i in $(seq 0 299); do
    kill -0 "$pid" 2>/dev/null || break
    if [ $((i % 10)) -eq 0 ]; then
        "$probe" close "$name" || [ $i -gt 0 ] || fail "could not ask the window to close"
    fi
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not quit within 30 s of closing its window"
wait "$pid"
status=$?
pid=
[ $status -eq 0 ] || fail "exit code $status"

for key in filterState audioSetup shouldMuteInput windowX windowY; do
    grep -q "name=\"$key\"" "$settings" || fail "settings file lacks $key"
done

saved=$(sed -n 's/.*name="filterState" val="\([^"]*\)".*/\1/p' "$settings")
xml=$(printf '%s' "$saved" | "$probe" decode) || fail "filterState is not the state in memory-block text: $saved"
echo "saved state: $xml"
[[ $xml == *"<STATE "* ]] || fail "saved state has no STATE root"
[[ $xml == *"noiseSeed=\"$seed\""* ]] || fail "the noise seed did not survive"
[[ $xml == *'<PARAM id="squeeze" value="73.5"/>'* ]] || fail "squeeze did not survive"
echo "standalone program showed its window, quit with 0 and kept its state"
