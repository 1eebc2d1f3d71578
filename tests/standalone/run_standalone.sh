#!/usr/bin/env bash
# Starts the standalone program on the X display it is given (xvfb-run -s -noreset), with a settings file
# holding a known state; waits for its window, closes it as a window manager would, and checks
# that the program exits with 0 and writes the same state back.
# Usage: run_standalone.sh <program> <standalone_probe>
set -uo pipefail

program=$1
probe=$2
name=Quelm

source "$(dirname "$0")/session.sh"

# A state no fresh instance would have: the largest seed and an odd squeeze.
seed=18446744073709551615
write_settings "$(printf '<STATE noiseSeed="%s"><PARAM id="squeeze" value="73.5"/></STATE>' "$seed")"
start_until_shown

close_window
expect_quit_with_0 "closing its window"

for key in filterState audioSetup shouldMuteInput windowX windowY; do
    grep -q "name=\"$key\"" "$settings" || fail "settings file lacks $key"
done

xml=$(saved_state) || fail "filterState is not a state in memory-block text"
echo "saved state: $xml"
[[ $xml == *"<STATE "* ]] || fail "saved state has no STATE root"
[[ $xml == *"noiseSeed=\"$seed\""* ]] || fail "the noise seed did not survive"
[[ $xml == *'<PARAM id="squeeze" value="73.5"/>'* ]] || fail "squeeze did not survive"
echo "standalone program showed its window, quit with 0 and kept its state"
