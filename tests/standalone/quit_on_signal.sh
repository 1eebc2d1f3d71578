#!/usr/bin/env bash
# Quit signals to the standalone program, on the X display it is given (xvfb-run -s -noreset),
# with a settings file holding squeeze 77 and no noise seed (a seed in a save shows that the
# running processor's state was saved). By mode:
#   once:  the signal, once the window shows: the program saves and ends with 0.
#   two:   the signal and a second quit signal, both pending at once: the second is absorbed, and
#          the program still saves and ends with 0.
#   three: three quit signals pending at once: the third ends the program there and then (a save
#          or a device that hangs must not need SIGKILL), and the settings file is not touched.
#   early: the signal while the program is still loading (the stall library holds it in opening
#          its settings file), before its message loop runs: it ends there and then, showing no
#          window and touching no file.
#   ignored: the program started with the signal ignored (as nohup or a shell's background job
#          starts it): the signal leaves it running, and another quit signal saves and quits.
#   mid-save: the signal, then two more while the save it starts is held in flushing its new file
#          (by the stall library): the third ends the program, which leaves neither that new file
#          nor a changed settings file.
#   two-mid-save: the signal, then a second while the save is held for a few seconds in a
#          blocking call: the call goes on as if no signal came, and the program saves and ends
#          with 0.
# Signals are made pending together by stopping the program while they are sent.
# Usage: quit_on_signal.sh <program> <standalone_probe> <TERM|INT|HUP> <once|two|three|early|ignored|mid-save|two-mid-save> [stall library]
set -uo pipefail

program=$1
probe=$2
signal=$3
mode=$4
stall=${5:-}
name=Quelm

source "$(dirname "$0")/session.sh"

write_settings '<STATE><PARAM id="squeeze" value="77.0"/></STATE>'
# Old enough that a rewrite cannot share its time stamp.
touch -d '2001-01-01' "$settings"
before=$(stat -c '%i %Y' "$settings"; sha1sum < "$settings")
status=0

# Waits (at most 30 s) for the program to end, and sets status.
wait_for_end() {
    for _ in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the program did not end within 30 s of $1"
    wait "$pid"
    status=$?
    pid=
}

# Waits (at most 30 s) for the stall library to hold the program in its call; $1 says where.
wait_for_stall() {
    for _ in $(seq 1 300); do
        [ -e "$home/stalled" ] && return
        kill -0 "$pid" 2>/dev/null || fail "the program ended before $1"
        sleep 0.1
    done
    fail "the program did not reach $1 within 30 s"
}

expect_saved() {
    [ "$(stat -c %Y "$settings")" -gt "$(date -d '2001-01-02' +%s)" ] || fail "the settings file was not written again"
    grep -q 'name="windowX"' "$settings" || fail "the settings file lacks what the program writes on quitting"
    xml=$(saved_state) || fail "filterState is not a state in memory-block text"
    [[ $xml == *'<PARAM id="squeeze" value="77.0"/>'* ]] || fail "squeeze 77 did not survive: $xml"
    [[ $xml == *'noiseSeed="'[0-9]* ]] || fail "the running state was not saved: $xml"
}

expect_untouched() {
    [ "$(stat -c '%i %Y' "$settings"; sha1sum < "$settings")" == "$before" ] || fail "the settings file was written"
}

# Ended by one of the quit signals' default action, as a shell reports it.
expect_ended_by_quit_signal() {
    case $status in
        $((128 + $(kill -l TERM)))|$((128 + $(kill -l INT)))|$((128 + $(kill -l HUP)))) ;;
        *) fail "exit status $status after $1, not that of a quit signal's default action" ;;
    esac
}

case $mode in
    once)
        start_until_shown > /dev/null
        quit_by_signal "$signal"
        expect_saved
        ;;
    two|three)
        start_until_shown > /dev/null
        kill -STOP "$pid"
        kill -s "$signal" "$pid"
        others=(TERM INT HUP)
        if [ "$mode" == two ]; then
            kill -s INT "$pid"
        else
            for other in "${others[@]}"; do
                [ "$other" == "$signal" ] || kill -s "$other" "$pid"
            done
        fi
        kill -CONT "$pid"
        wait_for_end "$mode quit signals"
        if [ "$mode" == two ]; then
            [ $status -eq 0 ] || fail "exit status $status after two quit signals"
            expect_saved
        else
            expect_ended_by_quit_signal "three quit signals"
            expect_untouched
        fi
        ;;
    early)
        [ -f "$stall" ] || fail "no stall library given"
        "$probe" intern || fail "no X display"
        # An ASan build checks that its runtime comes first; the stall library must.
        HOME=$home XDG_CONFIG_HOME= LD_PRELOAD=$stall QUELM_STALL_MARKER=$home/stalled \
            ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
            env --default-signal=INT "$program" > "$home/log" 2>&1 &
        pid=$!
        wait_for_stall "opening its settings file"
        kill -s "$signal" "$pid"
        # The stall lasts a minute: a program that merely noted the signal is still there.
        wait_for_end "SIG$signal while loading"
        expect_ended_by_quit_signal "SIG$signal while loading"
        "$probe" shown "$name" > /dev/null && fail "a window was shown"
        expect_untouched
        ;;
    ignored)
        launcher=(bash -c "trap '' $signal; exec \"\$@\"" with-$signal-ignored)
        start_until_shown > /dev/null
        kill -s "$signal" "$pid"
        sleep 2
        kill -0 "$pid" 2>/dev/null || fail "SIG$signal, ignored when the program started, ended it"
        other=TERM
        [ "$signal" == TERM ] && other=INT
        quit_by_signal "$other" "after SIG$signal was ignored"
        expect_saved
        ;;
    mid-save|two-mid-save)
        [ -f "$stall" ] || fail "no stall library given"
        launcher=(env "LD_PRELOAD=$stall" QUELM_STALL_CALL=fsync "QUELM_STALL_MARKER=$home/stalled"
                  "QUELM_STALL_SECONDS=$([ "$mode" == mid-save ] && echo 60 || echo 3)"
                  "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
        start_until_shown > /dev/null
        kill -s "$signal" "$pid"
        wait_for_stall "flushing a save after SIG$signal"
        if [ "$mode" == two-mid-save ]; then
            other=TERM
            [ "$signal" == TERM ] && other=INT
            kill -s "$other" "$pid"
            wait_for_end "two quit signals during a save"
            [ $status -eq 0 ] || fail "exit status $status after two quit signals during a save"
            [ ! -e "$home/stalled.interrupted" ] || fail "the second signal interrupted a blocking call"
            expect_saved
            [ "$(ls -A "$home/.config")" == "$name.settings" ] || fail "left in the settings folder: $(ls -A "$home/.config")"
            echo "SIG$signal, $mode: as expected (exit status $status)"
            exit 0
        fi
        for other in TERM INT HUP; do
            [ "$other" == "$signal" ] || kill -s "$other" "$pid"
        done
        wait_for_end "three quit signals during a save"
        expect_ended_by_quit_signal "three quit signals during a save"
        expect_untouched
        [ "$(ls -A "$home/.config")" == "$name.settings" ] || fail "left in the settings folder: $(ls -A "$home/.config")"
        ;;
    *)
        fail "unknown mode $mode"
        ;;
esac
echo "SIG$signal, $mode: as expected (exit status $status)"
