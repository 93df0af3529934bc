"""Everything this program does to the X2Go library (python3-x2go) and the event library under
it beyond their public calls: the members it overrides, replaces or calls although the library
does not offer them, each with one line of why in RELIED_ON. test_x2golibrary checks every one
against the installed library and names the one that is gone or changed; the package depends
on the library versions this was tested with.

Nothing is imported from either library at module level: keep_setuptools_out must run before
the event library is imported, and the X2Go library opens the display when it is imported."""

import functools
import io

# (member, its signature as inspect shows it or None for a value, why this program relies on it)
RELIED_ON = (
    # Replaced functions and values
    ('x2go.utils.find_session_window', '(session_name)',
     'replaced: one window lookup at a time on the display connection the library shares'),
    ('x2go.backends.proxy.base.gevent', None,
     'replaced: the NX proxy thread\'s one-second sleeps wait on an event instead'),
    ('x2go.backends.proxy.base.X2GoProxy.stop_thread', '(self)',
     'replaced: also wakes the proxy thread that waits on that event'),
    ('x2go.backends.control.plain._rewrite_password', '(cmd, user=None, password=None)',
     'replaced: no password is ever put into a command on the server'),
    ('x2go.utils.local_color_depth', '()',
     'replaced: the display\'s depth read on the connection this program holds, not by a helper program'),
    ('x2go.session.SUPPORTED_SOUND', None, 'set off: the library offers no sound'),
    ('x2go.session.SUPPORTED_PRINTING', None, 'set off: the library offers no printing'),
    ('x2go.session.SUPPORTED_MIMEBOX', None, 'set off: the library offers no MIME box'),
    ('x2go.session.SUPPORTED_FOLDERSHARING', None, 'set off: the library offers no folder sharing'),
    ('x2go.session.SUPPORTED_TELEKINESIS', None, 'set off: the library offers no Telekinesis'),
    ('x2go.utils._convert_SessionProfileOptions_2_SessionParams', '(options)',
     'called: session parameters from profile options as the library\'s own profiles make them'),
    # Overridden or called members of the backends
    ('x2go.backends.info.plain.X2GoServerSessionInfo._parse_x2gostartagent_output', '(self, x2go_output)',
     'overridden: the server\'s new session name is checked and remembered'),
    ('x2go.backends.info.plain.X2GoServerSessionInfo._parse_x2golistsessions_line', '(self, x2go_output)',
     'overridden: the server\'s listed session names are checked'),
    ('x2go.backends.info.plain.X2GoServerSessionList.__init__',
     "(self, x2go_output=None, info_backend=<class 'x2go.backends.info.plain.X2GoServerSessionInfo'>)",
     'overridden: the listing is made of checked session information'),
    ('x2go.backends.proxy.nx3.X2GoProxy._generate_cmdline', '(self)',
     'overridden: the NX proxy reads its options (and cookie) from a private file'),
    ('x2go.backends.proxy.base.X2GoProxy._tidy_up', '(self)', 'overridden: that file goes with the proxy'),
    ('x2go.backends.proxy.base.X2GoProxy._update_local_proxy_socket', '(self, port)',
     'overridden: the proxy\'s tunnel is watched through events'),
    ('x2go.backends.proxy.base.X2GoProxy.start_proxy', '(self)',
     'overridden: waits for the proxy and its tunnel on events instead of polls'),
    ('x2go.backends.proxy.base.X2GoProxy.run', '(self)', 'overridden: tells the waiting start that the thread ended'),
    ('x2go.backends.proxy.base.X2GoProxy.ok', '(self)', 'called: whether the proxy connected'),
    ('x2go.backends.proxy.base.X2GoProxy._keepalive', 'self._keepalive', 'read: whether the proxy thread runs on'),
    ('x2go.backends.proxy.base.X2GoProxy.fw_tunnel', 'self.fw_tunnel', 'read: the tunnel that is watched'),
    ('x2go.backends.proxy.base.X2GoProxy.session_info', 'self.session_info', 'read: names the options file'),
    ('x2go.backends.proxy.base.X2GoProxy.proxy', 'self.proxy', 'read: the NX proxy process'),
    ('x2go.backends.proxy.nx3.X2GoProxy.PROXY_OPTIONS', 'self.PROXY_OPTIONS', 'read: written to the options file'),
    ('x2go.backends.proxy.nx3.X2GoProxy.PROXY_DISPLAY', 'self.PROXY_DISPLAY', 'read: written to the options file'),
    ('x2go.backends.proxy.nx3.X2GoProxy.PROXY_CMD', 'self.PROXY_CMD', 'read: the NX proxy command'),
    ('x2go.backends.proxy.nx3.X2GoProxy.PROXY_MODE', 'self.PROXY_MODE', 'read: the NX proxy command'),
    ('x2go.forward.X2GoFwServer.is_active', 'self.is_active', 'swapped class: setting it settles the watch'),
    ('x2go.forward.X2GoFwServer.failed', 'self.failed', 'swapped class: setting it settles the watch'),
    ('x2go.backends.terminal.plain.X2GoTerminalSession.proxy_backend', 'self.proxy_backend',
     'overridden: the proxy class stays ours when the library picks one again at a resume'),
    ('x2go.backends.terminal.plain.X2GoTerminalSession.has_command', '(self, cmd)',
     'overridden: asked of the server once per command'),
    ('x2go.backends.terminal.plain._rewrite_cmd', '(cmd, params=None)',
     'called: a new session\'s command as the terminal asks the server for it, checked while connecting'),
    ('x2go.backends.terminal.plain.X2GoTerminalSession.control_session', 'self.control_session',
     'given: the library\'s command check asks the server through it, so it is run with the connection only'),
    ('x2go.session.X2GoSession.terminal_params', 'self.terminal_params', 'read: the session command checked while connecting'),
    ('x2go.backends.terminal.plain.X2GoTerminalSession.start_sound', '(self)', 'overridden: no sound'),
    ('x2go.backends.terminal.plain.X2GoTerminalSession.start_sshfs', '(self)', 'overridden: no SFTP server here'),
    ('x2go.backends.terminal.plain.X2GoTerminalSession.start_printing', '(self)', 'overridden: no printing'),
    ('x2go.backends.terminal.plain.X2GoTerminalSession.start_mimebox',
     '(self, mimebox_extensions=[], mimebox_action=None)', 'overridden: no MIME box'),
    ('x2go.backends.terminal.plain.X2GoTerminalSession.start_telekinesis', '(self)', 'overridden: no Telekinesis'),
    ('x2go.backends.terminal.plain.X2GoTerminalSession.share_local_folder',
     "(self, local_path=None, folder_type='disk')", 'overridden: no folder of this computer'),
    # The one folder the user shares
    ('x2go.session.X2GoSession._SUPPORTED_FOLDERSHARING', 'self._SUPPORTED_FOLDERSHARING',
     'set: folder sharing on for a session only when the user chose a folder'),
    ('x2go.session.X2GoSession.share_local_folder', '(self, local_path=None, folder_name=None, update_exported_folders=True)',
     'called: mounts the chosen folder once the session is up'),
    ('x2go.backends.terminal.plain.X2GoTerminalSession.reverse_tunnels', 'self.reverse_tunnels',
     'read and set: the share\'s tunnel is the fenced one'),
    ('x2go.backends.terminal.plain.X2GoTerminalSession.active_threads', 'self.active_threads',
     'set: the library ends the fenced tunnel with the session'),
    ('x2go.backends.terminal.plain.X2GoTerminalSession.session_info', 'self.session_info',
     'read: the server port of the share\'s tunnel'),
    ('x2go.backends.control.plain.X2GoControlSession._x2go_session_auth_rsakey', 'self._x2go_session_auth_rsakey',
     'read: the key made for this connection, the only one the fenced SSH server accepts'),
    ('x2go.backends.control.plain.X2GoControlSession.is_sshfs_available', '(self)',
     'called: whether the server lets the user mount at all'),
    ('x2go.sftpserver.X2GoRevFwTunnelToSFTP.__init__',
     '(self, server_port, ssh_transport, auth_key=None, session_instance=None, logger=None, loglevel=56)',
     'subclassed: the library\'s reverse tunnel for shares'),
    ('x2go.sftpserver.X2GoRevFwTunnelToSFTP.run', '(self)',
     'overridden: every channel goes to the fenced SFTP server, not the library\'s whole-disk one'),
    ('x2go.rforward.X2GoRevFwTunnel._request_port_forwarding', '(self)', 'called: as the library\'s loop does'),
    ('x2go.rforward.X2GoRevFwTunnel.incoming_channel', 'self.incoming_channel', 'waited on: as the library\'s loop does'),
    ('x2go.rforward.X2GoRevFwTunnel._accept_channels', 'self._accept_channels', 'read: a paused tunnel takes nothing'),
    ('x2go.rforward.X2GoRevFwTunnel.open_channels', 'self.open_channels', 'set: as the library\'s loop does'),
    ('x2go.sftpserver.X2GoRevFwSFTPChannelThread.__init__', '(self, channel, remote=None, **kwargs)',
     'called: one thread per sshfs connection'),
    ('x2go.defaults.RSAHostKey', None, 'read: the host key the library gives its SFTP server'),
    ('x2go.backends.control.plain.X2GoControlSession._x2go_server_features', 'self._x2go_server_features',
     'overridden: the server\'s features are never asked for'),
    ('x2go.backends.control.plain.X2GoControlSession._x2go_exec_command',
     '(self, cmd_line, loglevel=64, timeout=20, **kwargs)',
     'called: finds and checks the home directory in one command; wrapped: keeps what the server says when it'
     ' starts no agent'),
    ('x2go.backends.control.plain.X2GoControlSession._remote_home', 'self._remote_home',
     'set: the home directory found that way'),
    ('x2go.backends.control.plain.X2GoControlSession.home_exists', '(self)', 'overridden: one command instead of two'),
    ('x2go.backends.control.plain.X2GoControlSession._key_from_filepath', '(self, filename, klass, password)',
     'overridden: the key file is read and checked once a run, while the library loads'),
    ('x2go.backends.control.plain.X2GoControlSession.test_sftpclient', '(self)',
     'overridden: no SFTP channel opened before a resume only to see that one opens'),
    ('x2go.backends.control.plain.X2GoControlSession._list_backend', 'self._list_backend',
     'called: parses the listing that came with the home directory'),
    ('x2go.backends.control.plain.X2GoControlSession._info_backend', 'self._info_backend',
     'read: the session information class that listing is made of'),
    ('x2go.backends.control.plain.X2GoControlSession.is_alive', '(self)',
     'overridden: no round trip while the transport is up'),
    ('x2go.backends.control.plain.X2GoControlSession.session_died', 'self.session_died', 'read: the link died'),
    ('paramiko.client.SSHClient._transport', 'self._transport',
     'overridden: set by the ssh library\'s connect before the handshake; its socket sends at once'),
    ('x2go.session.X2GoSession.update_status', '(self, session_list=None, force_update=False)',
     'overridden: the server is listed only when a remembered session is resumed'),
    ('x2go.session.X2GoSession.control_session', 'self.control_session', 'read: lists the server\'s sessions'),
    # The event library as the X2Go library uses it
    ('gevent.sleep', '(seconds=0, ref=True)', 'wrapped: the NX proxy thread\'s sleeps'),
)


def keep_setuptools_out():
    """Called before the event library is imported. It asks setuptools' pkg_resources for
    plug-ins (none are installed for this program) and the X2Go library compares versions with
    distutils, which setuptools' import hook would serve from its own copy: together about a
    quarter of a second of every start, for nothing."""
    import sys
    import types
    if 'pkg_resources' not in sys.modules:
        stub = types.ModuleType('pkg_resources')
        stub.iter_entry_points = lambda group, name=None: iter(())
        sys.modules['pkg_resources'] = stub
    hack = sys.modules.get('_distutils_hack')
    if hack is not None and hasattr(hack, 'remove_shim'):
        hack.remove_shim()


def depth_of(display):
    """The library runs a helper program (xwininfo) while it loads, only to read the local
    display's colour depth, and again whenever it compares that depth with a session's. This
    program holds a connection to that display for the whole run (localdisplay), which has it:
    the depth is read there. Called before the library's terminal backend is imported."""
    from x2go import utils
    if getattr(utils.local_color_depth, 'from_display', False):
        return
    depth = display.screen().root_depth

    def local_color_depth():
        return depth

    local_color_depth.from_display = True
    utils.local_color_depth = local_color_depth


def serialize_window_lookups():
    """Every terminal session looks for its window on the local display in a green thread of
    its own, for up to a minute, through one display connection the library shares. After a
    reconnect the old session's search may still run beside the new one's, and two
    interleaved requests on that connection leave the display library spinning for good. One
    lookup at a time."""
    import gevent.lock
    from x2go import utils
    if getattr(utils.find_session_window, 'serialized', False):
        return
    lock = gevent.lock.RLock()
    original = utils.find_session_window

    def find_session_window(session_name):
        with lock:
            return original(session_name)

    find_session_window.serialized = True
    utils.find_session_window = find_session_window


class _ProxyThreadClock:
    """The event library as the library's NX proxy module sees it, except for the sleeps of a
    proxy thread: its one-second sleeps wait on the thread's own event, which stopping it sets,
    and its pause before it starts the NX proxy process only lets the other green threads run."""

    def __init__(self, gevent, proxy_class):
        self._gevent = gevent
        self._proxy_class = proxy_class

    def __getattr__(self, name):
        return getattr(self._gevent, name)

    def sleep(self, seconds=0, *args, **kwargs):
        import threading
        thread = threading.current_thread()
        if isinstance(thread, self._proxy_class):
            if seconds == 1:
                if thread._keepalive:
                    thread.__dict__.setdefault('wake', self._gevent.event.Event()).wait()
                return None
            return self._gevent.sleep(0)
        return self._gevent.sleep(seconds, *args, **kwargs)


def quiet_proxy_threads():
    """Every NX proxy thread of the library sleeps in a loop of one second until it is told to
    end: a wake-up every second of an idle session, for nothing. It waits on an event instead."""
    import gevent
    import gevent.event  # noqa: F401  (reached through the clock)
    from x2go.backends.proxy import base
    if isinstance(base.gevent, _ProxyThreadClock):
        return
    base.gevent = _ProxyThreadClock(gevent, base.X2GoProxy)
    stop_thread = base.X2GoProxy.stop_thread

    def stop_and_wake(self):
        self._keepalive = False
        wake = self.__dict__.get('wake')
        if wake is not None:
            wake.set()
        stop_thread(self)

    base.X2GoProxy.stop_thread = stop_and_wake


def no_password_in_commands():
    """The library replaces X2GO_PASSWORD in every command it runs on the server with the login's
    password (its RDP options ask for that by default): a password on a command line of the
    server, readable by all its users. The user name is still filled in; the password never."""
    from x2go.backends.control import plain
    if getattr(plain._rewrite_password, 'without_password', False):
        return
    original = plain._rewrite_password

    def rewrite(cmd, user=None, password=None):
        return original(cmd, user=user, password=None)

    rewrite.without_password = True
    plain._rewrite_password = rewrite


def switch_off_local_resources():
    """The library's own switches: nothing it offers the server from this computer is supported."""
    import x2go.session
    for name in ('SUPPORTED_SOUND', 'SUPPORTED_PRINTING', 'SUPPORTED_MIMEBOX', 'SUPPORTED_FOLDERSHARING',
                 'SUPPORTED_TELEKINESIS'):
        setattr(x2go.session, name, False)


def profile_to_params(options):
    """Session parameters from profile options, as the library makes them of its own profiles."""
    from x2go import utils
    return utils._convert_SessionProfileOptions_2_SessionParams(options)


# Seconds for the NX proxy to be started and then to connect through its tunnel (the library's
# own limits).
PROXY_START_LIMIT = 16
PROXY_CONNECT_LIMIT = 20


def backend_classes(run):
    """The backend classes of one run (a backends.Backends): {'control', 'info', 'list', 'proxy',
    'terminal'}."""
    import gevent
    import gevent.event
    from x2go.backends.info import plain as info
    from x2go.backends.proxy import nx3

    from . import linkwatch
    from .sessionnames import check_session_name

    class CheckedSessionInfo(info.X2GoServerSessionInfo):
        def _parse_x2gostartagent_output(self, x2go_output):
            super()._parse_x2gostartagent_output(x2go_output)
            run.started.append(self.name)
            check_session_name(self.name)

        def _parse_x2golistsessions_line(self, x2go_output):
            super()._parse_x2golistsessions_line(x2go_output)
            check_session_name(self.name)

    class CheckedSessionList(info.X2GoServerSessionList):
        def __init__(self, x2go_output=None, info_backend=CheckedSessionInfo):
            super().__init__(x2go_output, info_backend=CheckedSessionInfo)

    class OptionsFileProxy(nx3.X2GoProxy):
        def _generate_cmdline(self):
            path = run.write_proxy_options(self.session_info.name,
                                           '%s:%s' % (','.join(self.PROXY_OPTIONS), self.PROXY_DISPLAY))
            return [self.PROXY_CMD, self.PROXY_MODE, 'nx/nx,options=%s:%s' % (path, self.PROXY_DISPLAY)]

        def _tidy_up(self):
            super()._tidy_up()
            run.remove_proxy_options(self.session_info.name)

        def _update_local_proxy_socket(self, port):
            super()._update_local_proxy_socket(port)
            if self.fw_tunnel is not None:
                watched_tunnel().watch(self.fw_tunnel)

        def __setattr__(self, name, value):
            super().__setattr__(name, value)
            if name == 'proxy' and value is not None and 'started' in self.__dict__:
                self.started.set()

        def run(self):
            try:
                super().run()
            finally:
                self.started.set()

        def start_proxy(self):
            """The library's start without its polls: waits for the NX proxy process, then for
            its tunnel to connect or fail (or the process to end), on events."""
            self.__dict__.setdefault('started', gevent.event.Event())
            self.start()
            self.started.wait(PROXY_START_LIMIT)
            tunnel = self.fw_tunnel
            if self.proxy is not None and isinstance(tunnel, watched_tunnel()):
                ended = gevent.spawn(linkwatch.wait_for_process_end, self.proxy.pid)
                try:
                    gevent.wait([tunnel.settled, ended], timeout=PROXY_CONNECT_LIMIT, count=1)
                finally:
                    ended.kill(block=False)
            connected = self.ok()
            if connected and run.proxy_connected is not None:
                run.proxy_connected()
            return self.proxy, connected

    return {'control': quiet_control_session(), 'info': CheckedSessionInfo, 'list': CheckedSessionList,
            'proxy': OptionsFileProxy, 'terminal': no_local_resources_terminal()}


@functools.lru_cache(maxsize=None)
def no_local_resources_terminal():
    from x2go.backends.terminal import plain as terminal

    class NoLocalResourcesTerminal(terminal.X2GoTerminalSession):
        """Nothing of this computer for the server: no sound, no SFTP server (so no folder sharing,
        printing or MIME box, and no key of ours sent to the server), no Telekinesis. Its NX proxy
        stays the one it was made with: the library picks its own class again when it resumes."""

        @property
        def proxy_backend(self):
            return self._proxy_class

        @proxy_backend.setter
        def proxy_backend(self, backend):
            if getattr(self, '_proxy_class', None) is None:
                self._proxy_class = backend

        def has_command(self, cmd):
            """The library asks the server for the session's command before it starts the agent and
            again before it runs the command: once is enough, and a new session's was asked
            while connecting (see QuietControlSession.command_to_check)."""
            known = self.__dict__.setdefault('_known_commands', {})
            if cmd not in known:
                early = getattr(self.control_session, 'take_command_check', None)
                early = early(cmd) if early is not None else None
                known[cmd] = early.get() if early is not None else super().has_command(cmd)
            return known[cmd]

        def start_sound(self):
            return None

        def start_sshfs(self):
            return None

        def start_printing(self):
            return None

        def start_mimebox(self, mimebox_extensions=None, mimebox_action=None):
            return None

        def start_telekinesis(self):
            return None

        def share_local_folder(self, local_path=None, folder_type='disk'):
            return False
    return NoLocalResourcesTerminal


@functools.lru_cache(maxsize=None)
def watched_tunnel():
    import gevent
    import gevent.event
    from x2go import forward

    class WatchedTunnel(forward.X2GoFwServer):
        """The library's forwarding tunnel of an NX proxy, with an event `settled` that is set once it
        is active or has failed, so that nothing polls its flags."""

        @classmethod
        def watch(cls, tunnel):
            active = tunnel.__dict__.pop('is_active', False)
            failed = tunnel.__dict__.pop('failed', False)
            tunnel.__dict__['settled'] = gevent.event.Event()
            tunnel.__class__ = cls
            tunnel.is_active = active
            tunnel.failed = failed
            return tunnel

        def _flag(name):
            def get(self):
                return self.__dict__.get('_' + name, False)

            def set_(self, value):
                self.__dict__['_' + name] = value
                settled = self.__dict__.get('settled')
                if value and settled is not None:
                    settled.set()
            return property(get, set_)

        is_active = _flag('is_active')
        failed = _flag('failed')
        del _flag
    return WatchedTunnel


class CommandCheck:
    """The terminal's own check whether the server has a session command, run in a green
    thread of its own beside other commands on the connection (the library's check asks the
    server only through the control session it is given). `get()` waits for its answer, or
    raises what the check raised."""

    def __init__(self, control_session, cmd):
        import gevent
        self._control_session = control_session
        self._cmd = cmd
        self._thread = gevent.spawn(self._run)

    @property
    def control_session(self):
        return self._control_session

    def _run(self):
        from x2go.backends.terminal import plain as terminal
        from .failure import is_exit
        try:
            return True, terminal.X2GoTerminalSession.has_command(self, self._cmd)
        except BaseException as e:  # the library's errors derive from BaseException
            if is_exit(e):
                raise
            return False, e

    def get(self):
        answered, value = self._thread.get()
        if not answered:
            raise value
        return value


@functools.lru_cache(maxsize=None)
def sends_at_once():
    """A base for the control session: its ssh connection sends every message at once. The ssh
    library writes each message of the login (and each channel request) on its own; with
    Nagle's algorithm on, a message that follows one the server has not yet acknowledged waits
    for the server's delayed acknowledgement, 40 ms each time on Linux, several times a login
    and once more for every command. The library's connect sets its transport on the client
    before the handshake starts: the socket is switched over there."""
    import socket

    class SendsAtOnce:
        @property
        def _transport(self):
            return self.__dict__.get('_transport')

        @_transport.setter
        def _transport(self, transport):
            self.__dict__['_transport'] = transport
            sock = getattr(transport, 'sock', None)
            # Not for an ssh proxy command's pipe or a local socket.
            if getattr(sock, 'family', None) in (socket.AF_INET, socket.AF_INET6):
                try:
                    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                except OSError:
                    pass
    return SendsAtOnce


# The server command that starts a new session's agent, and how much of its error output is kept.
AGENT_START_COMMAND = 'x2gostartagent'
AGENT_START_ERRORS_LIMIT = 65536


@functools.lru_cache(maxsize=None)
def quiet_control_session():
    from x2go.backends.control import plain as control

    class QuietControlSession(sends_at_once(), control.X2GoControlSession):
        """Runs on the server only what a start of ours needs. The server's feature list is never
        asked for: every feature it announces (KDrive, published applications, folder sharing,
        Telekinesis) is one this program does not offer. The home directory is found and checked
        in one command instead of two, and with the session listing when the start needs one
        (`listing_with_home`). No SFTP channel is opened before a resume: nothing of this program
        goes over that channel. The key file is read once a run (keyload)."""

        listing_with_home = False
        # The listing's raw output when it came with the home directory, until it is taken.
        home_listing = None
        # A new session's command (as the profile names it): whether the server has it is asked
        # beside the home directory, not in a round trip of its own before the agent starts.
        command_to_check = None
        # What the server wrote to its error output the last time it was asked to start a
        # session's agent: its reason when it started none.
        agent_start_errors = ''

        def _x2go_exec_command(self, cmd_line, *args, **kwargs):
            stdin, stdout, stderr = super()._x2go_exec_command(cmd_line, *args, **kwargs)
            if not (isinstance(cmd_line, list) and AGENT_START_COMMAND in cmd_line):
                return stdin, stdout, stderr
            # The command has ended (the library read its output): its error output is complete.
            errors = stderr.read(AGENT_START_ERRORS_LIMIT)
            self.agent_start_errors = errors.decode('utf-8', 'replace')
            return stdin, stdout, io.BytesIO(errors)

        @property
        def _x2go_server_features(self):
            return []

        def _key_from_filepath(self, filename, klass, password):
            from . import keyload
            return keyload.key_from_file(filename, klass, password, super()._key_from_filepath)

        def test_sftpclient(self):
            """The library opens an SFTP channel before every resume, only to see that one can be
            opened."""
            return None

        def is_alive(self):
            """Without a round trip while the link is known to be up: the keep-alives of the ssh
            transport find a dead link, and every command has its own time limit."""
            transport = self.get_transport()
            if transport is not None and transport.is_active() and not self.session_died:
                return True
            return super().is_alive()

        def home_exists(self):
            self._check_command_early()
            command = 'test -d "$HOME" && echo "$HOME"'
            if self.listing_with_home:
                command += ' && export HOSTNAME && x2golistsessions'
            _, stdout, _ = self._x2go_exec_command(command)
            home, _, listing = stdout.read().decode('utf-8', 'replace').partition('\n')
            home = home.strip()
            if not home:
                return False
            self._remote_home = home
            if self.listing_with_home:
                self.home_listing = listing
            return True

        def _check_command_early(self):
            cmd, self.command_to_check = self.command_to_check, None
            if cmd is None:
                return
            from x2go.backends.terminal import plain as terminal
            rewritten = terminal._rewrite_cmd(str(cmd))
            self.__dict__.setdefault('command_checks', {})[rewritten] = CommandCheck(self, rewritten)

        def take_command_check(self, cmd):
            """The check made while connecting of the command the terminal asks about (its
            CommandCheck, once), or None."""
            return self.__dict__.get('command_checks', {}).pop(cmd, None)

        def take_home_listing(self):
            """The server's sessions as listed with the home directory (once), or None."""
            raw, self.home_listing = self.home_listing, None
            if raw is None:
                return None
            try:
                return self._list_backend(raw, info_backend=self._info_backend).get_sessions()
            except (KeyError, IndexError, ValueError):
                return None     # caught mid-change (as the library's own listing retries): list again
    return QuietControlSession


def sharing_terminal(run):
    """The terminal session of a run that shares the user's folder (run.share): its SFTP server
    is the fenced one of sharedfolder, and it mounts only that folder."""
    import gevent
    import x2go.x2go_exceptions
    from x2go.backends.terminal import plain as terminal

    class SharingTerminal(no_local_resources_terminal()):
        def start_sshfs(self):
            tunnels = self.reverse_tunnels[self.session_info.name]
            if tunnels['sshfs'][1] is not None:
                tunnels['sshfs'][1].resume()
                return None
            if not self.control_session.is_sshfs_available():
                raise x2go.x2go_exceptions.X2GoUserException('the server does not let this user mount folders')
            tunnel = fenced_tunnel_class()(
                server_port=self.session_info.sshfs_port, ssh_transport=self.control_session.get_transport(),
                auth_key=self.control_session._x2go_session_auth_rsakey, session_instance=self.session_instance,
                logger=self.logger)
            tunnel.fence = run.share.fence
            tunnels['sshfs'] = (self.session_info.sshfs_port, tunnel)
            tunnel.start()
            self.active_threads.append(tunnel)
            while not tunnel.ready:
                gevent.sleep(0.05)
            return None

        def share_local_folder(self, local_path=None, folder_type='disk'):
            if folder_type != 'disk' or local_path != run.share.path:
                if run.status is not None:
                    run.status.line('shared folder: refused to mount "%s": not the folder the user chose' % local_path)
                return False
            return terminal.X2GoTerminalSession.share_local_folder(self, local_path, folder_type)

    return SharingTerminal


@functools.lru_cache(maxsize=None)
def fenced_tunnel_class():
    """The library's reverse tunnel for shares, with each channel served by
    sharedfolder.serve_channel."""
    from x2go import defaults, sftpserver

    from .sharedfolder import serve_channel

    class FencedTunnel(sftpserver.X2GoRevFwTunnelToSFTP):
        fence = None

        def run(self):
            # The library's loop, with its whole-disk handler replaced.
            self._request_port_forwarding()
            self._keepalive = True
            self.ready = True
            while self._keepalive:
                with self.incoming_channel:
                    self.incoming_channel.wait()
                    chan = self.ssh_transport.accept() if self._keepalive else None
                if chan is not None and self._accept_channels and self._keepalive:
                    thread = sftpserver.X2GoRevFwSFTPChannelThread(
                        chan, target=serve_channel,
                        kwargs={'chan': chan, 'auth_key': self.auth_key, 'host_key': defaults.RSAHostKey,
                                'fence': self.fence})
                    thread.start()
                    self.open_channels['[%s]:%s' % chan.origin_addr] = thread
            self.ready = False

    return FencedTunnel
