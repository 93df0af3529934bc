#!/bin/sh
# A private X2Go server on this machine, for tests, the demo and the benchmarks.
#
#   local-x2go-server.sh up <state-dir> [<user>]   set it up, print the facts as KEY=value lines
#   local-x2go-server.sh down <state-dir>           stop it and remove everything it added
#
# "up" creates an unprivileged user with a generated key pair and password, writes an sshd
# configuration of its own that listens on 127.0.0.1 only (on a free port, password and key
# login allowed for that user only) and starts that sshd. Everything it adds is recorded in
# <state-dir>, which "down" reads back. Needs root. Loopback only, unless LISTEN_ADDRESS names
# the address of a private test network (split-network.sh) to listen on instead.
#
# With LOCAL_X2GO_SERVER_BIN=<dir>, <dir> is mounted over /usr/local/bin for the server's
# processes only (the sshd runs in a mount namespace of its own): the X2Go server finds the
# commands there first, which lets a test play a hostile server with stubs of its own.
# CLIENT_ALIVE=<seconds> makes sshd drop a client that stays silent for about twice that long
# (ClientAliveInterval), as servers for unreliable links do: the session is then suspended.
set -eu

die() { echo "local-x2go-server: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || die "needs root"
command -v sshd >/dev/null 2>&1 || [ -x /usr/sbin/sshd ] || die "sshd is missing (openssh-server)"
[ -x /usr/bin/x2gostartagent ] || die "x2goserver is missing"

cmd=${1:-}; dir=${2:-}
listen=${LISTEN_ADDRESS:-127.0.0.1}
alive=${CLIENT_ALIVE:-0}
[ -n "$cmd" ] && [ -n "$dir" ] || die "usage: $0 up|down <state-dir> [<user>]"

free_port() {
    /usr/bin/python3 -I -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

case "$cmd" in
up)
    mkdir -p "$dir"; chmod 700 "$dir"
    dir=$(cd "$dir" && pwd)
    user=${3:-tsx2$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')}
    # The X2Go session database: created once, kept afterwards (it is the server's own).
    if [ ! -s /var/lib/x2go/x2go_sessions ]; then
        x2godbadmin --createdb >/dev/null
    fi
    # Display locks and sockets of X servers that are gone (killed before they could remove
    # them, with their users perhaps): the server's search for a free display does not look
    # at them, and a session agent cannot replace another user's file in the sticky /tmp, so
    # every new session on that display would fail. A lock is live while the process it names
    # runs with the lock's owner among its user ids; an X server takes its lock before its
    # socket.
    for lock in /tmp/.X*-lock; do
        [ -f "$lock" ] || continue
        display=${lock#/tmp/.X}; display=${display%-lock}
        case "$display" in ''|*[!0-9]*) continue ;; esac
        pid=$(head -c 11 "$lock" 2>/dev/null | tr -cd 0-9)
        owner=$(stat -c %u "$lock" 2>/dev/null) || continue
        if [ -n "$pid" ] && awk -v owner="$owner" '/^Uid:/ { for (i = 2; i <= NF; i++) if ($i == owner) found = 1 }
                                                  END { exit !found }' "/proc/$pid/status" 2>/dev/null; then
            continue
        fi
        rm -f "$lock" "/tmp/.X11-unix/X$display"
    done
    for socket in /tmp/.X11-unix/X*; do
        display=${socket#/tmp/.X11-unix/X}
        case "$display" in ''|*[!0-9]*) continue ;; esac
        if [ -S "$socket" ] && [ ! -e "/tmp/.X$display-lock" ]; then rm -f "$socket"; fi
    done
    mkdir -p /run/sshd; chmod 755 /run/sshd
    if ! id "$user" >/dev/null 2>&1; then
        useradd --create-home --shell /bin/bash "$user"
        echo "$user" > "$dir/created-user"
    fi
    home=$(getent passwd "$user" | cut -d: -f6)
    password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
    echo "$user:$password" | chpasswd
    rm -f "$dir/key" "$dir/key.pub" "$dir/hostkey" "$dir/hostkey.pub"
    # RSA in PEM form: every ssh client library reads it.
    ssh-keygen -q -t rsa -b 3072 -m PEM -N "" -C "$user@local-x2go" -f "$dir/key"
    ssh-keygen -q -t ed25519 -N '' -f "$dir/hostkey"
    # A second key the server does not know, to make key login fail.
    rm -f "$dir/otherkey" "$dir/otherkey.pub"
    ssh-keygen -q -t ed25519 -N '' -f "$dir/otherkey"
    install -d -m 700 -o "$user" -g "$(id -gn "$user")" "$home/.ssh"
    install -m 600 -o "$user" -g "$(id -gn "$user")" "$dir/key.pub" "$home/.ssh/authorized_keys"
    port=$(free_port)
    cat > "$dir/sshd_config" <<CONF
Port $port
ListenAddress $listen
HostKey $dir/hostkey
PidFile $dir/sshd.pid
AuthorizedKeysFile .ssh/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PermitRootLogin no
AllowUsers $user
UsePAM yes
X11Forwarding no
AllowTcpForwarding yes
PrintMotd no
Subsystem sftp internal-sftp
ClientAliveInterval $alive
ClientAliveCountMax 2
CONF
    /usr/sbin/sshd -t -f "$dir/sshd_config" || die "sshd rejects its configuration"
    if [ -n "${LOCAL_X2GO_SERVER_BIN:-}" ]; then
        [ -d "$LOCAL_X2GO_SERVER_BIN" ] || die "LOCAL_X2GO_SERVER_BIN is not a directory"
        unshare --mount --propagation private sh -c 'mount --bind "$1" /usr/local/bin && exec /usr/sbin/sshd -f "$2" -E "$3"' \
            sh "$LOCAL_X2GO_SERVER_BIN" "$dir/sshd_config" "$dir/sshd.log"
    else
        /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log"
    fi
    # Wait until it answers.
    i=0
    until /usr/bin/python3 -I -c "import socket,sys; s=socket.create_connection(('$listen',$port),1); sys.exit(0 if s.recv(4)==b'SSH-' else 1)" 2>/dev/null; do
        i=$((i+1)); [ $i -lt 50 ] || die "sshd did not come up on port $port"
        sleep 0.1
    done
    {
        echo "USER=$user"
        echo "PASSWORD=$password"
        echo "PORT=$port"
        echo "HOST=$listen"
        echo "KEY=$dir/key"
        echo "OTHERKEY=$dir/otherkey"
        echo "HOME_DIR=$home"
        echo "SSHD_LOG=$dir/sshd.log"
    } > "$dir/server.env"
    chmod 600 "$dir/server.env"
    cat "$dir/server.env"
    ;;
down)
    [ -d "$dir" ] || exit 0
    if [ -s "$dir/sshd.pid" ]; then
        pid=$(cat "$dir/sshd.pid")
        # Only our own sshd: its command line names our configuration.
        if tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q -- "$dir/sshd_config"; then
            kill "$pid" 2>/dev/null || true
        fi
        rm -f "$dir/sshd.pid"
    fi
    if [ -s "$dir/created-user" ]; then
        user=$(cat "$dir/created-user")
        if id "$user" >/dev/null 2>&1; then
            uid=$(id -u "$user")
            # Every process of the user (its sessions' agents and shells), then its records.
            # Asked first, so the session agents remove their display locks themselves.
            for pid in $(ps -o pid= -u "$user"); do kill -TERM "$pid" 2>/dev/null || true; done
            i=0
            while [ -n "$(ps -o pid= -u "$user")" ] && [ $i -lt 20 ]; do i=$((i+1)); sleep 0.1; done
            i=0
            while pids=$(ps -o pid= -u "$user") && [ -n "$pids" ] && [ $i -lt 50 ]; do
                for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
                i=$((i+1)); sleep 0.1
            done
            # Display locks and sockets left by killed agents would block those displays for
            # every later session on this machine.
            find /tmp /tmp/.X11-unix -maxdepth 1 -user "$user" \( -name '.X*-lock' -o -name 'X[0-9]*' \) \
                -exec rm -f {} + 2>/dev/null || true
            sqlite3 /var/lib/x2go/x2go_sessions "delete from sessions where uname='$user'" 2>/dev/null || true
            userdel -r "$user" 2>/dev/null || userdel -f -r "$user" 2>/dev/null || true
            # The server's per-user directory (.x2go-<user>) and whatever else the user left in
            # the shared temporary folders: the next user created gets the same uid and would
            # own it all. Only what the user owns goes, and find follows no symbolic link.
            for place in /tmp /var/tmp /dev/shm "/run/user/$uid"; do
                [ -d "$place" ] || continue
                find "$place" -xdev -mindepth 1 -uid "$uid" -prune -exec rm -rf {} + 2>/dev/null || true
            done
            rm -rf "/tmp/.x2go-$user"
        fi
    fi
    rm -rf "$dir"
    ;;
*) die "unknown command $cmd" ;;
esac
