#!/usr/bin/env bash
# Starts the standalone program on the X display it is given (xvfb-run -s -noreset) with a settings
# file holding squeeze 77, sends it a signal once its window shows, and checks that it exits with
# 0 and has written the settings file again with squeeze 77 still in it. The state has no noise
# seed, so a seed in the file shows that the running processor's state was saved.
# Usage: quit_on_signal.sh <program> <standalone_probe> <TERM|INT|HUP>
set -uo pipefail

program=$1
probe=$2
signal=$3
name=Quelm

home=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
    rm -rf "$home"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$home/log" ] && sed 's/^/  program: /' "$home/log"; exit 1; }

state=$(printf '<STATE><PARAM id="squeeze" value="77.0"/></STATE>' | "$probe" encode) \
    || fail "could not encode the state"
mkdir -p "$home/.config"
settings="$home/.config/$name.settings"
cat > "$settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="filterState" val="$state"/>
</PROPERTIES>
XML
# Old enough that a rewrite cannot share its time stamp.
touch -d '2001-01-01' "$settings"

"$probe" intern || fail "no X display"

HOME=$home XDG_CONFIG_HOME= "$program" > "$home/log" 2>&1 &
pid=$!

for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || fail "the program ended before showing its window"
    "$probe" shown "$name" > /dev/null && break
    sleep 0.1
done
"$probe" shown "$name" > /dev/null || fail "no window named $name shown within 30 s"

kill -s "$signal" "$pid"
for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not quit within 30 s of SIG$signal"
wait "$pid"
status=$?
pid=
[ $status -eq 0 ] || fail "exit status $status after SIG$signal"

[ "$(stat -c %Y "$settings")" -gt "$(date -d '2001-01-02' +%s)" ] || fail "the settings file was not written again"
grep -q 'name="windowX"' "$settings" || fail "the settings file lacks what the program writes on quitting"
saved=$(sed -n 's/.*name="filterState" val="\([^"]*\)".*/\1/p' "$settings")
xml=$(printf '%s' "$saved" | "$probe" decode) || fail "filterState is not a state: $saved"
[[ $xml == *'<PARAM id="squeeze" value="77.0"/>'* ]] || fail "squeeze 77 did not survive: $xml"
[[ $xml == *'noiseSeed="'[0-9]* ]] || fail "the running state was not saved: $xml"
echo "SIG$signal: the program quit with 0 and kept squeeze 77 in its settings file"
