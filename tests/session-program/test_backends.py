"""The library backends of a run: server-provided session names, the NX proxy's options file,
and a terminal session that starts nothing of this computer."""

import os
import stat
import tempfile
import unittest

from tessarosession import backends, sessionnames

GOOD_NAMES = [
    'student-50-1797540649_stDxterm_dp24',
    'j.doe@lab-1001-1797540649_stRTERMINAL_dp32',
    'u-51-1797540667_stDXFCE_dp24_xdmcp.example.org',
    'u-52-1797540667_stS1XSHADuXSHAD50_dp24',
]
BAD_NAMES = [
    '', '..', '../../etc', 'u-50-1/../../x_stD_dp24', 'u-50-17_stDxterm_dp24/..', 'u 50',
    'u-50-1797540649_stDxterm', 'u-x-1797540649_stDxterm_dp24', 'u-50-1797540649_stD$(id)_dp24',
    'u-50-1797540649_stDxterm_dp24\n', 'u' * 190 + '-50-1797540649_stDxterm_dp24',
]

STARTAGENT = '50\n{cookie}\n4242\n{name}\n30001\n30002\n30003\n'
LISTLINE = '4242|{name}|50|host|S|2026-12-17T20:50:50|{cookie}|127.0.0.1|30001|30002|2026-12-17T20:51:00|u|53|30003|-1|-1'
COOKIE = '57cddcd5d7496cb9e3068689b244b2ea'


class SessionNames(unittest.TestCase):
    def setUp(self):
        self.run = backends.Backends(tempfile.mkdtemp())

    def test_form(self):
        for name in GOOD_NAMES:
            with self.subTest(name):
                self.assertTrue(sessionnames.is_session_name(name))
        for name in BAD_NAMES:
            with self.subTest(name):
                self.assertFalse(sessionnames.is_session_name(name))

    def test_started_and_listed_names_are_checked_before_any_path(self):
        for name in [n for n in BAD_NAMES[1:] if '\n' not in n]:
            with self.subTest(name):
                started = self.run.info()
                with self.assertRaises(sessionnames.UnsafeSessionName):
                    started.initialize(STARTAGENT.format(cookie=COOKIE, name=name))
                with self.assertRaises(sessionnames.UnsafeSessionName):
                    self.run.list(LISTLINE.format(cookie=COOKIE, name=name))

    def test_started_names_are_collected_for_cleaning_up(self):
        info = self.run.info()
        info.initialize(STARTAGENT.format(cookie=COOKIE, name=GOOD_NAMES[0]))
        self.assertEqual(self.run.started, [GOOD_NAMES[0]])
        listed = self.run.list(LISTLINE.format(cookie=COOKIE, name=GOOD_NAMES[1]))
        self.assertEqual(list(listed.get_sessions()), [GOOD_NAMES[1]])
        self.assertEqual(self.run.started, [GOOD_NAMES[0]])


class FakeInfo:
    name = GOOD_NAMES[0]
    cookie = COOKIE
    graphics_port = 30001
    display = 50
    local_container = '/nonexistent/S-' + GOOD_NAMES[0]


class ProxyOptions(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.run = backends.Backends(os.path.join(self.home, 'nxproxy'))
        self.proxy = self.run.proxy(session_info=FakeInfo(), ssh_transport=None,
                                    sessions_rootdir=os.path.join(self.home, '.x2go'))

    def test_cookie_and_port_only_in_a_private_file(self):
        command = self.proxy._generate_cmdline()
        line = ' '.join(command)
        self.assertNotIn(COOKIE, line)
        self.assertNotIn('30001', line)
        path = os.path.join(self.home, 'nxproxy', GOOD_NAMES[0] + '.options')
        self.assertEqual(command[-1], 'nx/nx,options=%s:50' % path)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode), 0o700)
        with open(path) as f:
            text = f.read()
        self.assertIn('cookie=%s' % COOKIE, text)
        self.assertIn('port=30001', text)
        self.assertTrue(text.endswith(':50'))

    def test_directory_made_private_again(self):
        os.makedirs(os.path.join(self.home, 'nxproxy'), mode=0o755)
        os.chmod(os.path.join(self.home, 'nxproxy'), 0o755)
        self.proxy._generate_cmdline()
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.home, 'nxproxy')).st_mode), 0o700)

    def test_a_planted_link_is_not_followed(self):
        os.makedirs(os.path.join(self.home, 'nxproxy'), mode=0o700)
        target = os.path.join(self.home, 'elsewhere')
        os.symlink(target, os.path.join(self.home, 'nxproxy', GOOD_NAMES[0] + '.options'))
        self.proxy._generate_cmdline()
        self.assertFalse(os.path.exists(target))

    def test_left_files_removed(self):
        self.proxy._generate_cmdline()
        self.run.remove_proxy_options()
        self.assertEqual(os.listdir(os.path.join(self.home, 'nxproxy')), [])


class NothingLocal(unittest.TestCase):
    def test_terminal_starts_no_local_resource(self):
        # Called unbound: none of them may touch the terminal's state or the connection.
        terminal = backends.NoLocalResourcesTerminal
        self.assertIsNone(terminal.start_sshfs(None))
        self.assertIsNone(terminal.start_sound(None))
        self.assertIsNone(terminal.start_printing(None))
        self.assertIsNone(terminal.start_mimebox(None))
        self.assertIsNone(terminal.start_telekinesis(None))
        self.assertFalse(terminal.share_local_folder(None, '/'))

    def test_resume_keeps_the_options_file_proxy(self):
        """The library sets its stock NX proxy class again when it resumes a session."""
        from x2go.backends.proxy import nx3
        ours = backends.Backends(tempfile.mkdtemp()).proxy
        holder = type('Holder', (), {})()
        prop = backends.NoLocalResourcesTerminal.proxy_backend
        prop.fset(holder, ours)
        prop.fset(holder, nx3.X2GoProxy)
        self.assertIs(prop.fget(holder), ours)

    def test_library_switches_off(self):
        import x2go.session
        backends.switch_off_local_resources()
        for name in ('SOUND', 'PRINTING', 'MIMEBOX', 'FOLDERSHARING', 'TELEKINESIS'):
            self.assertFalse(getattr(x2go.session, 'SUPPORTED_' + name))


if __name__ == '__main__':
    unittest.main()


class FakeOutput:
    def __init__(self, data):
        self.data = data

    def read(self):
        return self.data


class ServerCommands(unittest.TestCase):
    """What the control session runs on the server while it connects."""

    def control(self, answer=b''):
        session = backends.QuietControlSession.__new__(backends.QuietControlSession)
        session._server_features = None
        session._remote_home = None
        session.commands = []
        session.disconnect = lambda: None

        def run(cmd_line, **kwargs):
            session.commands.append(cmd_line)
            return None, FakeOutput(answer), FakeOutput(b'')
        session._x2go_exec_command = run
        return session

    def test_no_feature_list(self):
        session = self.control()
        self.assertEqual(session.query_server_features(force=True), [])
        self.assertEqual(session.get_server_features(), [])
        self.assertEqual(session.commands, [])

    def test_home_found_and_checked_at_once(self):
        for answer, exists, home in ((b'/home/u\n', True, '/home/u'), (b'', False, None)):
            with self.subTest(answer):
                session = self.control(answer)
                self.assertEqual(session.home_exists(), exists)
                self.assertEqual(len(session.commands), 1)
                self.assertEqual(session._remote_home, home)
                if exists:
                    self.assertEqual(session._x2go_remote_home, home)
                    self.assertEqual(len(session.commands), 1)


    def test_listing_with_home_in_one_command(self):
        listing = LISTLINE.format(name=GOOD_NAMES[0], cookie=COOKIE)
        session = self.control(('/home/u\n%s\n' % listing).encode())
        session._list_backend = backends.Backends(tempfile.mkdtemp()).list
        session._info_backend = backends.Backends(tempfile.mkdtemp()).info
        session.listing_with_home = True
        self.assertTrue(session.home_exists())
        self.assertEqual(len(session.commands), 1)
        self.assertIn('x2golistsessions', session.commands[0])
        self.assertEqual(session._remote_home, '/home/u')
        self.assertEqual(list(session.take_home_listing()), [GOOD_NAMES[0]])
        self.assertIsNone(session.take_home_listing(), 'the listing is taken once')

    def test_home_listing_rules(self):
        """No listing asked for when none is wanted; a listing caught mid-change is listed
        again; an empty one is an empty listing; a name outside X2Go's form ends it."""
        backend = backends.Backends(tempfile.mkdtemp())
        for wanted, answer, expected in (
                (False, b'/home/u\n', None),
                (True, b'/home/u\n4242|broken\n', None),
                (True, b'/home/u\n', {})):
            with self.subTest(answer=answer, wanted=wanted):
                session = self.control(answer)
                session._list_backend, session._info_backend = backend.list, backend.info
                session.listing_with_home = wanted
                self.assertTrue(session.home_exists())
                self.assertEqual('x2golistsessions' in session.commands[0], wanted)
                listing = session.take_home_listing()
                self.assertEqual(listing if listing is None else dict(listing), expected)
        session = self.control(('/home/u\n%s\n' % LISTLINE.format(name='../x', cookie=COOKIE)).encode())
        session._list_backend, session._info_backend = backend.list, backend.info
        session.listing_with_home = True
        session.home_exists()
        with self.assertRaises(sessionnames.UnsafeSessionName):
            session.take_home_listing()

    def test_no_sftp_channel_before_a_resume(self):
        session = self.control()
        session.get_transport = lambda: self.fail('no channel is opened')
        self.assertIsNone(session.test_sftpclient())
        self.assertEqual(session.commands, [])


class CommandCheckedWhileConnecting(unittest.TestCase):
    """A new session's command is looked for on the server beside the home directory; the
    terminal takes that answer instead of asking again before the agent starts."""

    def control(self, answers, fails=None):
        session = backends.QuietControlSession.__new__(backends.QuietControlSession)
        session._remote_home = None
        session.commands = []
        session.disconnect = lambda: None

        def run(cmd_line, **kwargs):
            line = ' '.join(cmd_line) if isinstance(cmd_line, list) else cmd_line
            session.commands.append(line)
            if fails and fails[0] in line:
                raise fails[1]
            answer = next((a for key, a in answers.items() if key in line), b'')
            return None, FakeOutput(answer), FakeOutput(b'')
        session._x2go_exec_command = run
        return session

    def terminal(self, control):
        terminal = backends.NoLocalResourcesTerminal.__new__(backends.NoLocalResourcesTerminal)
        terminal.control_session = control
        terminal._x2go_tidy_up = lambda: None     # nothing of a real session to tidy up
        return terminal

    def test_asked_beside_the_home_directory(self):
        which = 'which %s && echo OK'
        for cmd, asked, check, answer, has in (
                ('xterm', '"xterm"', which % 'xterm', b'/usr/bin/xterm\nOK\n', True),
                ('xterm', '"xterm"', which % 'xterm', b'', False),
                ('KDE', '"startkde"', which % 'startkde', b'/usr/bin/startkde\nOK\n', True),
                ('/opt/lab/run', '"/opt/lab/run"', 'test -x /opt/lab/run && ' + which % 'run', b'/opt/lab/run\nOK\n',
                 True)):
            with self.subTest(cmd=cmd, answer=answer):
                session = self.control({'$HOME': b'/home/u\n', 'which': answer})
                session.command_to_check = cmd
                self.assertTrue(session.home_exists())
                terminal = self.terminal(session)
                self.assertEqual(terminal.has_command(asked), has)
                self.assertEqual(terminal.has_command(asked), has, 'asked once')
                self.assertEqual(len(session.commands), 2, session.commands)
                self.assertEqual(session.commands[1], check)

    def test_a_generic_command_needs_no_server_command(self):
        session = self.control({'$HOME': b'/home/u\n'})
        session.command_to_check = 'TERMINAL'
        session.home_exists()
        self.assertTrue(self.terminal(session).has_command('"TERMINAL"'))
        self.assertEqual(len(session.commands), 1)

    def test_not_asked_for_a_resume_or_another_command(self):
        session = self.control({'$HOME': b'/home/u\n', 'which': b'OK\n'})
        session.home_exists()
        self.assertEqual(len(session.commands), 1, 'nothing asked without a command to check')
        session.command_to_check = 'xterm'
        session.home_exists()
        terminal = self.terminal(session)
        self.assertTrue(terminal.has_command('"xclock"'), 'another command is asked for itself')
        self.assertTrue(terminal.has_command('"xterm"'))
        self.assertEqual(sorted(c for c in session.commands if 'which' in c),
                         ['which xclock && echo OK', 'which xterm && echo OK'])

    def test_a_check_that_failed_fails_the_terminal_as_its_own_would(self):
        from x2go import x2go_exceptions as xe
        died = xe.X2GoControlSessionException('the X2Go control session has died unexpectedly')
        session = self.control({'$HOME': b'/home/u\n'}, fails=('which', died))
        session.command_to_check = 'xterm'
        self.assertTrue(session.home_exists())
        with self.assertRaises(xe.X2GoControlSessionException):
            self.terminal(session).has_command('"xterm"')


class ProxyTunnelEvents(unittest.TestCase):
    def test_settled_when_active_or_failed(self):
        from x2go import forward
        for flag in ('is_active', 'failed'):
            with self.subTest(flag):
                tunnel = forward.X2GoFwServer(listener=('127.0.0.1', 0), remote_host='127.0.0.1',
                                              remote_port=22, ssh_transport=None)
                backends.WatchedTunnel.watch(tunnel)
                self.assertFalse(tunnel.settled.is_set())
                self.assertFalse(tunnel.is_active or tunnel.failed)
                setattr(tunnel, flag, True)
                self.assertTrue(tunnel.settled.is_set())
                self.assertTrue(getattr(tunnel, flag))

    def test_a_tunnel_that_failed_before_is_settled(self):
        from x2go import forward
        tunnel = forward.X2GoFwServer(listener=('127.0.0.1', 0), remote_host='127.0.0.1',
                                      remote_port=22, ssh_transport=None)
        tunnel.failed = True
        backends.WatchedTunnel.watch(tunnel)
        self.assertTrue(tunnel.settled.is_set())
        self.assertTrue(tunnel.failed)
