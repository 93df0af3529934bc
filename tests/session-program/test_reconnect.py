"""Getting a session back after a lost link, without a server: the window a session key may
set, the back-off, and the attempts the loop makes (one line each, none once stopping)."""

import os
import tempfile
import unittest

from tessarosession import phases, reconnect, sessionconfig
from tessarosession.failure import Failure

KEY = '/home/u/.harbent/x2go/sessions/20260101/session.key'
BASE = '[lab]\nhost=x2go.example.org\nuser=student\ncommand=XFCE\n'


class Lines:
    def __init__(self):
        self.lines = []

    def line(self, text):
        self.lines.append(text)


class Clock:
    """A clock that only the fake sleep and the fake attempts move."""

    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now

    def sleep(self, seconds):
        self.now += seconds


def config_with(extra):
    with tempfile.NamedTemporaryFile('wb', suffix='.conf', delete=False) as f:
        f.write((BASE + extra).encode('utf-8'))
    try:
        return sessionconfig.read(f.name, 'lab', KEY)
    finally:
        os.unlink(f.name)


class WindowTest(unittest.TestCase):
    def test_the_session_key_shortens_but_never_lengthens_the_window(self):
        for extra, window in (('', 150), ('reconnectwindow=30\n', 30), ('reconnectwindow=0\n', 0),
                              ('reconnectwindow=600\n', 600), ('reconnectwindow=86400\n', 600)):
            with self.subTest(extra=extra):
                config = config_with(extra)
                self.assertEqual(config.reconnect_window, window)
                self.assertEqual(config.refused_lines, [])

    def test_a_window_that_is_not_a_number_of_seconds_is_refused(self):
        for value in ('soon', '-5', '1.5'):
            with self.subTest(value=value), self.assertRaises(sessionconfig.ConfigError):
                config_with('reconnectwindow=%s\n' % value)

    def test_the_key_never_reaches_the_library(self):
        params = sessionconfig.session_params(config_with('reconnectwindow=30\n'), KEY)
        self.assertNotIn('reconnectwindow', params)


class ReconnectTest(unittest.TestCase):
    def setUp(self):
        self.status = Lines()
        self.clock = Clock()

    def run_loop(self, attempt, window=10, stopping=lambda: False):
        loop = reconnect.Reconnect(self.status, 'lab.example.org', window, self.clock.sleep, self.clock)
        return loop.run(attempt, stopping)

    def test_back_off_starts_short_and_stays_short(self):
        pauses = reconnect.pauses()
        self.assertEqual([next(pauses) for _ in range(5)], [0.5, 1.0, 1.0, 1.0, 1.0])

    def test_one_line_per_attempt_with_its_number_and_the_seconds_left(self):
        results = iter([False, False, True])

        def attempt(limit):
            self.clock.now += 1
            return next(results)

        took = self.run_loop(attempt)
        self.assertEqual(self.status.lines, [
            'connection to lab.example.org lost \u2014 reconnecting (attempt 1, 10 s left)',
            'connection to lab.example.org lost \u2014 reconnecting (attempt 2, 9 s left)',
            'connection to lab.example.org lost \u2014 reconnecting (attempt 3, 7 s left)'])
        self.assertAlmostEqual(took, 4.5)

    def test_the_window_ends_the_attempts(self):
        limits = []

        def attempt(limit):
            limits.append(limit)
            self.clock.now += 3
            return False

        self.assertIsNone(self.run_loop(attempt, window=10))
        self.assertEqual(len(limits), 3)
        # No attempt is given more time than the window has left, nor less than a second.
        self.assertTrue(all(1.0 <= limit <= 10 for limit in limits), limits)

    def test_no_attempt_once_stopping(self):
        calls = []
        stop = {'now': False}

        def attempt(limit):
            calls.append(limit)
            stop['now'] = True
            return False

        self.assertIsNone(self.run_loop(attempt, stopping=lambda: stop['now']))
        self.assertEqual(len(calls), 1)
        self.assertIsNone(self.run_loop(attempt, stopping=lambda: True))
        self.assertEqual(len(calls), 1)

    def test_give_up_ends_at_once(self):
        def attempt(limit):
            raise reconnect.GiveUp(3, 'authentication failed')

        with self.assertRaises(reconnect.GiveUp):
            self.run_loop(attempt)
        self.assertEqual(len(self.status.lines), 1)


class PhasesTest(unittest.TestCase):
    def test_phase_lines_carry_the_milliseconds_since_the_start(self):
        status, clock = Lines(), Clock()
        marks = phases.Phases(status, clock)
        marks.mark('connecting')
        clock.now += 0.8124
        marks.mark('authenticated')
        marks.restart()
        clock.now += 0.05
        marks.mark('connecting')
        self.assertEqual(status.lines, ['phase: connecting, 0 ms', 'phase: authenticated, 812 ms',
                                        'phase: connecting, 50 ms'])

    def test_a_failure_names_its_label(self):
        self.assertEqual(Failure(4, 'cannot connect to u@h port 22: No route to host', phases.HOST_UNREACHABLE).line,
                         'failed (host unreachable): cannot connect to u@h port 22: No route to host')
        self.assertEqual(Failure(2, 'bad file').line, 'bad file')


if __name__ == '__main__':
    unittest.main()
