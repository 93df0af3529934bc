"""Getting a session back after a lost link, without a server: the window a session key may
set, the back-off, and the attempts the loop makes (one line each, none once stopping)."""

import os
import socket
import tempfile
import time
import unittest

import gevent

from tessarosession import phases, reachability, reconnect, sessionconfig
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

    def test_an_attempt_that_reached_nothing_is_followed_by_no_pause(self):
        starts = []
        results = iter([reconnect.NOT_REACHED, False, reconnect.NOT_REACHED, True])

        def attempt(limit):
            starts.append(self.clock.now)
            self.clock.now += 2
            return next(results)

        self.assertAlmostEqual(self.run_loop(attempt), 8.5)
        self.assertEqual([b - a for a, b in zip(starts, starts[1:])], [2, 2.5, 2])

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


class ReachabilityTest(unittest.TestCase):
    """Real sockets on loopback: a port nobody listens on, and one that starts listening."""

    def free_port(self):
        with socket.socket() as s:
            s.bind(('127.0.0.1', 0))
            return s.getsockname()[1]

    def test_the_probe_goes_where_the_ssh_connection_goes_first(self):
        for params, target in (
                ({'server': 'lab.example.org', 'port': 2222}, ('lab.example.org', 2222)),
                ({'server': 'lab.example.org'}, ('lab.example.org', 22)),
                ({'server': 'lab.example.org', 'port': 2222, 'use_sshproxy': True,
                  'sshproxy_host': 'jump.example.org', 'sshproxy_port': 2200}, ('jump.example.org', 2200)),
                ({'use_sshproxy': True, 'sshproxy_host': 'jump.example.org:2201'}, ('jump.example.org', 2201)),
                ({'server': ['a.example.org', 'b.example.org'], 'port': 22}, None),
                ({'server': 'lab.example.org', 'port': 'ssh'}, None)):
            with self.subTest(params=params):
                self.assertEqual(reachability.probe_target(params), target)

    def test_a_closed_port_is_tried_again_until_the_limit_then_its_error_is_raised(self):
        port = self.free_port()
        started = time.monotonic()
        with self.assertRaises(ConnectionRefusedError):
            reachability.wait_reachable('127.0.0.1', port, 0.6)
        self.assertGreaterEqual(time.monotonic() - started, 0.55)

    def test_a_server_that_comes_back_is_seen_within_one_probe_interval(self):
        port = self.free_port()
        listener = []

        def come_back():
            gevent.sleep(0.6)
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(('127.0.0.1', port))
            s.listen(8)
            listener.append((s, time.monotonic()))

        server = gevent.spawn(come_back)
        try:
            reachability.wait_reachable('127.0.0.1', port, 5)
            back_at = listener[0][1]
            self.assertLess(time.monotonic() - back_at, reachability.PROBE_INTERVAL + 0.2)
        finally:
            server.join()
            for s, _ in listener:
                s.close()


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
