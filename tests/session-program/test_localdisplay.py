"""The local display is tried again while it refuses or closes connections, for a short while,
and then named in plain words."""

import unittest
from unittest import mock

import Xlib.display
import Xlib.error

from tessarosession import localdisplay


class Clock:
    """Time that passes only through the pauses."""

    def __init__(self):
        self.now = 0.0
        self.pauses = []

    def __call__(self):
        return self.now

    def pause(self, seconds):
        self.pauses.append(seconds)
        self.now += seconds


class HoldDisplay(unittest.TestCase):
    def test_no_display_no_connection(self):
        self.assertIsNone(localdisplay.hold(''))

    def test_a_display_nobody_serves_is_named(self):
        clock = Clock()
        with self.assertRaises(localdisplay.DisplayUnreachable) as raised:
            localdisplay.hold(':4999', clock=clock, pause=clock.pause)
        self.assertEqual(str(raised.exception), 'cannot connect to the display :4999')
        # Tried again with growing pauses for the whole window, never past it.
        self.assertGreater(len(clock.pauses), 3)
        self.assertEqual(clock.pauses, sorted(clock.pauses))
        self.assertLessEqual(clock.now, localdisplay.CONNECT_WINDOW)
        self.assertLessEqual(max(clock.pauses), localdisplay.LONGEST_PAUSE)

    def test_a_bad_display_name_is_not_tried_again(self):
        clock = Clock()
        with self.assertRaises(localdisplay.DisplayUnreachable):
            localdisplay.hold('no display name', clock=clock, pause=clock.pause)
        self.assertEqual(clock.pauses, [])

    def test_a_display_that_resets_is_reached_when_it_is_back(self):
        failures = [Xlib.error.ConnectionClosedError('server'),
                    Xlib.error.DisplayConnectionError(':5', 'Connection refused')]
        connected = object()

        def display(name):
            self.assertEqual(name, ':5')
            if failures:
                raise failures.pop(0)
            return connected

        clock = Clock()
        with mock.patch.object(Xlib.display, 'Display', display):
            self.assertIs(localdisplay.hold(':5', clock=clock, pause=clock.pause), connected)
        self.assertEqual(len(clock.pauses), 2)

    def test_the_display_of_the_environment(self):
        with mock.patch.dict('os.environ', {'DISPLAY': ':4998'}):
            clock = Clock()
            with self.assertRaises(localdisplay.DisplayUnreachable) as raised:
                localdisplay.hold(clock=clock, pause=clock.pause)
            self.assertEqual(raised.exception.name, ':4998')


if __name__ == '__main__':
    unittest.main()
