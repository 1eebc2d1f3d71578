#!/usr/bin/env bash
# Starts the standalone program once for each hostile state in its settings file, on the X
# display it is given (xvfb-run -s -noreset): each time it must show its window and quit with 0
# when the window is closed. A state its processor takes is written back holding no "nan" and the
# squeeze it should, with the file's other settings kept; a file whose state it refuses is left as
# it was.
# Usage: run_bad_settings.sh <program> <standalone_probe>
set -uo pipefail

program=$1
probe=$2
name=Quelm

source "$(dirname "$0")/session.sh"

# Settings beside the state that every row keeps: the program must use them and write them back.
other_keys=('<VALUE name="windowX" val="300"/>' '<VALUE name="windowY" val="200"/>'
            '<VALUE name="shouldMuteInput" val="0"/>' '<VALUE name="lastStateFile" val="/srv/takes/a.quelm"/>')

# Runs the program over the settings file written, closes its window and checks the outcome. With
# a squeeze ($1) and a seed ($2, or empty when any seed will do), the state was taken: the program
# says nothing about its settings file and saves the state holding them, with the file's other
# settings kept. With "refused", it cannot use the saved state: it says so once and leaves the
# file exactly as it was.
run_and_check() {
    local squeeze=$1 seed=${2:-} before xml line
    before=$(sha1sum < "$settings")
    start_until_shown > /dev/null
    close_window
    expect_quit_with_0 "closing its window ($row)"

    if [ "$squeeze" == refused ]; then
        [ "$(notices)" -eq 1 ] || fail "$row: $(notices) lines name the settings file, not 1"
        [ "$(sha1sum < "$settings")" == "$before" ] || fail "$row: the settings file was written over"
    else
        [ "$(notices)" -eq 0 ] || fail "$row: $(notices) lines name the settings file, not 0"
        for line in "${other_keys[@]}"; do
            grep -qF "$line" "$settings" || fail "$row: the settings file lost $line"
        done
        xml=$(saved_state) || fail "$row: filterState is not a state"
        [[ ${xml,,} != *nan* && ${xml,,} != *inf* ]] || fail "$row: saved state holds a non-finite value: $xml"
        [[ $xml == *"<PARAM id=\"squeeze\" value=\"$squeeze\"/>"* ]] || fail "$row: saved squeeze is not $squeeze: $xml"
        [ -z "$seed" ] || [[ $xml == *"noiseSeed=\"$seed\""* ]] || fail "$row: saved seed is not $seed: $xml"
    fi
    rm -rf "${home:?}/.config"
    echo "ok: $row"
}

# Runs the program over a settings file holding the state XML on stdin; the arguments are those
# of run_and_check.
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
run_with_state 40.0 31 < "$state"

row="a second PARAM holding NaN"
printf '<STATE noiseSeed="32"><PARAM id="squeeze" value="70"/><PARAM id="squeeze" value="NaN"/></STATE>' > "$state"
run_with_state 40.0 32 < "$state"

row="27,000 levels deep"
{ printf '<STATE noiseSeed="33"><PARAM id="squeeze" value="5"/>'; printf '<a>%.0s' $(seq 27000)
  printf '</a>%.0s' $(seq 27000); printf '</STATE>'; } > "$state"
run_with_state refused < "$state"

row="100,000 distinct attributes"
{ printf '<STATE noiseSeed="35"'; printf ' a%d="1"' $(seq 0 99999); printf '/>'; } > "$state"
run_with_state refused < "$state"

row="100,000 repeated attributes"
{ printf '<STATE noiseSeed="36"'; printf ' a="1"%.0s' $(seq 100000); printf '><PARAM id="squeeze" value="36.5"/></STATE>'; } > "$state"
run_with_state refused < "$state"

# Too large for the settings file it is in.
row="a 16 MB junk attribute"
{ printf '<STATE noiseSeed="37" junk="'; head -c $((16 << 20)) /dev/zero | tr '\0' j; printf '"/>'; } > "$state"
run_with_state refused < "$state"

# The state's byte count: the framework sizes its buffer from that count alone before anything of
# ours reads the state, so a count it cannot size safely must not reach it. Each row: count, the
# characters padded up to what that count needs (or not), and the outcome (the squeeze and seed
# saved, or refused). Padding is '.', the encoding's zero.
encoded=$(encode_state '<STATE noiseSeed="41"><PARAM id="squeeze" value="61.0"/></STATE>') || fail "could not encode the state"
for counted in "-1 short refused" "3000000000 short refused" "1048577 padded refused" \
               "1048576 padded 61.0 41" "1048576 short refused"; do
    read -r count padding squeeze seed <<< "$counted"
    row="byte count $count, $padding"
    chars=${encoded#*.}
    if [ "$padding" = padded ] && [ "$count" -gt 0 ]; then
        needed=$(( (count * 8 + 5) / 6 ))
        [ "$needed" -gt "${#chars}" ] && chars="$chars$(head -c $((needed - ${#chars})) /dev/zero | tr '\0' .)"
    fi
    write_settings_text "$count.$chars" "${other_keys[@]}"
    run_and_check "$squeeze" "$seed"
done

echo "the standalone program started, showed and quit with every hostile settings file"
