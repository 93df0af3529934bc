"""A start that does not come up is named by the part that failed, in the server's own words
when the server gave some; what the server says at an agent's start is kept for that."""

import io
import unittest
from unittest import mock

from tessarosession import exitcodes, phases, startup, x2golibrary
from tessarosession.failure import Failure

AGENT_FAILED = ('Failed to start X2Go Agent session with ID u-50-1797540649_stDxterm_dp24. X2Go Agent terminated'
                ' unexpectedly. Aborting session startup.\n')


class FakeControl:
    def __init__(self, errors=''):
        self.agent_start_errors = errors


class FakeTerminal:
    def __init__(self, proxy, ok):
        self.proxy = proxy
        self._ok = ok

    def ok(self):
        return self._ok


class FakeSession:
    """What check_terminal asks of a library session after a start."""

    def __init__(self, terminal=None, errors=''):
        self.terminal = terminal
        self.control = FakeControl(errors)

    def has_terminal_session(self):
        return self.terminal is not None

    def get_terminal_session(self):
        return self.terminal

    def get_control_session(self):
        return self.control


class CheckTerminal(unittest.TestCase):
    def failure(self, session, ok, started=()):
        with self.assertRaises(Failure) as caught:
            startup.check_terminal(session, ok, started)
        self.assertEqual(caught.exception.code, exitcodes.SESSION)
        return caught.exception

    def test_a_session_that_came_up_passes(self):
        startup.check_terminal(FakeSession(FakeTerminal(object(), True)), True)

    def test_the_failing_part_is_named(self):
        # (what the library left, whether the server reported a started session, the label)
        cases = [
            ('no terminal, nothing started', FakeSession(), (), phases.AGENT_NOT_STARTED),
            ('terminal without a proxy', FakeSession(FakeTerminal(None, False)), (), phases.AGENT_NOT_STARTED),
            # The library drops the terminal of a start whose NX proxy failed: the server had
            # started the session, so the agent ran.
            ('no terminal, session started', FakeSession(), ['u-50-1797540649_stDxterm_dp24'],
             phases.PROXY_NOT_CONNECTED),
            ('proxy not connected', FakeSession(FakeTerminal(object(), False)), ['u-50-1797540649_stDxterm_dp24'],
             phases.PROXY_NOT_CONNECTED),
        ]
        for name, session, started, label in cases:
            with self.subTest(name):
                self.assertEqual(self.failure(session, False, started).label, label)

    def test_the_server_s_reason_is_quoted_on_one_bounded_line(self):
        cases = [
            ('the agent ended', AGENT_FAILED, ': the server said "%s"' % AGENT_FAILED.strip()),
            ('nothing said', '', ''),
            ('only blanks', ' \n\t\n', ''),
            ('lines and controls', 'no free display\r\n\x1b[31mport\x07\n', ': the server said "no free display [31mport"'),
            ('too long', 'x' * 1000, ': the server said "%s..."' % ('x' * (startup.SERVER_TEXT_LIMIT - 3))),
        ]
        for name, said, expected in cases:
            with self.subTest(name):
                failure = self.failure(FakeSession(errors=said), False)
                self.assertEqual(failure.text, 'the server did not start the session (no running session agent)'
                                 + expected)
                self.assertNotIn('\n', failure.line)


class AgentStartErrors(unittest.TestCase):
    """The control session keeps the error output of the agent's start and still hands it on."""

    def setUp(self):
        try:
            from x2go.backends.control import plain
        except ImportError:
            self.skipTest('python3-x2go is not installed')
        self.plain = plain
        class Unconnected(x2golibrary.quiet_control_session()):
            def __del__(self):
                pass    # nothing to disconnect
        self.control = Unconnected.__new__(Unconnected)

    def run_command(self, cmd_line, stderr):
        result = (io.BytesIO(), io.BytesIO(b'50\n'), io.BytesIO(stderr))
        with mock.patch.object(self.plain.X2GoControlSession, '_x2go_exec_command', return_value=result):
            return self.control._x2go_exec_command(cmd_line)

    def test_kept_for_the_agent_s_start_only(self):
        start = ['X2GO_XINERAMA=false', x2golibrary.AGENT_START_COMMAND, '1024x768', 'adsl']
        _, stdout, stderr = self.run_command(start, AGENT_FAILED.encode())
        self.assertEqual(self.control.agent_start_errors, AGENT_FAILED)
        self.assertEqual(stderr.read(), AGENT_FAILED.encode())
        self.assertEqual(stdout.read(), b'50\n')

        _, _, stderr = self.run_command(['x2golistsessions'], b'other\n')
        self.assertEqual(self.control.agent_start_errors, AGENT_FAILED)
        self.assertEqual(stderr.read(), b'other\n')
        # A command line the server runs as text is not the library's start.
        self.run_command('echo x2gostartagent', b'text\n')
        self.assertEqual(self.control.agent_start_errors, AGENT_FAILED)

        self.run_command(start, b'')
        self.assertEqual(self.control.agent_start_errors, '')

    def test_bounded(self):
        self.run_command([x2golibrary.AGENT_START_COMMAND], b'e' * (x2golibrary.AGENT_START_ERRORS_LIMIT + 10))
        self.assertEqual(len(self.control.agent_start_errors), x2golibrary.AGENT_START_ERRORS_LIMIT)


if __name__ == '__main__':
    unittest.main()
