# Sourced by the standalone program's test scripts: a scratch home with a settings file, and the
# program started there until its window shows. The caller sets program, probe and name.

home=$(mktemp -d)
settings="$home/.config/$name.settings"
pid=
cleanup() {
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
    rm -rf "$home"
}
trap cleanup EXIT
# To standard error, so that a failure inside a function whose output is discarded still shows.
fail() { { echo "FAIL: $*"; [ -f "$home/log" ] && sed 's/^/  program: /' "$home/log"; } >&2; exit 1; }

# A settings file holding the given state text (the memory-block text the program keeps) and any
# further VALUE lines given, as the program writes it.
write_settings_text() {
    local line
    mkdir -p "$home/.config"
    {
        printf '<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n'
        printf '  <VALUE name="filterState" val="%s"/>\n' "$1"
        shift
        for line in "$@"; do printf '  %s\n' "$line"; done
        printf '</PROPERTIES>\n'
    } > "$settings"
}

# The given state XML (or, with no argument, the XML on standard input) as memory-block text.
encode_state() {
    if [ $# -gt 0 ]; then
        printf '%s' "$1" | "$probe" encode
    else
        "$probe" encode
    fi
}

# A settings file holding only the given state XML (or the XML on standard input).
write_settings() {
    local state
    state=$(encode_state "$@") || fail "could not encode the state"
    write_settings_text "$state"
}

# A caller may set launcher to a command that runs the program, such as one that runs it as
# another user.
launcher=()

# The display must keep its atoms between clients (Xvfb -noreset) for the window to take
# a close request. Started as from a terminal: a script's background job has SIGINT ignored, which
# the program would keep.
start_until_shown() {
    "$probe" intern || fail "no X display"
    HOME=$home XDG_CONFIG_HOME= env --default-signal=INT "${launcher[@]}" "$program" > "$home/log" 2>&1 &
    pid=$!
    for _ in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || fail "the program ended before showing its window"
        "$probe" shown "$name" && return
        sleep 0.1
    done
    fail "no window named $name shown within 30 s"
}

# The state XML the settings file (or the file given) holds now; fails when it holds none.
saved_state() {
    sed -n 's/.*name="filterState" val="\([^"]*\)".*/\1/p' "${1:-$settings}" | "$probe" decode
}

# How many lines of the program's output name its settings file (it says so when it cannot use
# what the file holds).
notices() {
    grep -cF "$home/.config/$name.settings" "$home/log"
}

# After waiting for the program to end: it must have ended, and with status 0.
expect_quit_with_0() {
    kill -0 "$pid" 2>/dev/null && fail "the program did not quit within 30 s of $1"
    wait "$pid"
    local status=$?
    pid=
    [ $status -eq 0 ] || fail "exit status $status after $1"
}

# Sends the signal ($1) and waits for the program to end, with status 0 ($2 names the case).
quit_by_signal() {
    kill -s "$1" "$pid"
    for _ in $(seq 1 300); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    expect_quit_with_0 "SIG$1${2:+ ($2)}"
}

# Closes the window as a window manager would. A close request that lands while the program is
# still setting its window up can be lost, as with a user's first click on a busy machine; ask
# again every second.
close_window() {
    for i in $(seq 0 299); do
        kill -0 "$pid" 2>/dev/null || break
        if [ $((i % 10)) -eq 0 ]; then
            "$probe" close "$name" || [ $i -gt 0 ] || fail "could not ask the window to close"
        fi
        sleep 0.1
    done
}
