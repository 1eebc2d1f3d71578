#!/usr/bin/env bash
# Starts the standalone program once for each hostile state in its settings file, on the X
# display it is given (xvfb-run -s -noreset): each time it must show its window, quit with 0 when
# the window is closed, and write back a state that holds no "nan" and the squeeze it should, with
# the file's other settings kept.
# Usage: run_bad_settings.sh <program> <standalone_probe>
set -uo pipefail

program=$1
probe=$2
name=Quelm

source "$(dirname "$0")/session.sh"

# Settings beside the state that every row keeps: the program must use them and write them back.
other_keys=('<VALUE name="windowX" val="300"/>' '<VALUE name="windowY" val="200"/>'
            '<VALUE name="shouldMuteInput" val="0"/>' '<VALUE name="lastStateFile" val="/srv/takes/a.quelm"/>')

# Runs the program over the settings file written, closes its window and checks what it saved: $1
# is the squeeze the saved state must hold, $2 the seed (or empty when any seed will do), $3 how
# many lines of its output name the settings file (one when it cannot use the saved state).
run_and_check() {
    local squeeze=$1 seed=$2 expected_notices=$3 xml line
    start_until_shown > /dev/null
    close_window
    expect_quit_with_0 "closing its window ($row)"

    [ "$(notices)" -eq "$expected_notices" ] || fail "$row: $(notices) lines name the settings file, not $expected_notices"
    for line in "${other_keys[@]}"; do
        grep -qF "$line" "$settings" || fail "$row: the settings file lost $line"
    done
    xml=$(saved_state) || fail "$row: filterState is not a state"
    [[ ${xml,,} != *nan* && ${xml,,} != *inf* ]] || fail "$row: saved state holds a non-finite value: $xml"
    [[ $xml == *"<PARAM id=\"squeeze\" value=\"$squeeze\"/>"* ]] || fail "$row: saved squeeze is not $squeeze: $xml"
    [ -z "$seed" ] || [[ $xml == *"noiseSeed=\"$seed\""* ]] || fail "$row: saved seed is not $seed: $xml"
    rm -rf "${home:?}/.config"
    echo "ok: $row"
}

# Runs the program over a settings file holding the state XML on stdin; $1 is the squeeze the saved
# state must hold afterwards, $2 the seed (or empty when any seed will do), $3 the lines naming the
# settings file (one for a state over 1 MiB, which the program drops before decoding it).
run_with_state() {
    local state
    state=$(encode_state) || fail "$row: could not encode the state"
    write_settings_text "$state" "${other_keys[@]}"
    run_and_check "$@"
}

# Each state is written to a file first, so that a failure ends this script, not a subshell.
state=$home/state.xml

row="squeeze nan"
printf '<STATE noiseSeed="31"><PARAM id="squeeze" value="nan"/></STATE>' > "$state"
run_with_state 40.0 31 0 < "$state"

row="a second PARAM holding NaN"
printf '<STATE noiseSeed="32"><PARAM id="squeeze" value="70"/><PARAM id="squeeze" value="NaN"/></STATE>' > "$state"
run_with_state 40.0 32 0 < "$state"

row="27,000 levels deep"
{ printf '<STATE noiseSeed="33"><PARAM id="squeeze" value="5"/>'; printf '<a>%.0s' $(seq 27000)
  printf '</a>%.0s' $(seq 27000); printf '</STATE>'; } > "$state"
run_with_state 40.0 "" 0 < "$state"

row="an instruction before text"
printf '<STATE noiseSeed="34"><?x?>text<PARAM id="squeeze" value="5"/></STATE>' > "$state"
run_with_state 40.0 "" 0 < "$state"

row="100,000 distinct attributes"
{ printf '<STATE noiseSeed="35"'; printf ' a%d="1"' $(seq 0 99999); printf '/>'; } > "$state"
run_with_state 40.0 "" 1 < "$state"

row="100,000 repeated attributes"
{ printf '<STATE noiseSeed="36"'; printf ' a="1"%.0s' $(seq 100000); printf '><PARAM id="squeeze" value="36.5"/></STATE>'; } > "$state"
run_with_state 36.5 36 0 < "$state"

row="a 16 MB junk attribute"
{ printf '<STATE noiseSeed="37" junk="'; head -c $((16 << 20)) /dev/zero | tr '\0' j; printf '"/>'; } > "$state"
run_with_state 40.0 "" 1 < "$state"

# The state's byte count: the framework sizes its buffer from that count alone before anything of
# ours reads the state, so a count it cannot size safely must be dropped (the program starts on the
# default state and says so once) while the file's other settings stay. Each row: count, the
# characters padded up to what that count needs (or not), the squeeze and seed the later save must
# hold, lines naming the settings file. Padding is '.', the encoding's zero.
encoded=$(encode_state '<STATE noiseSeed="41"><PARAM id="squeeze" value="61.0"/></STATE>') || fail "could not encode the state"
for counted in "-1 short 40.0 - 1" "3000000000 short 40.0 - 1" "1048577 padded 40.0 - 1" \
               "1048576 padded 61.0 41 0" "1048576 short 40.0 - 1"; do
    read -r count padding squeeze seed expected <<< "$counted"
    row="byte count $count, $padding"
    chars=${encoded#*.}
    if [ "$padding" = padded ] && [ "$count" -gt 0 ]; then
        needed=$(( (count * 8 + 5) / 6 ))
        [ "$needed" -gt "${#chars}" ] && chars="$chars$(head -c $((needed - ${#chars})) /dev/zero | tr '\0' .)"
    fi
    write_settings_text "$count.$chars" "${other_keys[@]}"
    run_and_check "$squeeze" "${seed#-}" "$expected"
done

echo "the standalone program started, showed and quit with every hostile settings file"
