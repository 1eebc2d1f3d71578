#!/usr/bin/env bash
# Starts the standalone program once for each hostile state in its settings file, on the X
# display it is given (xvfb-run -s -noreset): each time it must show its window, quit with 0 when
# the window is closed, and write back a state that holds no "nan" and the squeeze it should.
# Usage: run_bad_settings.sh <program> <standalone_probe>
set -uo pipefail

program=$1
probe=$2
name=Quelm

source "$(dirname "$0")/session.sh"

# Runs the program over a settings file holding the state on stdin; $1 is the squeeze the saved
# state must hold afterwards, $2 the seed (or empty when any seed will do).
run_with_state() {
    local squeeze=$1 seed=$2 xml
    write_settings
    start_until_shown > /dev/null
    close_window
    expect_quit_with_0 "closing its window ($row)"

    xml=$(saved_state) || fail "$row: filterState is not a state"
    [[ ${xml,,} != *nan* && ${xml,,} != *inf* ]] || fail "$row: saved state holds a non-finite value: $xml"
    [[ $xml == *"<PARAM id=\"squeeze\" value=\"$squeeze\"/>"* ]] || fail "$row: saved squeeze is not $squeeze: $xml"
    [ -z "$seed" ] || [[ $xml == *"noiseSeed=\"$seed\""* ]] || fail "$row: saved seed is not $seed: $xml"
    rm -rf "${home:?}/.config"
    echo "ok: $row"
}

# Each state is written to a file first, so that a failure ends this script, not a subshell.
state=$home/state.xml

row="squeeze nan"
printf '<STATE noiseSeed="31"><PARAM id="squeeze" value="nan"/></STATE>' > "$state"
run_with_state 40.0 31 < "$state"

row="a second PARAM holding NaN"
printf '<STATE noiseSeed="32"><PARAM id="squeeze" value="70"/><PARAM id="squeeze" value="NaN"/></STATE>' > "$state"
run_with_state 40.0 32 < "$state"

row="27,000 levels deep"
{ printf '<STATE noiseSeed="33"><PARAM id="squeeze" value="5"/>'; printf '<a>%.0s' $(seq 27000)
  printf '</a>%.0s' $(seq 27000); printf '</STATE>'; } > "$state"
run_with_state 40.0 "" < "$state"

row="an instruction before text"
printf '<STATE noiseSeed="34"><?x?>text<PARAM id="squeeze" value="5"/></STATE>' > "$state"
run_with_state 40.0 "" < "$state"

row="100,000 distinct attributes"
{ printf '<STATE noiseSeed="35"'; printf ' a%d="1"' $(seq 0 99999); printf '/>'; } > "$state"
run_with_state 40.0 "" < "$state"

row="100,000 repeated attributes"
{ printf '<STATE noiseSeed="36"'; printf ' a="1"%.0s' $(seq 100000); printf '><PARAM id="squeeze" value="36.5"/></STATE>'; } > "$state"
run_with_state 36.5 36 < "$state"

row="a 16 MB junk attribute"
{ printf '<STATE noiseSeed="37" junk="'; head -c $((16 << 20)) /dev/zero | tr '\0' j; printf '"/>'; } > "$state"
run_with_state 40.0 "" < "$state"

echo "the standalone program started, showed and quit with every hostile settings file"
