"""Following a session that is up: until its NX proxy ends, then what the server says."""

import gevent

from . import exitcodes
from .backends import UnsafeSessionName
from .failure import Failure, is_exit

POLL = 0.25
STATE_QUERY_TIMEOUT = 10


def follow(run):
    """Waits while the session runs (or while a stop is under way); returns the exit code."""
    terminal = run.session.get_terminal_session()
    while terminal.ok() or run.stopper.stopping:
        gevent.sleep(POLL)
    # The NX proxy ended: the session ended or was taken away on the server, or the link broke.
    state = server_state(run.session, run.server_session)
    name = run.server_session
    if state == 'gone':
        run.record.remove()
        run.status.line('session %s ended' % name)
        return exitcodes.OK
    if state == 'suspended':
        run.status.line('session %s was suspended on the server' % name)
        return exitcodes.OK
    if state == 'running':
        run.status.line('the connection to session %s was lost; the session still runs on the server' % name)
    else:
        run.status.line('the connection to the server was lost')
    return exitcodes.LOST


def server_state(session, name):
    """'gone', 'suspended', 'running', or None when the server cannot be asked."""
    try:
        with gevent.Timeout(STATE_QUERY_TIMEOUT):
            sessions = session.list_sessions()
    except UnsafeSessionName as e:
        raise Failure(exitcodes.SESSION, str(e))
    except BaseException as e:
        if is_exit(e):
            raise
        return None
    info = sessions.get(name) if sessions else None
    if info is None:
        return 'gone'
    return 'suspended' if info.is_suspended() else 'running'
