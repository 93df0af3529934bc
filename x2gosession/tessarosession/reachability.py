"""Finding out quickly that a lost link is back.

A TCP connection whose first SYN was lost sends it again only after a second, then after
three more; a link that comes back just after an attempt began is therefore seen a second or
more late. While the link is down, a fresh connection is tried every PROBE_INTERVAL instead,
and the real connection is made once one of them got through. A probe connects and closes at
once; it sends nothing.
"""

import socket
import time

import gevent
import gevent.event
from gevent import socket as green_socket

PROBE_INTERVAL = 0.25         # seconds between fresh connections while the link is down


def probe_target(params):
    """(host, port) that the session's ssh connection goes to first, or None when that is not
    one plain address (several servers, a jump host list)."""
    if params.get('use_sshproxy'):
        host, port = params.get('sshproxy_host'), params.get('sshproxy_port')
        # The session library also takes a jump host as <host>:<port>.
        if isinstance(host, str) and host.count(':') == 1:
            host, port = host.split(':')
    else:
        host, port = params.get('server'), params.get('port')
    try:
        port = int(port or 22)
    except (TypeError, ValueError):
        return None
    if not isinstance(host, str) or not host or not 0 < port < 65536:
        return None
    return host, port


def wait_reachable(host, port, limit, interval=PROBE_INTERVAL, clock=time.monotonic):
    """Returns once a TCP connection to host:port got through within `limit` seconds, trying a
    new one every `interval` seconds. Raises the last connection error, or socket.timeout when
    none answered."""
    reached = gevent.event.Event()
    errors = []

    def probe():
        try:
            connection = green_socket.create_connection((host, port), timeout=limit)
        except OSError as e:
            errors.append(e)
            return
        connection.close()
        reached.set()

    deadline = clock() + limit
    probes = []
    try:
        while True:
            probes.append(gevent.spawn(probe))
            left = deadline - clock()
            if left <= 0 or reached.wait(min(interval, left)):
                break
    finally:
        gevent.killall(probes, block=True, timeout=1)
    if reached.is_set():
        return
    answered = [e for e in errors if not isinstance(e, socket.timeout)]
    if answered:
        raise answered[-1]
    raise socket.timeout('timed out')
