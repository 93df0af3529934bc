"""The ssh test: connect and read the server's protocol banner."""

import socket
import time

from . import exitcodes
from .arguments import UsageError, split_host_port

TIMEOUT = 5.0


def read_banner(host, port, timeout=TIMEOUT):
    """The server's "SSH-2.0-..." line, or raises OSError / ValueError."""
    deadline = time.monotonic() + timeout
    with socket.create_connection((host, port), timeout=timeout) as sock:
        data = b''
        # Servers may send other lines before the version line (RFC 4253, 4.2).
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise ValueError('no ssh banner within %g s' % timeout)
            sock.settimeout(left)
            chunk = sock.recv(1024)
            if not chunk:
                raise ValueError('the connection closed before an ssh banner')
            data += chunk
            while b'\n' in data:
                line, _, data = data.partition(b'\n')
                line = line.rstrip(b'\r')
                if line.startswith(b'SSH-'):
                    text = line.decode('ascii', 'replace')
                    if not (text.startswith('SSH-2.0-') or text.startswith('SSH-1.99-')):
                        raise ValueError('not an ssh 2 server: "%s"' % text)
                    return text
            if len(data) > 8192:
                raise ValueError('no ssh banner in the first 8 KiB')


def run(status, target):
    try:
        host, port = split_host_port(target)
    except UsageError as e:
        status.line('ssh test: %s' % e)
        return exitcodes.USAGE
    try:
        banner = read_banner(host, port)
    except (OSError, ValueError) as e:
        status.line('ssh test of %s port %d failed: %s' % (host, port, e))
        return exitcodes.SSH_TEST_FAILED
    status.line('ssh test of %s port %d passed: %s' % (host, port, banner))
    return exitcodes.OK
