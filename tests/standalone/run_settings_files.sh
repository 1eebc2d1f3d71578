#!/usr/bin/env bash
# Starts the standalone program over settings files it must not trust, on the X display it is
# given (xvfb-run -s -noreset), and quits it with SIGTERM; each time it must end with 0. A file it
# cannot use must be left exactly as it was (contents, type, mode, inode and time), the program
# starting on defaults and saying so once. A file it can use must be saved whole with what it
# held, saying nothing; a symbolic link must stay a link, the save landing in its target.
# Usage: run_settings_files.sh <program> <standalone_probe>
set -uo pipefail

program=$1
probe=$2
name=Quelm

source "$(dirname "$0")/session.sh"

# What a rewrite would change: the settings folder's listing, and the type, mode, inode, time,
# device numbers and contents of what stands at the settings file's name and, for a link, of what
# it leads to. Only a regular file's contents are read (a FIFO's would block).
describe() {
    stat "$@" -c '%F %a %i %Y %s %t:%T' "$settings"
    if [ "$(stat "$@" -c %F "$settings")" == "regular file" ]; then
        sha1sum < "$settings"
    elif [ -d "$settings" ]; then
        ls -A "$settings"
    fi
}
snapshot() {
    ls -A "$home/.config"
    describe
    if [ -L "$settings" ]; then
        readlink "$settings"
        describe -L 2>/dev/null || echo "dangling"
    fi
}

# How the running program answers the signal of the given number: ignored, caught or default.
disposition() {
    local bit=$(( $1 - 1 )) ignored caught
    ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' "/proc/$pid/status")
    caught=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$pid/status")
    if (( (0x$ignored >> bit) & 1 )); then echo ignored
    elif (( (0x$caught >> bit) & 1 )); then echo caught
    else echo default
    fi
}

# Runs the program over what the row set up, quits it and checks that it said so once and left
# the settings file as it was. A row may define check_running to check the program before it quits.
expect_left_alone() {
    local before
    # Old enough that a rewrite cannot share its time stamp.
    touch -h -d '2001-01-01' "$settings"
    [ -e "$settings" ] && [ ! -p "$settings" ] && touch -d '2001-01-01' "$settings" 2>/dev/null
    before=$(snapshot)
    start_until_shown > /dev/null
    if declare -F check_running > /dev/null; then
        check_running
        unset -f check_running
    fi
    quit_by_signal TERM "$row"

    [ "$(notices)" -eq 1 ] || fail "$row: $(notices) lines name the settings file, not 1"
    [ "$(snapshot)" == "$before" ] || fail "$row: the settings file changed from
$before
to
$(snapshot)"
    rm -rf "${home:?}/.config" "${home:?}/dotfiles"
    echo "ok: $row"
}

# Runs the program over what the row set up, quits it and checks that it said nothing about its
# settings file, that each link given as "link=target" is still that link, and that the save
# landed whole in $1 holding squeeze $2 and seed $3 (any seed when empty: the running state's).
# A row may define check_row to check more before the files go.
expect_saved() {
    local file=$1 squeeze=$2 seed=$3 link xml
    shift 3
    start_until_shown > /dev/null
    quit_by_signal TERM "$row"

    [ "$(notices)" -eq 0 ] || fail "$row: $(notices) lines name the settings file, not 0"
    for link in "$@"; do
        [ -L "${link%%=*}" ] && [ "$(readlink "${link%%=*}")" == "${link#*=}" ] \
            || fail "$row: ${link%%=*} is no longer a link to ${link#*=}: $(ls -l "${link%%=*}")"
    done
    [ -f "$file" ] && [ ! -L "$file" ] || fail "$row: the save did not land in $file"
    grep -q 'name="windowX"' "$file" && tail -c 15 "$file" | grep -q '</PROPERTIES>' \
        || fail "$row: $file is not a whole save: $(head -c 300 "$file")"
    xml=$(saved_state "$file") || fail "$row: filterState in $file is not a state"
    [[ $xml == *"<PARAM id=\"squeeze\" value=\"$squeeze\"/>"* ]] || fail "$row: saved squeeze is not $squeeze: $xml"
    if [ -n "$seed" ]; then
        [[ $xml == *"noiseSeed=\"$seed\""* ]] || fail "$row: saved seed is not $seed: $xml"
    else
        [[ $xml == *'noiseSeed="'[0-9]* ]] || fail "$row: the running state was not saved: $xml"
    fi
    if declare -F check_row > /dev/null; then
        check_row
        unset -f check_row
    fi
    rm -rf "${home:?}/.config" "${home:?}/dotfiles"
    echo "ok: $row"
}

state='<STATE noiseSeed="41"><PARAM id="squeeze" value="61.0"/></STATE>'
encoded=$(encode_state "$state") || fail "could not encode the state"
declaration='<?xml version="1.0" encoding="UTF-8"?>'

# Files it cannot use. The tests may run as root, who reads a file of any mode: those rows are
# files no one can read as settings.
row="nested 50,000 levels"
mkdir -p "$home/.config"
{ printf '%s\n<PROPERTIES><VALUE name="filterState" val="%s"/><VALUE name="audioSetup">' "$declaration" "$encoded"
  printf '<a>%.0s' $(seq 50000); printf '</a>%.0s' $(seq 50000); printf '</VALUE></PROPERTIES>\n'; } > "$settings"
expect_left_alone

row="XML cut short"
write_settings "$state"
truncate -s 100 "$settings"
expect_left_alone

# The framework's compressed binary form: "CPRP", then gzip data (a few MB of it can hold GBs).
row="the compressed binary form"
mkdir -p "$home/.config"
{ printf 'CPRP'; printf '\001\000\000\000filterState\000%s\000' "$encoded" | gzip -9c; } > "$settings"
expect_left_alone

row="a folder in its place"
mkdir -p "$settings"
expect_left_alone

row="a FIFO"
mkdir -p "$home/.config"
mkfifo "$settings"
expect_left_alone

row="a link to a FIFO"
mkdir -p "$home/.config" "$home/dotfiles"
mkfifo "$home/dotfiles/fifo"
ln -s ../dotfiles/fifo "$settings"
expect_left_alone

# A device node of its own (the null device's numbers), never one of the system's.
row="a link to a device"
if [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$home/.config" "$home/dotfiles"
    mknod "$home/dotfiles/null" c 1 3
    ln -s "$home/dotfiles/null" "$settings"
    expect_left_alone
else
    echo "skipped: $row (making a device node needs root)"
fi

row="a link to itself"
mkdir -p "$home/.config"
ln -s "$name.settings" "$settings"
expect_left_alone

# A file of mode 000, the user's own. Root would read it, so then the program runs as nobody, with
# a copy of the display's cookie it can read.
row="mode 000"
write_settings "$state"
chmod 000 "$settings"
if [ "$(id -u)" -eq 0 ]; then
    nobody_uid=$(id -u nobody) && nobody_gid=$(id -g nobody) || fail "$row: no user nobody to run as"
    command -v setpriv > /dev/null || fail "$row: no setpriv to run as nobody"
    chmod 755 "$home"
    chown -R "$nobody_uid:$nobody_gid" "$home/.config"
    launcher=(setpriv "--reuid=$nobody_uid" "--regid=$nobody_gid" --clear-groups)
    if [ -n "${XAUTHORITY:-}" ]; then
        install -m 600 -o "$nobody_uid" "$XAUTHORITY" "$home/xauthority"
        launcher=(env "XAUTHORITY=$home/xauthority" "${launcher[@]}")
    fi
fi
expect_left_alone
launcher=()

# A file-size limit below the save's size: the save fails as a full disk's does, saying so, and the
# program goes on to quit with 0 (the signal of the limit would end it mid-save). The signal is
# caught, not ignored: a program it starts (a browser) would keep an ignored one.
row="a file-size limit"
write_settings_text "$encoded" "<VALUE name=\"notes\" val=\"$(head -c 8000 /dev/zero | tr '\0' n)\"/>"
launcher=(bash -c 'ulimit -f 4 && exec "$@"' with-a-file-size-limit)
check_running() {
    [ "$(disposition "$(kill -l XFSZ)")" == caught ] \
        || fail "$row: SIGXFSZ is $(disposition "$(kill -l XFSZ)"), not caught"
}
expect_left_alone
launcher=()

# Well-formed files the framework's reader misreads: taken, and saved with what they held.
row="an instruction followed by text"
write_settings_text "$encoded" '<?note by hand?>some text' '<VALUE name="windowX" val="30"/>'
expect_saved "$settings" 61.0 41

row="behind a 10 KiB comment"
write_settings_text "$encoded"
sed -i "1a <!-- $(head -c 10240 /dev/zero | tr '\0' c) -->" "$settings"
expect_saved "$settings" 61.0 41

# Links, as a dotfiles set-up makes them: the relative one is resolved from the folder it is
# really in (dotfiles/config), not from the path it was reached by (.config).
row="a linked folder holding a relative link"
mkdir -p "$home/dotfiles/config" "$home/dotfiles/quelm"
ln -s dotfiles/config "$home/.config"
ln -s "../quelm/$name.settings" "$home/dotfiles/config/$name.settings"
write_settings "$state"
expect_saved "$home/dotfiles/quelm/$name.settings" 61.0 41 \
    "$home/.config=dotfiles/config" "$home/dotfiles/config/$name.settings=../quelm/$name.settings"

# A dangling link is a first start: defaults, nothing said, and the save creates the target.
row="a dangling link"
mkdir -p "$home/.config" "$home/dotfiles"
ln -s "$home/dotfiles/$name.settings" "$settings"
expect_saved "$home/dotfiles/$name.settings" 40.0 "" "$settings=$home/dotfiles/$name.settings"

# An empty file (a save cut off by a full disk in an earlier build) holds nothing to keep: a first
# start as well.
row="an empty file"
mkdir -p "$home/.config"
: > "$settings"
expect_saved "$settings" 40.0 ""

# So does one of blank lines, or of a declaration alone.
row="a file of blank lines"
mkdir -p "$home/.config"
printf '\n  \n\t\r\n' > "$settings"
expect_saved "$settings" 40.0 ""

row="a declaration alone"
mkdir -p "$home/.config"
printf '%s\n\n' "$declaration" > "$settings"
expect_saved "$settings" 40.0 ""

# Read as its declaration says, a setting's text that starts like markup taken as text; saved as
# UTF-8 with both kept.
row="Latin-1, with a text that starts like markup"
write_settings_text "$encoded" '<VALUE name="lastStateFile" val="/home/j'$'\xf6''rg/a.quelm"/>' \
    '<VALUE name="note" val="&lt;3 this preset"/>'
sed -i '1s/UTF-8/ISO-8859-1/' "$settings"
check_row() {
    grep -qF 'val="/home/j&#246;rg/a.quelm"' "$settings" && grep -qF 'val="&lt;3 this preset"' "$settings" \
        || fail "$row: what it read was not saved: $(grep -v filterState "$settings")"
}
expect_saved "$settings" 61.0 41

# New files of saves a crash cut short: one unchanged for over ten minutes goes at the start, one
# just written (a running instance's save) stays.
row="saves a crash cut short"
write_settings "$state"
touch -d '2001-01-01' "$settings.saving-0a1b2c3d"
touch "$settings.saving-5e6f7a8b"
check_row() {
    [ ! -e "$settings.saving-0a1b2c3d" ] || fail "$row: the old new file is still there"
    [ -f "$settings.saving-5e6f7a8b" ] || fail "$row: the fresh new file was removed"
}
expect_saved "$settings" 61.0 41

# The same beside a linked file's target, where its saves are made.
row="saves a crash cut short, beside a linked file"
mkdir -p "$home/.config" "$home/dotfiles"
ln -s "../dotfiles/$name.settings" "$settings"
write_settings "$state"
touch -d '2001-01-01' "$home/dotfiles/$name.settings.saving-0a1b2c3d"
touch "$home/dotfiles/$name.settings.saving-5e6f7a8b"
check_row() {
    [ ! -e "$home/dotfiles/$name.settings.saving-0a1b2c3d" ] || fail "$row: the old new file is still there"
    [ -f "$home/dotfiles/$name.settings.saving-5e6f7a8b" ] || fail "$row: the fresh new file was removed"
}
expect_saved "$home/dotfiles/$name.settings" 61.0 41 "$settings=../dotfiles/$name.settings"

# Root saving a user's file leaves it theirs, with its mode.
row="root saving a user's file"
if [ "$(id -u)" -eq 0 ]; then
    write_settings "$state"
    chown 1234:1234 "$settings"
    chmod 600 "$settings"
    check_row() {
        [ "$(stat -c '%u:%g %a' "$settings")" == "1234:1234 600" ] \
            || fail "$row: the save is $(stat -c '%u:%g %a' "$settings"), not 1234:1234 600"
    }
    expect_saved "$settings" 61.0 41
else
    echo "skipped: $row (changing a file's owner needs root)"
fi

echo "the standalone program left every settings file it could not use as it was, saved every other whole, and kept every link"
