"""Start or resume: this user's suspended server session of the same name comes back as it was
left (its name is remembered under --home); otherwise a new session starts."""

import hashlib
import os

import gevent
from x2go import x2go_exceptions as xe

from . import exitcodes
from .sessionnames import UnsafeSessionName, is_session_name
from .failure import Failure, describe, is_exit
from .phases import AGENT_NOT_STARTED, PROXY_NOT_CONNECTED, SESSION_REFUSED

TERMINATE_TIMEOUT = 10       # seconds the server may take to end a session that did not come up
SERVER_TEXT_LIMIT = 300      # characters of the server's own words in a failure's line
LIBRARY_START_ERRORS = (xe.X2GoSessionException, xe.X2GoTerminalSessionException, xe.X2GoControlSessionException,
                        xe.X2GoProxyException, xe.X2GoFwTunnelException, xe.X2GoDesktopSharingDenied)


class ResumeRecord:
    """The server session a configuration last ran as, for the next run to resume."""

    def __init__(self, sessions_rootdir, params, session_name):
        server = params['server'] if isinstance(params['server'], str) else ','.join(params['server'])
        ident = '\0'.join([server, str(params.get('port', 22)), params.get('username', ''), session_name])
        digest = hashlib.sha256(ident.encode('utf-8')).hexdigest()[:24]
        self.path = os.path.join(sessions_rootdir, 'tessaro-resume', digest)

    def read(self):
        try:
            with open(self.path, encoding='utf-8') as f:
                name = f.read().strip()
        except OSError:
            return None
        return name if is_session_name(name) else None

    def write(self, server_session):
        os.makedirs(os.path.dirname(self.path), mode=0o700, exist_ok=True)
        with open(self.path, 'w', encoding='utf-8') as f:
            f.write(server_session + '\n')

    def remove(self):
        try:
            os.unlink(self.path)
        except OSError:
            pass


def start_or_resume(session, status, record, phases, started=()):
    """Brings the server session up; returns its name. A new session without a resume record
    needs no session listing. `started` holds the names of the sessions the server started for
    this run so far."""
    previous = record.read()
    candidates = {}
    if previous:
        phases.mark('session listing')
        try:
            candidates = listing_of(session)
        except UnsafeSessionName as e:
            raise Failure(exitcodes.SESSION, str(e))
        except BaseException as e:
            if is_exit(e):
                raise
            status.line('could not list the sessions on the server: %s' % describe(e))
    try:
        if previous and previous in candidates:
            phases.mark('resuming %s' % previous)
            status.line('resuming session %s' % previous)
            ok = session.resume(session_name=previous, session_list=candidates)
        else:
            phases.mark('starting agent')
            status.line('starting a new session')
            ok = session.start()
    except UnsafeSessionName as e:
        raise Failure(exitcodes.SESSION, str(e))
    except LIBRARY_START_ERRORS as e:
        raise Failure(exitcodes.SESSION, 'the server did not start the session: %s' % describe(e), SESSION_REFUSED)
    check_terminal(session, ok, started)
    server_session = session.get_session_name()
    try:
        record.write(server_session)
    except OSError as e:
        status.line('cannot remember the session for resuming: %s' % e.strerror)
    return server_session


def listing_of(session):
    """The server's sessions: the listing made when the session connected, or a new one."""
    listing = getattr(session, 'first_listing', None)
    if listing is None:
        listing = session.list_sessions()
    return listing or {}


def check_terminal(session, ok, started=()):
    """Raises the failure that says which part did not come up. The library drops the terminal
    session of a start that failed, whichever part failed: a session the server reported as
    started (`started`) had its agent, so the NX proxy is what did not connect."""
    terminal = session.get_terminal_session() if session.has_terminal_session() else None
    if ok and terminal is not None and terminal.ok():
        return
    proxy = getattr(terminal, 'proxy', None) if terminal is not None else None
    if (terminal is None or proxy is None) and not started:
        said = server_said(getattr(session.get_control_session(), 'agent_start_errors', ''))
        raise Failure(exitcodes.SESSION, 'the server did not start the session (no running session agent)'
                      + (': the server said "%s"' % said if said else ''), AGENT_NOT_STARTED)
    raise Failure(exitcodes.SESSION, 'the server started the session but the NX proxy did not connect to it',
                  PROXY_NOT_CONNECTED)


def server_said(text, limit=SERVER_TEXT_LIMIT):
    """The server's own words for a failure, as one line of printable characters; what a hostile
    server sends gets no further than a bounded part of that line."""
    line = ' '.join(''.join(c if c.isprintable() else ' ' for c in str(text)).split())
    return line if len(line) <= limit else line[:limit - 3] + '...'


def end_started(session, status, started):
    """Terminates the server sessions the server started for this run that never came up: no
    resume record names them and their command may never have run, so nobody could use them."""
    while started:
        name = started.pop(0)
        if not is_session_name(name):
            status.line('the server started a session under a name that is not an X2Go session name;'
                        ' it was left alone')
            continue
        try:
            with gevent.Timeout(TERMINATE_TIMEOUT):
                session.get_control_session().terminate(session_name=name)
            status.line('session %s did not come up and was terminated on the server' % name)
        except BaseException as e:
            if is_exit(e):
                raise
            status.line('session %s did not come up and could not be terminated on the server: %s'
                        % (name, describe(e)))
