"""One session run: connect with the given key (or a password asked for on standard error and
read from standard input), resume this session's suspended server session or start a new one,
say when it is up, and follow it until it ends or this program is told to stop."""

import hashlib
import os
import signal
import socket
import stat

from . import exitcodes, processes, sessionconfig
from .arguments import UsageError
from .status import CapturedOutput

CONNECT_TIMEOUT = 20          # seconds for the TCP/ssh connection
START_TIMEOUT = 120           # seconds from start until the session is up
SUSPEND_TIMEOUT = 5           # seconds the suspend request may take when stopping
POLL = 0.25


class Stop(BaseException):
    """Raised in the main green thread when the program has to stop."""


class Failure(Exception):
    def __init__(self, code, text):
        super().__init__(text)
        self.code = code
        self.text = text


def _describe(exc):
    text = str(exc).strip() or type(exc).__name__
    return text.splitlines()[0] if text else type(exc).__name__


class SessionRun:
    def __init__(self, status, args):
        self.status = status
        self.args = args
        self.home = os.path.abspath(args.value('home'))
        self.key_file = os.path.abspath(args.value('ssh-key'))
        self.conf_file = os.path.abspath(args.value('session-conf'))
        self.session_name = args.value('session')
        ppid = args.value('ppid')
        self.ppid = int(ppid) if ppid else None
        self.session = None
        self.server_session = None
        self.stopping = False
        self.parent_gone = False
        self.output = None

    # -- set-up ---------------------------------------------------------------------------

    def _prepare_home(self):
        try:
            os.makedirs(self.home, mode=0o700, exist_ok=True)
            os.makedirs(os.path.join(self.home, '.ssh'), mode=0o700, exist_ok=True)
        except OSError as e:
            raise UsageError('cannot use --home "%s": %s' % (self.home, e.strerror))
        # X2Go keeps its state under $HOME: here, never in the real home.
        os.environ['HOME'] = self.home
        for name in ('SSH_AUTH_SOCK', 'SSH_AGENT_PID'):
            os.environ.pop(name, None)

    def _check_key(self):
        try:
            info = os.stat(self.key_file)
        except OSError as e:
            raise UsageError('cannot read the key file "%s": %s' % (self.key_file, e.strerror))
        if not stat.S_ISREG(info.st_mode):
            raise UsageError('the key file "%s" is not a file' % self.key_file)

    def _record_path(self, params):
        ident = '\0'.join([params['server'], str(params.get('port', 22)), params.get('username', ''),
                           self.session_name])
        digest = hashlib.sha256(ident.encode('utf-8')).hexdigest()[:24]
        return os.path.join(self.home, '.x2go', 'tessaro-resume', digest)

    # -- stopping -------------------------------------------------------------------------

    def _watch_parent(self):
        import gevent
        while True:
            gevent.sleep(POLL)
            if self._parent_is_gone():
                self.parent_gone = True
                self._request_stop('the client (process %d) is gone' % self.ppid)
                return

    def _parent_is_gone(self):
        return self.ppid is not None and (not processes.is_alive(self.ppid) or os.getppid() != self.ppid)

    def _request_stop(self, why):
        if self.stopping:
            return
        self.stopping = True
        # The client may have died and had us told by a signal (parent death signal).
        self.parent_gone = self.parent_gone or self._parent_is_gone()
        self.status.line('stopping: %s' % why)
        import gevent
        gevent.spawn(self._stop)

    def _stop(self):
        import gevent
        # Our helpers (the NX proxy) end at once; the server then keeps the session as it is.
        processes.end_descendants(os.getpid())
        if self.session is not None and self.server_session:
            try:
                with gevent.Timeout(SUSPEND_TIMEOUT):
                    self.session.get_control_session().suspend(session_name=self.server_session)
                self.status.line('session %s suspended on the server' % self.server_session)
            except BaseException as e:  # the library's errors derive from BaseException
                self.status.line('could not suspend session %s: %s' % (self.server_session, _describe(e)))
        if self.parent_gone:
            # The client died abruptly and cannot remove its key file any more.
            try:
                os.unlink(self.key_file)
            except OSError:
                pass
        self._finish(exitcodes.OK)

    def _finish(self, code):
        processes.end_descendants(os.getpid())
        if self.output is not None:
            try:
                os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
                os.dup2(1, 2)
                self.output.drain()
            except OSError:
                pass
        os._exit(code)

    # -- password -------------------------------------------------------------------------

    def _read_password(self):
        """One line from standard input, without blocking the other green threads."""
        from gevent.socket import wait_read
        fd = 0
        os.set_blocking(fd, False)
        data = b''
        while b'\n' not in data:
            try:
                chunk = os.read(fd, 4096 - len(data))
            except BlockingIOError:
                wait_read(fd)
                continue
            if not chunk:
                break
            data += chunk
            if len(data) >= 4096:
                break
        os.set_blocking(fd, True)
        if b'\n' not in data and not data:
            return None
        line = data.split(b'\n', 1)[0].rstrip(b'\r')
        return line.decode('utf-8', 'surrogateescape')

    # -- the run --------------------------------------------------------------------------

    def run(self):
        self._prepare_home()
        self._check_key()
        if self.ppid is not None and not processes.is_alive(self.ppid):
            raise UsageError('--ppid=%d names no running process' % self.ppid)
        # From here on, whatever else writes to standard output or error is caught and framed.
        self.output = CapturedOutput(self.status)

        import gevent
        import x2go  # noqa: F401  (patches the standard library for gevent)
        from x2go import log
        logger = log.X2GoLogger(name='x2goclient', loglevel=log.loglevel_DEFAULT)
        gevent.spawn(self.output.run_forever)
        for signum, name in ((signal.SIGTERM, 'SIGTERM'), (signal.SIGHUP, 'SIGHUP'), (signal.SIGINT, 'SIGINT')):
            gevent.signal_handler(signum, self._request_stop, 'signal %s' % name)
        if self.ppid is not None:
            gevent.spawn(self._watch_parent)

        try:
            code = self._run(logger)
        except Failure as f:
            self.status.line(f.text)
            code = f.code
        except UsageError as e:
            self.status.line('x2goclient error: %s' % e)
            code = exitcodes.USAGE
        except gevent.GreenletExit:
            raise
        except Exception as e:
            self.status.line('x2goclient error: unexpected %s: %s' % (type(e).__name__, _describe(e)))
            code = exitcodes.INTERNAL
        while self.stopping:
            gevent.sleep(1)   # the stop green thread ends the program
        self._finish(code)

    def _run(self, logger):
        import gevent
        params = sessionconfig.session_params(self.conf_file, self.session_name, self.key_file, logger)
        fontsize = self.args.value('fontsize')
        target = '%s@%s port %s' % (params.get('username'), params['server'], params.get('port', 22))
        self.status.line('session "%s": %s, command %s' % (self.session_name, target, params.get('cmd')))
        if fontsize:
            self.status.line('font size %s is not used by this session program' % fontsize)

        from x2go.session import X2GoSession
        known_hosts = os.path.join(self.home, '.ssh', 'known_hosts')
        self.session = X2GoSession(
            logger=logger,
            client_rootdir=os.path.join(self.home, '.x2goclient'),
            sessions_rootdir=os.path.join(self.home, '.x2go'),
            ssh_rootdir=os.path.join(self.home, '.ssh'),
            add_to_known_hosts=self.args.flag('add-to-known-hosts'),
            known_hosts=known_hosts,
            **{k: v for k, v in params.items() if k not in ('profile_id',)})

        deadline = gevent.Timeout(START_TIMEOUT, Failure(exitcodes.SESSION,
                                  'the session did not come up within %d s' % START_TIMEOUT))
        deadline.start()
        try:
            self._connect(target)
            self.status.line('connected to %s' % target)
            record = self._record_path(params)
            self._start_or_resume(record)
        finally:
            deadline.cancel()
        self.status.session_up('session %s is up' % self.server_session)
        return self._follow(record)

    def _connect(self, target):
        import paramiko
        from x2go import x2go_exceptions as xe

        def attempt(password=None):
            try:
                ok = self.session.connect(password=password, add_to_known_hosts=self.args.flag('add-to-known-hosts'),
                                          look_for_keys=False, allow_agent=False)
            except paramiko.PasswordRequiredException:
                return 'passphrase'
            except (paramiko.AuthenticationException, xe.X2GoSSHProxyAuthenticationException,
                    xe.X2GoSSHProxyPasswordRequiredException):
                return 'password'
            except paramiko.BadHostKeyException:
                raise Failure(exitcodes.CONNECTION, 'the host key of %s has changed; remove its line from %s'
                              % (target, os.path.join(self.home, '.ssh', 'known_hosts')))
            except (xe.X2GoHostKeyException, xe.X2GoSSHProxyHostKeyException) as e:
                raise Failure(exitcodes.CONNECTION, 'the host key of %s is not known and was not accepted (%s)'
                              % (target, _describe(e)))
            except (socket.timeout, TimeoutError):
                raise Failure(exitcodes.CONNECTION, 'no answer from %s within %d s' % (target, CONNECT_TIMEOUT))
            except OSError as e:
                raise Failure(exitcodes.CONNECTION, 'cannot connect to %s: %s' % (target, e.strerror or _describe(e)))
            except paramiko.SSHException as e:
                raise Failure(exitcodes.CONNECTION, 'ssh to %s failed: %s' % (target, _describe(e)))
            except xe.X2GoRemoteHomeException as e:
                raise Failure(exitcodes.SESSION, 'the home directory of %s on the server is missing: %s'
                              % (target, _describe(e)))
            except (xe.X2GoSessionException, xe.X2GoControlSessionException, xe.X2GoSSHProxyException) as e:
                raise Failure(exitcodes.CONNECTION, 'cannot connect to %s: %s' % (target, _describe(e)))
            return 'connected' if ok else 'password'

        result = attempt()
        if result == 'connected':
            return
        self.status.line('the key was not accepted by %s' % target if result == 'password'
                         else 'the key file needs a passphrase')
        what = 'password' if result == 'password' else 'key passphrase'
        self.status.password_prompt('%s for %s required' % (what, target))
        password = self._read_password()
        if password is None:
            raise Failure(exitcodes.AUTHENTICATION, 'authentication failed: no %s was given' % what)
        result = attempt(password)
        password = None
        if result != 'connected':
            raise Failure(exitcodes.AUTHENTICATION,
                          'authentication failed: %s refused the %s' % (target, what))

    def _start_or_resume(self, record):
        from x2go import x2go_exceptions as xe
        previous = None
        try:
            with open(record, encoding='utf-8') as f:
                previous = f.read().strip() or None
        except OSError:
            pass
        candidates = {}
        if previous:
            try:
                candidates = self.session.list_sessions() or {}
            except BaseException as e:
                if isinstance(e, (KeyboardInterrupt, SystemExit)):
                    raise
                self.status.line('could not list the sessions on the server: %s' % _describe(e))
        try:
            if previous and previous in candidates:
                self.status.line('resuming session %s' % previous)
                ok = self.session.resume(session_name=previous, session_list=candidates)
            else:
                self.status.line('starting a new session')
                ok = self.session.start()
        except (xe.X2GoSessionException, xe.X2GoTerminalSessionException, xe.X2GoControlSessionException,
                xe.X2GoProxyException, xe.X2GoFwTunnelException, xe.X2GoDesktopSharingDenied) as e:
            raise Failure(exitcodes.SESSION, 'the server did not start the session: %s' % _describe(e))
        terminal = self.session.get_terminal_session() if self.session.has_terminal_session() else None
        if not ok or terminal is None or not terminal.ok():
            raise Failure(exitcodes.SESSION, 'the server did not start the session (no running session agent'
                          ' or no connection of the NX proxy)')
        self.server_session = self.session.get_session_name()
        try:
            os.makedirs(os.path.dirname(record), mode=0o700, exist_ok=True)
            with open(record, 'w', encoding='utf-8') as f:
                f.write(self.server_session + '\n')
        except OSError as e:
            self.status.line('cannot remember the session for resuming: %s' % e.strerror)

    def _follow(self, record):
        import gevent
        terminal = self.session.get_terminal_session()
        while terminal.ok() or self.stopping:
            gevent.sleep(POLL)
        # The NX proxy ended: the session ended or was taken away on the server, or the link broke.
        state = None
        try:
            with gevent.Timeout(10):
                sessions = self.session.list_sessions()
            info = sessions.get(self.server_session) if sessions else None
            state = 'gone' if info is None else ('suspended' if info.is_suspended() else 'running')
        except BaseException as e:
            if isinstance(e, (KeyboardInterrupt, SystemExit)):
                raise
        if state == 'gone':
            try:
                os.unlink(record)
            except OSError:
                pass
            self.status.line('session %s ended' % self.server_session)
            return exitcodes.OK
        if state == 'suspended':
            self.status.line('session %s was suspended on the server' % self.server_session)
            return exitcodes.OK
        if state == 'running':
            self.status.line('the connection to session %s was lost; the session still runs on the server'
                             % self.server_session)
        else:
            self.status.line('the connection to the server was lost')
        return exitcodes.LOST
