"""Where a start stands: one status line per phase with the milliseconds since it began, and
the labels a failure is named by (plain words a support person can search for)."""

import time

AUTHENTICATION_REFUSED = 'authentication refused'
HOST_KEY_CHANGED = 'host key changed'
HOST_UNREACHABLE = 'host unreachable'
CONNECTION_TIMED_OUT = 'connection timed out'
SESSION_REFUSED = 'server refused a new session'
AGENT_NOT_STARTED = 'agent did not start'
PROXY_NOT_CONNECTED = 'proxy did not connect'


class Phases:
    def __init__(self, status, clock=time.monotonic):
        self.status = status
        self.clock = clock
        self.begun = clock()

    def restart(self):
        self.begun = self.clock()

    def elapsed_ms(self):
        return int(round((self.clock() - self.begun) * 1000))

    def mark(self, phase):
        """"phase: connecting, 12 ms" """
        self.status.line('phase: %s, %d ms' % (phase, self.elapsed_ms()))
