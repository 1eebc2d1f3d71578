#!/usr/bin/env bash
# Starts the standalone program on the X display it is given (xvfb-run -s -noreset) with a settings
# file holding squeeze 77, sends it a signal once its window shows, and checks that it exits with
# 0 and has written the settings file again with squeeze 77 still in it. The state has no noise
# seed, so a seed in the file shows that the running processor's state was saved. With "burst",
# TERM, INT and HUP keep coming in turn after the first, as fast as they can be sent, while the
# program closes its window and saves: none may end it before it has saved, and once it has, one
# may (so a later signal still ends a program stuck after saving).
# Usage: quit_on_signal.sh <program> <standalone_probe> <TERM|INT|HUP> [burst]
set -uo pipefail

program=$1
probe=$2
signal=$3
burst=${4:-}
name=Quelm

source "$(dirname "$0")/session.sh"

write_settings '<STATE><PARAM id="squeeze" value="77.0"/></STATE>'
# Old enough that a rewrite cannot share its time stamp.
touch -d '2001-01-01' "$settings"
start_until_shown > /dev/null

kill -s "$signal" "$pid"
if [ "$burst" == burst ]; then
    # Until the program is reaped below (then kill fails); the time limit only guards a hang.
    (
        end=$((SECONDS + 60))
        while [ $SECONDS -lt $end ]; do
            kill -s TERM "$pid" 2>/dev/null && kill -s INT "$pid" 2>/dev/null && kill -s HUP "$pid" 2>/dev/null || break
        done
    ) &
    sender=$!
    wait "$pid"
    status=$?
    pid=
    wait "$sender"
    case $status in
        0|$((128 + $(kill -l TERM)))|$((128 + $(kill -l INT)))|$((128 + $(kill -l HUP)))) ;;
        *) fail "exit status $status in a burst of quit signals" ;;
    esac
    echo "exit status $status"
else
    for _ in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    expect_quit_with_0 "SIG$signal"
fi

[ "$(stat -c %Y "$settings")" -gt "$(date -d '2001-01-02' +%s)" ] || fail "the settings file was not written again"
grep -q 'name="windowX"' "$settings" || fail "the settings file lacks what the program writes on quitting"
xml=$(saved_state) || fail "filterState is not a state in memory-block text"
[[ $xml == *'<PARAM id="squeeze" value="77.0"/>'* ]] || fail "squeeze 77 did not survive: $xml"
[[ $xml == *'noiseSeed="'[0-9]* ]] || fail "the running state was not saved: $xml"
echo "SIG$signal${burst:+ and a burst}: the program quit and kept squeeze 77 in its settings file"
