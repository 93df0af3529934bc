"""The X2Go library's backends as this program uses them: a terminal session that offers the
server nothing of this computer, an NX proxy that takes its secrets from a file only we can read,
and session information that refuses server-provided names outside X2Go's session-name form."""

import os
import re
import stat

import gevent
import gevent.event
import x2go.session
from x2go import forward
from x2go.backends.control import plain as control
from x2go.backends.info import plain as info
from x2go.backends.proxy import nx3
from x2go.backends.terminal import plain as terminal

from . import keyload, linkwatch

# <user>-<display>-<start time>_st<type><command>_dp<depth>[_<xdmcp server>], in the characters
# the X2Go server leaves in a name.
SESSION_NAME = re.compile(r'[A-Za-z0-9._@-]+-[0-9]+-[0-9]+_st[A-Za-z0-9._@-]*_dp[0-9]+(_[A-Za-z0-9._@-]+)?\Z')
SESSION_NAME_LIMIT = 200
# Characters that would end a value of the NX proxy's option string.
OPTION_SEPARATORS = ',:='
# Seconds for the NX proxy to be started and then to connect through its tunnel (the library's
# own limits).
PROXY_START_LIMIT = 16
PROXY_CONNECT_LIMIT = 20


class UnsafeSessionName(Exception):
    """Derives from neither ValueError nor the library's errors, so no library code retries or
    swallows it."""

    def __init__(self, name):
        super().__init__('the server named a session "%s", which is not an X2Go session name' % name)
        self.name = name


def is_session_name(name):
    return isinstance(name, str) and len(name) <= SESSION_NAME_LIMIT and bool(SESSION_NAME.match(name))


def check_session_name(name):
    if not is_session_name(name):
        raise UnsafeSessionName(name)
    return name


def switch_off_local_resources():
    """The library's own switches: nothing it offers the server from this computer is supported."""
    for name in ('SUPPORTED_SOUND', 'SUPPORTED_PRINTING', 'SUPPORTED_MIMEBOX', 'SUPPORTED_FOLDERSHARING',
                 'SUPPORTED_TELEKINESIS'):
        setattr(x2go.session, name, False)


class Backends:
    """The backend classes of one run; `started` collects the names of the server sessions the
    server started for it (to end them when the start fails)."""

    def __init__(self, options_dir):
        self.options_dir = options_dir
        self.started = []
        self.proxy_connected = None     # called when an NX proxy has connected
        run = self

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
                    WatchedTunnel.watch(self.fw_tunnel)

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
                if self.proxy is not None and isinstance(tunnel, WatchedTunnel):
                    ended = gevent.spawn(linkwatch.wait_for_process_end, self.proxy.pid)
                    try:
                        gevent.wait([tunnel.settled, ended], timeout=PROXY_CONNECT_LIMIT, count=1)
                    finally:
                        ended.kill(block=False)
                connected = self.ok()
                if connected and run.proxy_connected is not None:
                    run.proxy_connected()
                return self.proxy, connected

        self.control = QuietControlSession
        self.info = CheckedSessionInfo
        self.list = CheckedSessionList
        self.proxy = OptionsFileProxy
        self.terminal = NoLocalResourcesTerminal

    def session_params(self):
        return {'control_backend': self.control, 'info_backend': self.info, 'list_backend': self.list, 'proxy_backend': self.proxy,
                'terminal_backend': self.terminal}

    # -- the NX proxy's options file ------------------------------------------------------

    def _private_dir(self):
        os.makedirs(self.options_dir, mode=0o700, exist_ok=True)
        info_ = os.lstat(self.options_dir)
        if not stat.S_ISDIR(info_.st_mode) or info_.st_uid != os.getuid():
            raise OSError('"%s" is not a directory of this user' % self.options_dir)
        os.chmod(self.options_dir, 0o700)
        return self.options_dir

    def options_path(self, session_name):
        return os.path.join(self.options_dir, check_session_name(session_name) + '.options')

    def write_proxy_options(self, session_name, text):
        """The options (cookie and port included) in a file of mode 0600 in a directory of mode
        0700; returns its path for the proxy's option string."""
        self._private_dir()
        path = self.options_path(session_name)
        if any(c in path for c in OPTION_SEPARATORS):
            raise OSError('the NX proxy cannot read options from "%s" (it holds one of "%s")'
                          % (path, OPTION_SEPARATORS))
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        with os.fdopen(fd, 'w', encoding='utf-8') as f:
            f.write(text)
        return path

    def remove_proxy_options(self, session_name=None):
        """One session's options file, or every one left (by a run that was killed)."""
        try:
            names = [self.options_path(session_name)] if session_name else \
                [os.path.join(self.options_dir, n) for n in os.listdir(self.options_dir)]
        except (OSError, UnsafeSessionName):
            return
        for path in names:
            try:
                os.unlink(path)
            except OSError:
                pass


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
        again before it runs the command: once is enough."""
        known = self.__dict__.setdefault('_known_commands', {})
        if cmd not in known:
            known[cmd] = super().has_command(cmd)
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


class QuietControlSession(control.X2GoControlSession):
    """Runs on the server only what a start of ours needs. The server's feature list is never
    asked for: every feature it announces (KDrive, published applications, folder sharing,
    Telekinesis) is one this program does not offer. The home directory is found and checked
    in one command instead of two, and with the session listing when the start needs one
    (`listing_with_home`). No SFTP channel is opened before a resume: nothing of this program
    goes over SFTP. The key file is read once a run (keyload)."""

    listing_with_home = False
    # The listing's raw output when it came with the home directory, until it is taken.
    home_listing = None

    @property
    def _x2go_server_features(self):
        return []

    def _key_from_filepath(self, filename, klass, password):
        return keyload.key_from_file(filename, klass, password, super()._key_from_filepath)

    def test_sftpclient(self):
        """The library opens an SFTP channel before every resume, only to see that one can be
        opened; it would carry shared folders, printing and the MIME box, all of them off."""
        return None

    def is_alive(self):
        """Without a round trip while the link is known to be up: the keep-alives of the ssh
        transport find a dead link, and every command has its own time limit."""
        transport = self.get_transport()
        if transport is not None and transport.is_active() and not self.session_died:
            return True
        return super().is_alive()

    def home_exists(self):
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

    def take_home_listing(self):
        """The server's sessions as listed with the home directory (once), or None."""
        raw, self.home_listing = self.home_listing, None
        if raw is None:
            return None
        try:
            return self._list_backend(raw, info_backend=self._info_backend).get_sessions()
        except (KeyError, IndexError, ValueError):
            return None     # caught mid-change (as the library's own listing retries): list again
