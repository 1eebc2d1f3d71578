#!/usr/bin/env bash
# Starts the standalone program over settings files that are not plain readable files, on the X
# display it is given (xvfb-run -s -noreset). A file it cannot read must be left exactly as it was,
# the program starting on defaults and saying so once; a symbolic link must stay a link, and the
# save must land in its target.
# Usage: run_settings_files.sh <program> <standalone_probe>
set -uo pipefail

program=$1
probe=$2
name=Quelm

source "$(dirname "$0")/session.sh"

# What a rewrite would change: the settings folder's listing, and the type, mode, inode, time and
# contents of what stands at the settings file's name.
snapshot() {
    ls -A "$home/.config"
    stat -c '%F %a %i %Y %s' "$settings"
    if [ -L "$settings" ]; then
        readlink "$settings"
    elif [ -d "$settings" ]; then
        ls -A "$settings"
    else
        sha1sum < "$settings"
    fi
}

# Runs the program over what the row set up, closes its window and checks that it said so once
# and left the settings file as it was.
expect_left_alone() {
    local before
    # Old enough that a rewrite cannot share its time stamp.
    touch -h -d '2001-01-01' "$settings"
    before=$(snapshot)
    start_until_shown > /dev/null
    close_window
    expect_quit_with_0 "closing its window ($row)"

    [ "$(notices)" -eq 1 ] || fail "$row: $(notices) lines name the settings file, not 1"
    [ "$(snapshot)" == "$before" ] || fail "$row: the settings file changed from
$before
to
$(snapshot)"
    rm -rf "${home:?}/.config"
    echo "ok: $row"
}

# Runs the program over what the row set up, closes its window and checks that it said nothing
# about its settings file, that each link given as "link=target" is still that link, and that the
# save landed in $1 holding squeeze $2 and the running state (its seed: the rows' states have none).
expect_saved_through_links() {
    local file=$1 squeeze=$2 link xml
    shift 2
    start_until_shown > /dev/null
    close_window
    expect_quit_with_0 "closing its window ($row)"

    [ "$(notices)" -eq 0 ] || fail "$row: $(notices) lines name the settings file, not 0"
    for link in "$@"; do
        [ -L "${link%%=*}" ] && [ "$(readlink "${link%%=*}")" == "${link#*=}" ] \
            || fail "$row: ${link%%=*} is no longer a link to ${link#*=}: $(ls -l "${link%%=*}")"
    done
    [ -f "$file" ] && [ ! -L "$file" ] || fail "$row: the save did not land in $file"
    grep -q 'name="windowX"' "$file" || fail "$row: $file lacks what the program writes on quitting"
    xml=$(saved_state "$file") || fail "$row: filterState in $file is not a state"
    [[ $xml == *"<PARAM id=\"squeeze\" value=\"$squeeze\"/>"* ]] || fail "$row: saved squeeze is not $squeeze: $xml"
    [[ $xml == *'noiseSeed="'[0-9]* ]] || fail "$row: the running state was not saved: $xml"
    rm -rf "${home:?}/.config" "${home:?}/dotfiles" "${home:?}/links"
    echo "ok: $row"
}

state='<STATE noiseSeed="41"><PARAM id="squeeze" value="61.0"/></STATE>'

# Files it cannot read. The tests may run as root, who reads a file of any mode: those rows are
# files no one can read as settings.
row="XML cut short"
write_settings "$state"
truncate -s 100 "$settings"
expect_left_alone

row="a directory in its place"
mkdir -p "$settings"
expect_left_alone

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

# Links, as a dotfiles set-up makes them.
row="a chain of links, the last one relative"
mkdir -p "$home/.config" "$home/links" "$home/dotfiles"
ln -s "$home/links/second" "$settings"
ln -s "../dotfiles/$name.settings" "$home/links/second"
write_settings '<STATE><PARAM id="squeeze" value="61.0"/></STATE>'
expect_saved_through_links "$home/dotfiles/$name.settings" 61.0 \
    "$settings=$home/links/second" "$home/links/second=../dotfiles/$name.settings"

# A dangling link is a first start: defaults, nothing said, and the save creates the target.
row="a dangling link"
mkdir -p "$home/.config" "$home/dotfiles"
ln -s "$home/dotfiles/$name.settings" "$settings"
expect_saved_through_links "$home/dotfiles/$name.settings" 40.0 "$settings=$home/dotfiles/$name.settings"

# An empty file (a save cut off by a full disk) holds nothing to keep: a first start as well.
row="an empty file"
mkdir -p "$home/.config"
: > "$settings"
expect_saved_through_links "$settings" 40.0

echo "the standalone program left every settings file it could not read as it was, and kept every link"
