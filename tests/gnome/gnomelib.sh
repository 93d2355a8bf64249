# Shared by the GNOME tests, on top of the end-to-end helpers: a GNOME
# desktop's colour management without a desktop. colord on a private system
# bus, a private session bus, and mutter on them, which registers its monitors
# with that colord as it does with real ones and loads the vcgt of each
# monitor's default profile:
# - GNOME on Wayland: mutter headless with virtual monitors. These have no
#   gamma (their CRTCs have none, and DisplayConfig lists no CRTC for them):
#   mutter's log is the only witness of what it loads.
# - GNOME on X11: mutter as the compositing window manager of an Xorg with the
#   dummy driver, whose CRTCs have real 256-entry gamma ramps: what mutter
#   loads can be read back (gamvexctl get, or DisplayConfig.GetCrtcGamma).
#
#   gnome_start [SIZE...]        GNOME on Wayland; one virtual monitor per SIZE
#                                (WxH, default 1024x768), named Meta-0, Meta-1...
#   gnome_start --x11 [COUNT]    GNOME on X11 with COUNT monitors (default 1),
#                                DUMMY0, DUMMY1...; DISPLAY is exported
#   gnome_stop                   stops it all (the EXIT trap does too; the X
#                                server stays until then)
#   gnome_stop_colord            colord goes away, mutter and the buses stay
#   gnome_start_colord           colord comes back, with the state it had
#                                (mutter does not see it: gnome_start_mutter)
#   gnome_stop_mutter, gnome_start_mutter   mutter alone, same monitors
#   gnome_wait_log PATTERN [S]   waits until mutter's log has a line matching
#                                PATTERN (grep's basic regex), default 10 s
#   gnome_log_count PATTERN      how many lines of mutter's log match
#   gnome_wait_log_count PATTERN N [S]
#   gnome_displays               one line per display device colord knows:
#                                "CONNECTOR DEVICE-ID OBJECT-PATH"
#   gnome_device CONNECTOR       the device's object path (the XRANDR_name lookup)
#   gnome_device_id CONNECTOR    the device's colord id
#   gnome_device_profiles CONNECTOR   the Filename of each of its profiles, one
#                                a line, the default first
#   gnome_default_profile CONNECTOR   the Filename of its default profile ("" if none)
#   gnome_assign CONNECTOR FILE  makes FILE the device's default profile, as
#                                another program would (CreateProfile,
#                                AddProfile, MakeProfileDefault)
#   gnome_remove CONNECTOR FILE  takes FILE's profile off the device
#   gnome_profile_log_id FILE    the id mutter names FILE's profile by in its log
#   gnome_profile_of FILE        the object path of a profile colord has for
#                                FILE (any id), or nothing; mutter makes one,
#                                id "icc-<md5>", for each profile file put in
#                                $XDG_DATA_HOME/icc while it runs
#   gnome_as_user COMMAND...     runs COMMAND as another user (nobody) with
#                                the same buses and display and a home of its
#                                own: colord refuses it what needs polkit
#                                ("could not check ... for auth"), as no
#                                polkitd runs
#   gnome_as_user_gamvexctl ARG...   gamvexctl as that user: a copy of its
#                                own (the program and its modules, laid out
#                                as installed), since the build tree may lie
#                                in a folder only its owner can enter
#   gnome_crtc_gamma CONNECTOR   the ramp mutter's DisplayConfig.GetCrtcGamma
#                                gives for the monitor's CRTC, as gamvexctl get
#                                prints one ("R G B" lines); fails where mutter
#                                names no CRTC for it (GNOME on Wayland here)
#
# Exported while it runs: DBUS_SYSTEM_BUS_ADDRESS, DBUS_SESSION_BUS_ADDRESS,
# WAYLAND_DISPLAY or DISPLAY, XDG_CURRENT_DESKTOP=GNOME, XDG_SESSION_TYPE,
# and the home of new_home (made here unless the test made one): gamvex,
# mutter and the test share XDG_DATA_HOME, where mutter looks for profiles of
# its own. On Wayland, an X server the test started before (start_x, for the
# window: Qt has no Wayland platform here) keeps its DISPLAY; on X11, mutter
# gets a server of its own, so start none before.
#
# colord sorts a device's "hard" profiles newest first: AddProfile alone
# already makes a new profile the default, MakeProfileDefault makes sure.
# GNOME_MONITORS holds the connectors, GNOME_LOG mutter's log, GNOME_COLORD_LOG
# colord's, GNOME_SESSION "wayland" or "x11".
#
# Needs root: colord keeps its databases in /var/lib/colord with no option to
# move them, so it runs in a mount namespace of its own with a folder of ours
# mounted there (nothing a test does reaches the machine's colord state); and
# root needs no polkit agent (below).
#
# Environment (set by CTest): those of e2elib.sh.
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/e2elib.sh"

COLORD_DAEMON=${COLORD_DAEMON:-/usr/libexec/colord}
COLORD_NAME=org.freedesktop.ColorManager
COLORD_PATH=/org/freedesktop/ColorManager
GNOME_DIR=
GNOME_SESSION=wayland
GNOME_PIDS=()
GNOME_MONITORS=()
GNOME_COLORD_PID=
GNOME_MUTTER_PID=

# Skips (or fails under GAMVEX_SKIP_IS_FAILURE) when this machine cannot run
# the environment; says what is missing.
gnome_require() {
    local missing=()
    # On X11 also an X server (e2elib's require skips or fails alone).
    [ "$GNOME_SESSION" = wayland ] || require xprop gdbus perl
    for tool in dbus-daemon mutter busctl unshare mount setpriv md5sum "$COLORD_DAEMON"; do
        command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
    done
    if [ "$(id -u)" != 0 ]; then
        missing+=("root (colord's state is kept private in a mount namespace)")
    elif ! unshare --mount --propagation private mount --bind /tmp /tmp 2>/dev/null; then
        missing+=("a mount namespace for colord (unshare --mount, or a mount in it, refused)")
    fi
    ((${#missing[@]} == 0)) || skip_for_missing "${missing[@]}"
}

# start_bus TYPE: prints nothing; the bus's address is unix:path=$GNOME_DIR/TYPE_bus.
# colord's own policy (/usr/share/dbus-1/system.d/org.freedesktop.ColorManager.conf)
# lets root own its name and everyone call it, so the test's bus, where
# everyone may own and call anything, is no wider for the calls we make.
start_bus() {
    start_private_bus "$GNOME_DIR/$1_bus"
    GNOME_PIDS+=("$PRIVATE_BUS_PID")
}

name_has_owner() {
    busctl "--$1" call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
        NameHasOwner s "$2" 2>/dev/null | grep -qx 'b true'
}

# colord asks polkit before CreateProfile, AddProfile and MakeProfileDefault
# unless the caller is root or runs as the daemon's own user
# (cd_main_sender_authenticated); no polkitd runs here, so colord and every
# caller run as one user: root in CI.
gnome_start_colord() {
    mkdir -p "$GNOME_DIR/colord-state"
    chmod 755 "$GNOME_DIR/colord-state"
    : >>"$GNOME_COLORD_LOG"
    # unshare and sh exec, so the process we keep is colord itself.
    unshare --mount --propagation private sh -c \
        'mkdir -p /var/lib/colord && mount --bind "$1" /var/lib/colord && exec "$2" --verbose' \
        sh "$GNOME_DIR/colord-state" "$COLORD_DAEMON" >>"$GNOME_COLORD_LOG" 2>&1 &
    GNOME_COLORD_PID=$!
    GNOME_PIDS+=($!)
    E2E_PIDS+=($!)
    wait_for "colord on the system bus (log: $GNOME_COLORD_LOG)" 20 name_has_owner system "$COLORD_NAME"
}

gnome_stop_colord() {
    [ -n "$GNOME_COLORD_PID" ] || return 0
    stop_process "$GNOME_COLORD_PID"
    GNOME_COLORD_PID=
    wait_for "colord gone from the system bus" 10 sh -c "! busctl --system call org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus NameHasOwner s $COLORD_NAME | grep -q true"
}

# stop_process PID: asks, then insists after 3 s; it is ours no more.
stop_process() {
    local i
    kill "$1" 2>/dev/null || true
    for _ in $(seq 1 30); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    for i in "${!GNOME_PIDS[@]}"; do [ "${GNOME_PIDS[i]}" != "$1" ] || unset 'GNOME_PIDS[i]'; done
    for i in "${!E2E_PIDS[@]}"; do [ "${E2E_PIDS[i]}" != "$1" ] || unset 'E2E_PIDS[i]'; done
    GNOME_PIDS=("${GNOME_PIDS[@]}")
    E2E_PIDS=("${E2E_PIDS[@]}")
}

gnome_start() {
    GNOME_SESSION=wayland
    if [ "${1:-}" = --x11 ]; then
        GNOME_SESSION=x11
        shift
    fi
    gnome_require
    local i
    GNOME_SIZES=("$@")
    GNOME_MONITORS=()
    if [ "$GNOME_SESSION" = x11 ]; then
        for ((i = 0; i < ${1:-1}; i++)); do GNOME_MONITORS+=("DUMMY$i"); done
    else
        ((${#GNOME_SIZES[@]})) || GNOME_SIZES=(1024x768)
        for i in "${!GNOME_SIZES[@]}"; do GNOME_MONITORS+=("Meta-$i"); done
    fi
    GNOME_DIR="$E2E_WORK/gnome"
    mkdir -p "$GNOME_DIR"
    [ -n "${E2E_HOME:-}" ] || new_home user
    mkdir -p "$E2E_HOME/state"
    export XDG_STATE_HOME="$E2E_HOME/state" XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=$GNOME_SESSION
    # mutter's settings stay in memory: no dconf service to start, nothing left behind.
    export GSETTINGS_BACKEND=memory
    unset WAYLAND_DISPLAY
    [ -n "$E2E_DISPLAY" ] && [ "$GNOME_SESSION" = wayland ] || unset DISPLAY
    [ "$GNOME_SESSION" = wayland ] || start_x "${#GNOME_MONITORS[@]}"

    start_bus system
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$GNOME_DIR/system_bus"
    GNOME_COLORD_LOG="$GNOME_DIR/colord.log"
    gnome_start_colord
    start_bus session
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$GNOME_DIR/session_bus"

    GNOME_LOG="$GNOME_DIR/mutter.log"
    gnome_start_mutter
}

# gnome_start_mutter: mutter again, on the same buses and monitors (its log
# goes on). mutter 43 registers its monitors with colord only when it starts
# and when its monitors change: after colord comes back, only a new mutter
# shows them to it.
gnome_start_mutter() {
    local arguments=() size ready_before
    ready_before=$(gnome_log_count "COLOR: Color device '.*' is ready")
    if [ "$GNOME_SESSION" = x11 ]; then
        MUTTER_DEBUG=color mutter --x11 --replace --sm-disable >>"$GNOME_LOG" 2>&1 &
    else
        for size in "${GNOME_SIZES[@]}"; do arguments+=(--virtual-monitor "$size"); done
        MUTTER_DEBUG=color mutter --headless --wayland --no-x11 --wayland-display=wayland-gnome \
            "${arguments[@]}" >>"$GNOME_LOG" 2>&1 &
    fi
    GNOME_MUTTER_PID=$!
    GNOME_PIDS+=($!)
    E2E_PIDS+=($!)
    if [ "$GNOME_SESSION" = x11 ]; then
        wait_for "mutter managing $DISPLAY (log: $GNOME_LOG)" 20 \
            sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
    else
        wait_for "mutter's Wayland socket (log: $GNOME_LOG)" 20 test -S "$XDG_RUNTIME_DIR/wayland-gnome"
        export WAYLAND_DISPLAY=wayland-gnome
    fi
    # A device mutter has connected to reacts to its default profile from
    # then on; colord may list it a moment earlier.
    gnome_wait_log_count "COLOR: Color device '.*' is ready" $((ready_before + ${#GNOME_MONITORS[@]})) 20
    wait_for "colord to list ${GNOME_MONITORS[*]}" 20 displays_listed
    note "GNOME on $GNOME_SESSION: mutter $(mutter --version | head -1 | cut -d' ' -f2) on ${GNOME_MONITORS[*]} (pid $GNOME_MUTTER_PID)"
}

gnome_stop_mutter() {
    [ -n "${GNOME_MUTTER_PID:-}" ] || return 0
    stop_process "$GNOME_MUTTER_PID"
    GNOME_MUTTER_PID=
    # A socket left by a killed mutter would pass for the next one's.
    rm -f "$XDG_RUNTIME_DIR/wayland-gnome" "$XDG_RUNTIME_DIR/wayland-gnome.lock"
    [ "$GNOME_SESSION" = wayland ] || wait_for "mutter gone from $DISPLAY" 10 \
        sh -c '! xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
}

displays_listed() {
    local listed connector
    listed=$(gnome_displays | cut -d' ' -f1)
    for connector in "${GNOME_MONITORS[@]}"; do grep -qx "$connector" <<<"$listed" || return 1; done
}

gnome_stop() {
    while ((${#GNOME_PIDS[@]})); do stop_process "${GNOME_PIDS[-1]}"; done
    GNOME_COLORD_PID=
    GNOME_MUTTER_PID=
}

gnome_log_count() {
    if [ -e "$GNOME_LOG" ]; then grep -c -- "$1" "$GNOME_LOG" || true; else echo 0; fi
}
gnome_wait_log() {
    wait_for "'$1' in mutter's log" "${2:-10}" grep -q -- "$1" "$GNOME_LOG"
}
gnome_wait_log_count() {
    wait_for "'$1' $2 times in mutter's log" "${3:-10}" \
        sh -c "[ \$(grep -c -- \"\$1\" '$GNOME_LOG') -ge $2 ]" sh "$1"
}

# colord through busctl. Its answers look like `o "/path"`, `s "text"`,
# `ao 2 "/a" "/b"`; xargs takes the quotes off.
colord_call() { busctl --system call "$COLORD_NAME" "$@"; }
colord_get() { busctl --system get-property "$COLORD_NAME" "$1" "org.freedesktop.ColorManager.$2" "$3"; }
unquote_all() { cut -d' ' -f"$1"- | xargs -r printf '%s\n'; }

gnome_displays() {
    local device metadata connector
    for device in $(colord_call "$COLORD_PATH" "$COLORD_NAME" GetDevicesByKind s display | unquote_all 3); do
        metadata=$(colord_get "$device" Device Metadata | unquote_all 3)
        connector=$(sed -n '/^XRANDR_name$/{n;p;q}' <<<"$metadata")
        [ -n "$connector" ] || continue
        echo "$connector $(colord_get "$device" Device DeviceId | unquote_all 2) $device"
    done
}
gnome_device() {
    colord_call "$COLORD_PATH" "$COLORD_NAME" FindDeviceByProperty ss XRANDR_name "$1" | unquote_all 2
}
gnome_device_id() { colord_get "$(gnome_device "$1")" Device DeviceId | unquote_all 2; }
device_profile_paths() { colord_get "$(gnome_device "$1")" Device Profiles | unquote_all 3; }
gnome_device_profiles() {
    local profile
    for profile in $(device_profile_paths "$1"); do colord_get "$profile" Profile Filename | unquote_all 2; done
}
gnome_default_profile() { gnome_device_profiles "$1" | head -n 1; }

# The profile object colord keeps for FILE under our id for it, made on first
# use. Scope "normal": colord drops a "temp" object as soon as the connection
# that made it closes, which for busctl is at once.
profile_for() {
    local id path
    id="test-$(md5sum <"$1" | cut -c1-32)"
    if path=$(colord_call "$COLORD_PATH" "$COLORD_NAME" FindProfileById s "$id" 2>/dev/null); then
        unquote_all 2 <<<"$path"
        return 0
    fi
    colord_call "$COLORD_PATH" "$COLORD_NAME" CreateProfile 'ssa{ss}' "$id" normal 1 Filename "$(realpath "$1")" |
        unquote_all 2
}
gnome_assign() {
    local device profile
    device=$(gnome_device "$1") || fail "colord has no device for $1"
    profile=$(profile_for "$2") || fail "colord refused the profile $2"
    # A device given the same profile twice answers with an error; the
    # default is what counts.
    if ! device_profile_paths "$1" | grep -qx "$profile"; then
        colord_call "$device" "$COLORD_NAME.Device" AddProfile so hard "$profile" >/dev/null ||
            fail "colord refused to add $2 to $1"
    fi
    colord_call "$device" "$COLORD_NAME.Device" MakeProfileDefault o "$profile" >/dev/null ||
        fail "colord refused to make $2 the default of $1"
}
gnome_remove() {
    colord_call "$(gnome_device "$1")" "$COLORD_NAME.Device" RemoveProfile o "$(profile_for "$2")" >/dev/null ||
        fail "colord refused to take $2 off $1"
}

gnome_profile_of() {
    colord_call "$COLORD_PATH" "$COLORD_NAME" FindProfileByFilename s "$(realpath "$1")" 2>/dev/null |
        unquote_all 2 || true
}

# mutter names the profile of a file by the file's MD5 ("icc-<md5>"),
# whoever registered it with colord under whatever id.
gnome_profile_log_id() { echo "icc-$(md5sum <"$1" | cut -c1-32)"; }

OTHER_USER=nobody
other_user_home() {
    local home="$GNOME_DIR/other-user"
    if [ ! -d "$home" ]; then
        mkdir -p "$home/home" "$home/config" "$home/data" "$home/state"
        chown -R "$OTHER_USER" "$home"
        # Through to the bus sockets, the Wayland socket and the test's files, listing nothing.
        chmod o+x "$E2E_WORK" "$GNOME_DIR" "$XDG_RUNTIME_DIR" "$(dirname "$XDG_RUNTIME_DIR")"
    fi
    echo "$home"
}
gnome_as_user() {
    local home
    home=$(other_user_home)
    setpriv --reuid="$OTHER_USER" --regid="$(id -g "$OTHER_USER")" --clear-groups \
        env HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
        XDG_STATE_HOME="$home/state" "$@"
}
# The other user runs a copy of its own (installed_copy).
gnome_as_user_gamvexctl() {
    local copy
    copy=$(installed_copy "$GAMVEXCTL" "$(other_user_home)/program")
    gnome_as_user "$copy" "$@"
}

# near RAMP-FILE PROFILE [WIDENING]: the ramp is the profile's vcgt as
# gamvexctl reads it, within one step (mutter computes the table in floating
# point). WIDENING 257: an 8-bit table, which gamvexctl widens by 256
# (0xFF -> 0xFF00) and mutter, through LittleCMS, by 257 (0xFF -> 0xFFFF).
near() {
    "$GAMVEXCTL" curves "$2" >"$E2E_WORK/curves"
    perl -e '
        open my $a, "<", $ARGV[0] or die; open my $b, "<", $ARGV[1] or die;
        my $widening = $ARGV[2];
        my @a = <$a>; my @b = <$b>; exit 1 unless @a == @b && @a;
        for my $i (0..$#a) {
            my @x = split " ", $a[$i]; my @y = split " ", $b[$i];
            for my $c (0..2) { exit 1 if abs($x[$c] - $y[$c] / 256 * $widening) > 1 }
        }' "$1" "$E2E_WORK/curves" "${3:-256}"
}
# crtc_ramp CONNECTOR: what the monitor's CRTC holds, read by gamvexctl from
# the X server itself (not through the desktop, which it would ask on GNOME).
crtc_ramp() { env -u XDG_CURRENT_DESKTOP "$GAMVEXCTL" get -m "$1"; }
# crtc_holds CONNECTOR PROFILE [WIDENING]
crtc_holds() { crtc_ramp "$1" >"$E2E_WORK/ramp-$1" && near "$E2E_WORK/ramp-$1" "$2" "${3:-256}"; }

# Under mutter as the X11 compositing manager, import -window root has been
# seen to hang: a failing test's screenshot is given up after a while.
shot() {
    timeout 10 import -window root "$GAMVEX_ARTEFACTS/$1.png" && note "screenshot $GAMVEX_ARTEFACTS/$1.png" ||
        note "no screenshot (import did not finish)"
}

# DisplayConfig's GetResources, read with gdbus (its text form names each
# output with its CRTC); GetCrtcGamma through busctl: "aqaqaq N r... N g... N b...".
display_config() {
    busctl --user call org.gnome.Mutter.DisplayConfig /org/gnome/Mutter/DisplayConfig \
        org.gnome.Mutter.DisplayConfig "$@"
}
gnome_crtc_gamma() {
    local resources serial crtc
    resources=$(gdbus call --session --dest org.gnome.Mutter.DisplayConfig \
        --object-path /org/gnome/Mutter/DisplayConfig --method org.gnome.Mutter.DisplayConfig.GetResources) ||
        return 1
    serial=$(sed -n 's/^(uint32 \([0-9]*\),.*/\1/p' <<<"$resources")
    # An output: (uint32 ID, int64 XID, CURRENT-CRTC, [possible CRTCs], 'NAME', ...
    crtc=$(CONNECTOR=$1 perl -ne 'while (/\(uint32 \d+, int64 \d+, (-?\d+), (?:\@au )?\[[^\]]*\], \x27([^\x27]*)\x27/g) {
        print "$1\n" if $2 eq $ENV{CONNECTOR} }' <<<"$resources")
    if [ -z "$crtc" ] || [ "$crtc" -lt 0 ]; then
        echo "mutter names no CRTC for $1" >&2
        return 1
    fi
    display_config GetCrtcGamma uu "$serial" "$crtc" | perl -ane '
        my ($n, @v) = @F[1..$#F]; my @r = @v[0..$n-1]; my @g = @v[$n+1..2*$n]; my @b = @v[2*$n+2..3*$n+1];
        print "$r[$_] $g[$_] $b[$_]\n" for 0..$n-1'
}
