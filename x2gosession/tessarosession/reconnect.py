"""Getting a running session back after its link to the server died: attempts with a short
back-off for a window of time, each announced with its number and the seconds left."""

import math
import time

DEFAULT_WINDOW = 150          # seconds, as the large commercial clients keep a lost session
LONGEST_WINDOW = 600          # a session key may shorten the window, never make it longer
TCP_CONNECT_TIMEOUT = 2       # seconds for the TCP connection of one attempt (two SYNs)
ATTEMPT_LIMIT = 30.0          # seconds for connecting and logging in, once TCP is through
RESUME_LIMIT = 120            # seconds the server may take to hand the session over
# A link that comes back must be found quickly: the pause between attempts grows from half a
# second to at most one. An attempt that never reached the server paced itself (it tried a
# fresh connection every quarter of a second) and is followed by no pause.
FIRST_PAUSE = 0.5
LONGEST_PAUSE = 1.0
NOT_REACHED = 'not reached'   # what an attempt returns when no connection got through


def window_from(value):
    """The reconnect window in seconds from the session key's text (None: the default)."""
    if value is None or str(value).strip() == '':
        return DEFAULT_WINDOW
    seconds = int(str(value).strip())
    if seconds < 0:
        raise ValueError('a negative number of seconds')
    return min(seconds, LONGEST_WINDOW)


def pauses():
    """The pauses between attempts: 0.5, 1, 2, 2, ..."""
    pause = FIRST_PAUSE
    while True:
        yield pause
        pause = min(pause * 2, LONGEST_PAUSE)


class GiveUp(Exception):
    """An attempt found a reason that no later attempt can change (the session is gone on the
    server, the key or password is refused now, the host key changed)."""

    def __init__(self, code, text):
        super().__init__(text)
        self.code = code
        self.text = text


class Reconnect:
    """Runs `attempt(limit)` until it returns True, raises GiveUp, or the window has passed.
    An attempt returns False when it failed, NOT_REACHED when no connection got through.

    `stopping()` is asked before every attempt and every pause: once the program stops, no
    attempt starts. `sleep` is the green-thread sleep."""

    def __init__(self, status, host, window, sleep, clock=time.monotonic):
        self.status = status
        self.host = host
        self.window = window
        self.sleep = sleep
        self.clock = clock

    def run(self, attempt, stopping):
        """Seconds from the loss to the session running again, or None when the window passed
        (or the program stops)."""
        lost_at = self.clock()
        deadline = lost_at + self.window
        pause = pauses()
        number = 0
        while not stopping():
            left = deadline - self.clock()
            if left <= 0:
                return None
            number += 1
            self.status.line('connection to %s lost \u2014 reconnecting (attempt %d, %d s left)'
                             % (self.host, number, max(1, math.ceil(left))))
            result = attempt(min(ATTEMPT_LIMIT, max(1.0, left)))
            if result is True:
                return self.clock() - lost_at
            if stopping():
                return None
            left = deadline - self.clock()
            if left <= 0:
                return None
            if result != NOT_REACHED:
                self.sleep(min(next(pause), left))
        return None
