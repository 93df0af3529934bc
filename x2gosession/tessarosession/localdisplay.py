"""The local display, reached before the X2Go library is loaded: the library opens its display
connection while it is imported, and gives up at once when the display refuses the connection
or closes it (an X server that resets after its last client left does both for a moment)."""

import os
import time

# How long a display that refuses or closes connections is tried again, and the pauses between.
CONNECT_WINDOW = 5.0
FIRST_PAUSE = 0.05
LONGEST_PAUSE = 0.5


class DisplayUnreachable(Exception):
    def __init__(self, name):
        super().__init__('cannot connect to the display %s' % name)
        self.name = name


def hold(name=None, window=CONNECT_WINDOW, clock=time.monotonic, pause=time.sleep):
    """A connection to the display of $DISPLAY (or `name`), kept for the whole run so that the
    server never resets under the library's own connection; None without a display. Raises
    DisplayUnreachable when the display refused or closed every connection within `window`
    seconds."""
    name = os.environ.get('DISPLAY', '') if name is None else name
    if not name:
        return None
    import Xlib.display
    import Xlib.error
    deadline = clock() + window
    delay = FIRST_PAUSE
    while True:
        try:
            return Xlib.display.Display(name)
        except Xlib.error.DisplayNameError:
            raise DisplayUnreachable(name)
        except (Xlib.error.DisplayConnectionError, Xlib.error.ConnectionClosedError, OSError):
            if clock() + delay > deadline:
                raise DisplayUnreachable(name)
        pause(delay)
        delay = min(delay * 2, LONGEST_PAUSE)
