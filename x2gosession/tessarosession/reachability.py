"""Finding out quickly that a lost link is back.

A TCP connection whose first SYN was lost sends it again only after a second, then after
three more; a link that comes back just after an attempt began is therefore seen a second or
more late. While the link is down, a fresh connection is tried every PROBE_INTERVAL instead,
and the real connection is made once one of them got through. A probe connects and closes at
once; it sends nothing. While the link toward the server has no carrier, nothing is tried
until the kernel reports a change (routelink).
"""

import errno
import os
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


def wait_reachable(host, port, limit, interval=PROBE_INTERVAL, clock=time.monotonic, watch=None):
    """Returns once a TCP connection to host:port got through within `limit` seconds, trying a
    new one every `interval` seconds. Raises the last connection error, or socket.timeout when
    none answered.

    With `watch` (a routelink.RouteCarrier for the same host), nothing is tried while the link
    toward the host has no carrier (ENETDOWN is raised when that lasted the whole limit), and a
    new connection is tried at once whenever the kernel reports a change of a link, an address
    or a route."""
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
    waited_on = [reached] if watch is None else [reached, watch.changed]
    try:
        while True:
            lost = False
            if watch is not None:
                watch.changed.clear()
                lost = watch.carrier_lost()
            if not lost:
                probes.append(gevent.spawn(probe))
            left = deadline - clock()
            if left <= 0:
                break
            gevent.wait(waited_on, timeout=left if lost else min(interval, left), count=1)
            if reached.is_set():
                break
    finally:
        gevent.killall(probes, block=True, timeout=1)
    if reached.is_set():
        return
    answered = [e for e in errors if not isinstance(e, socket.timeout)]
    if answered:
        raise answered[-1]
    if not probes:
        raise OSError(errno.ENETDOWN, os.strerror(errno.ENETDOWN))
    raise socket.timeout('timed out')
