# Sourced by the packaging tests: the gamepad emulator, waiting for a program's lines, and what the
# program shows and keeps.

# start_padsim PADSIM DIR: two emulated gamepads served in DIR; sets PADSIM_PID.
start_padsim() {
    "$1" --dir "$2" --quiet \
        --pad "name=TAVRO R7 01,addr=00:11:22:33:44:01,version=190010,battery=5200,model=2/0" \
        --pad "name=TAVRO R8x 02,addr=00:11:22:33:44:02,version=300020,battery=3800,model=3/4" &
    PADSIM_PID=$!
    wait_until 10 sockets_ready "$2" || fail "padsim did not start"
}

# expect_both_shown SECONDS OUT ERR WHAT: the program, its output going to OUT and ERR, showed the
# two gamepads of start_padsim within SECONDS; else its output and a failure naming WHAT.
expect_both_shown() {
    if ! wait_until "$1" has_line "$2" "slot 2 shown" || ! has_line "$2" "slot 1 shown"; then
        cat "$2" "$3"
        fail "$4 did not show both gamepads"
    fi
}

# expect_data_folders DATA: the program kept its "Upgrade" folder and, having found the marker file
# there, its trace log in DATA.
expect_data_folders() {
    [ -d "$1/Upgrade" ] || fail "no Upgrade folder in $1"
    [ -f "$1/Trace/TAVRO_log.txt" ] || fail "no log in $1/Trace: the marker file there was not found"
}

# use_host_apt ROOT: apt in ROOT reaches the archive as the host's apt does (its sources, proxy
# and keys) and resolves names as the host does.
use_host_apt() {
    rm -rf "$1/etc/apt/sources.list" "$1/etc/apt/sources.list.d"
    local f
    for f in sources.list sources.list.d apt.conf.d trusted.gpg trusted.gpg.d keyrings; do
        [ -e "/etc/apt/$f" ] && cp -a "/etc/apt/$f" "$1/etc/apt/"
    done
    cp -L /etc/resolv.conf "$1/etc/resolv.conf"
}

sockets_ready() { [ "$(ls "$1"/*.sock 2>/dev/null | wc -l)" -ge 2 ]; }

stop_padsim() {
    if [ -n "${PADSIM_PID:-}" ]; then
        kill "$PADSIM_PID" 2>/dev/null
        wait "$PADSIM_PID" 2>/dev/null
        PADSIM_PID=""
    fi
}

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false when the time is up.
wait_until() {
    local tenths=$(( $1 * 10 ))
    shift
    until "$@"; do
        tenths=$(( tenths - 1 ))
        [ "$tenths" -gt 0 ] || return 1
        sleep 0.1
    done
}

# has_line FILE TEXT
has_line() { grep -qF -- "$2" "$1" 2>/dev/null; }

fail() {
    echo "FAIL: $*"
    exit 1
}

# copy_sources SOURCE_DIR TO: the sources as a checkout of them holds them (git's files, tracked
# and new ones, without build folders), their modes cut by the umask as a checkout's are.
copy_sources() {
    mkdir -p "$2"
    if git -C "$1" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
        (cd "$1" && git ls-files -co --exclude-standard -z | tar --null -T - -cf -) | tar -C "$2" --no-same-permissions -xf -
    else
        tar -C "$1" --exclude=./build -cf - . | tar -C "$2" --no-same-permissions -xf -
    fi || fail "copy of the sources to $2"
}

# readme_install_block README: the first code block of the README's Install section, the commands
# that make the Debian packages and install them.
readme_install_block() {
    awk '/^## Install/ {install = 1} install && /^```sh/ {block = 1; next} block && /^```/ {exit} block' "$1"
}

# readme_package_commands README: those of them that make the packages (up to cpack).
readme_package_commands() {
    readme_install_block "$1" | awk '{print} /cpack/ {exit}' | grep .
}
