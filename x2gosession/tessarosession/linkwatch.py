"""The link to the server while a session runs, watched without polling.

A link that dies quietly (a lost Wi-Fi, a suspended laptop) tells neither end anything: TCP
would retransmit for a quarter of an hour. So the ssh transport sends a keep-alive every few
seconds and the kernel ends the connection when what it sent stays unacknowledged for
USER_TIMEOUT_MS; the transport then dies and so does the NX proxy's tunnel. Waiting is on
process descriptors and on the transport's end, never on a timer loop.
"""

import os
import socket

KEEPALIVE_INTERVAL = 3.0      # seconds between keep-alives on the ssh transport
USER_TIMEOUT_MS = 9000        # unacknowledged data this old ends the TCP connection
# The ssh library wakes up on every read time-out of its transport (0.1 s by its default)
# only to check whether it was closed; closing wakes it anyway.
TRANSPORT_READ_TIMEOUT = 10.0
TCP_USER_TIMEOUT = getattr(socket, 'TCP_USER_TIMEOUT', 18)


def tune_transport(transport):
    """Make a dead link show within KEEPALIVE_INTERVAL + USER_TIMEOUT_MS; returns the
    keep-alive green thread."""
    import gevent
    sock = transport.sock
    try:
        sock.setsockopt(socket.IPPROTO_TCP, TCP_USER_TIMEOUT, USER_TIMEOUT_MS)
    except OSError:
        pass            # not a TCP socket (an ssh proxy command): the keep-alives still run
    transport.set_keepalive(0)
    sock.settimeout(TRANSPORT_READ_TIMEOUT)
    return gevent.spawn(_keep_alive, transport)


def _keep_alive(transport):
    import gevent
    while transport.is_active():
        gevent.sleep(KEEPALIVE_INTERVAL)
        try:
            transport.global_request('keepalive@openssh.com', wait=False)
        except Exception:   # noqa: BLE001  (a dead transport: its own end says so)
            return


def wait_for_process_end(pid):
    """Returns when the process `pid` (a child or any other) has ended."""
    from gevent.socket import wait_read
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return
    except (AttributeError, OSError):
        _poll_process_end(pid)
        return
    try:
        wait_read(fd)
    finally:
        os.close(fd)


def _poll_process_end(pid):
    # Kernels without process descriptors only.
    import gevent
    from .processes import is_alive
    while is_alive(pid):
        gevent.sleep(1)


def wait_for_link_end(proxy_pid, transport, stop_event):
    """Waits for the first of: the NX proxy ended, the ssh transport died, `stop_event` set.
    Returns 'proxy', 'transport' or 'stop'."""
    import gevent
    waiters = {
        gevent.spawn(wait_for_process_end, proxy_pid): 'proxy',
        gevent.spawn(transport.join): 'transport',
        gevent.spawn(stop_event.wait): 'stop',
    }
    done = gevent.wait(list(waiters), count=1)
    for waiter in waiters:
        if waiter not in done:
            waiter.kill(block=False)
    return waiters[done[0]]
