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

source "$(dirname "$0")/session.sh"

write_settings '<STATE><PARAM id="squeeze" value="77.0"/></STATE>'
# Old enough that a rewrite cannot share its time stamp.
touch -d '2001-01-01' "$settings"
start_until_shown > /dev/null

kill -s "$signal" "$pid"
for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
expect_quit_with_0 "SIG$signal"

[ "$(stat -c %Y "$settings")" -gt "$(date -d '2001-01-02' +%s)" ] || fail "the settings file was not written again"
grep -q 'name="windowX"' "$settings" || fail "the settings file lacks what the program writes on quitting"
xml=$(saved_state) || fail "filterState is not a state in memory-block text"
[[ $xml == *'<PARAM id="squeeze" value="77.0"/>'* ]] || fail "squeeze 77 did not survive: $xml"
[[ $xml == *'noiseSeed="'[0-9]* ]] || fail "the running state was not saved: $xml"
echo "SIG$signal: the program quit with 0 and kept squeeze 77 in its settings file"
