"""Following a session that is up: until its NX proxy ends or its ssh link dies, then what the
server says. A link that died is made again, and the same server session resumed over it, for
as long as the session's reconnect window allows."""

import os

import gevent
from x2go import x2go_exceptions as xe

from . import exitcodes, linkwatch, processes, reachability, reconnect, routelink
from .sessionnames import UnsafeSessionName
from .connection import attempt, unreachable
from .failure import Failure, describe, is_exit
from .startup import LIBRARY_START_ERRORS, check_terminal, listing_of

STATE_QUERY_TIMEOUT = 10
DISCARD_TIMEOUT = 3           # seconds the local end of a dead connection may take to go


class AttemptTimeout(Exception):
    """One reconnect attempt took too long."""


def follow(run):
    """Waits while the session runs; returns the exit code."""
    while True:
        code = _follow_link(run)
        if code is not None:
            return code


def _follow_link(run):
    """Until the session's link ends: an exit code, or None when the session came back over a
    new connection."""
    terminal = run.session.get_terminal_session()
    transport = run.session.get_control_session().get_transport()
    proxy = getattr(getattr(terminal, 'proxy', None), 'proxy', None)
    ending = 'proxy'
    if proxy is not None:
        ending = linkwatch.wait_for_link_end(proxy.pid, transport, run.stopper.stopped)
    if ending == 'stop' or run.stopper.stopping:
        run.stopper.wait_forever()
    name = run.server_session
    # The NX proxy ended: the session ended or was taken away on the server, or the link broke.
    state = server_state(run.session, name) if transport.is_active() else None
    if state == 'gone':
        run.record.remove()
        run.status.line('session %s ended' % name)
        return exitcodes.OK
    if state == 'suspended':
        run.status.line('session %s was suspended on the server' % name)
        return exitcodes.OK
    if state == 'running':
        # Our link works: another client took the session over.
        run.status.line('the connection to session %s was lost; the session still runs on the server' % name)
        return exitcodes.LOST
    return _reconnect(run)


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


def _reconnect(run):
    """The link died: the same server session back over a new connection, or an exit code."""
    host = run.params['server'] if isinstance(run.params['server'], str) else ','.join(run.params['server'])
    lost, run.session = run.session, None
    discard(lost)
    window = run.config.reconnect_window
    if window <= 0:
        run.status.line('the connection to %s was lost' % host)
        return exitcodes.LOST
    run.status.line('connection to %s lost \u2014 reconnecting' % host)
    probe = reachability.probe_target(run.params)
    watch = routelink.open_watch(*probe) if probe is not None else None
    try:
        took = reconnect.Reconnect(run.status, host, window, gevent.sleep).run(
            lambda limit: _reattach(run, limit, probe, watch), lambda: run.stopper.stopping)
    except reconnect.GiveUp as e:
        run.status.line(e.text)
        if e.code == exitcodes.OK:
            run.record.remove()
        return e.code
    finally:
        if watch is not None:
            watch.close()
    if run.stopper.stopping:
        run.stopper.wait_forever()
    if took is None:
        run.status.line('no connection to %s for %d s: gave up; session %s stays suspended on the server and'
                        ' the next start resumes it' % (host, window, run.server_session))
        return exitcodes.LOST
    run.status.line('reconnected after %d s' % max(1, round(took)))
    return None


def _reattach(run, limit, probe, watch=None):
    """One attempt: log in with what this run holds in memory and resume the server session it
    ran, by its name. True when it runs again; raises reconnect.GiveUp when no later attempt
    can do better. `probe` is where the connection goes first (None: no probe), `watch` the
    link toward it (routelink)."""
    session = None
    run.phases.restart()
    try:
        with gevent.Timeout(limit, AttemptTimeout):
            run.phases.mark('connecting')
            if probe is not None:
                try:
                    reachability.wait_reachable(probe[0], probe[1], reconnect.TCP_CONNECT_TIMEOUT, watch=watch)
                except OSError as e:
                    failure = unreachable(e, run.target, reconnect.TCP_CONNECT_TIMEOUT)
                    run.status.line('attempt failed: %s' % failure.line)
                    return reconnect.NOT_REACHED
            session = run.library_session(reconnect.TCP_CONNECT_TIMEOUT)
            run.session = session       # a stop from here on suspends what this attempt reached
            result = attempt(session, run.target, run.setup, run.password, reconnect.TCP_CONNECT_TIMEOUT)
        if result != 'connected':
            raise reconnect.GiveUp(exitcodes.AUTHENTICATION, 'authentication failed: %s refused the %s now'
                                   % (run.target, 'password' if run.password else 'key'))
        run.phases.mark('authenticated')
        # Logged in: the server may take its time to hand the session over (it suspends it
        # first when it has not yet noticed that the old link is gone).
        with gevent.Timeout(reconnect.RESUME_LIMIT, AttemptTimeout):
            run.phases.mark('session listing')
            sessions = listing_of(session)
            if run.server_session not in sessions:
                raise reconnect.GiveUp(exitcodes.OK, 'session %s ended on the server while the link was down'
                                       % run.server_session)
            run.phases.mark('resuming %s' % run.server_session)
            ok = session.resume(session_name=run.server_session, session_list=sessions)
            check_terminal(session, ok)
            if session.get_session_name() != run.server_session:
                raise reconnect.GiveUp(exitcodes.SESSION, 'the server resumed another session')
        run.phases.mark('up')
        run.share_folder()
        return True
    except reconnect.GiveUp:
        run.session = None
        discard(session)
        raise
    except UnsafeSessionName as e:
        run.session = None
        discard(session)
        raise reconnect.GiveUp(exitcodes.SESSION, str(e))
    except Failure as f:
        if f.code == exitcodes.CONNECTION and 'host key' in f.text:
            run.session = None
            discard(session)
            raise reconnect.GiveUp(f.code, f.line)
        run.status.line('attempt failed: %s' % f.line)
    except AttemptTimeout:
        run.status.line('attempt failed: no answer within %d s' % round(limit))
    except LIBRARY_START_ERRORS + (xe.X2GoControlSessionException, OSError, EOFError) as e:
        run.status.line('attempt failed: %s' % describe(e))
    run.session = None
    discard(session)
    return False


def discard(session):
    """Ends the local end of a connection without asking the server anything: the NX proxy,
    the ssh transport, the library's threads for it."""
    processes.end_descendants(os.getpid())
    if session is None:
        return
    try:
        with gevent.Timeout(DISCARD_TIMEOUT):
            control = session.get_control_session()
            if control is not None:
                control.session_died = True
                transport = control.get_transport()
                if transport is not None:
                    transport.close()
                control.disconnect()
    except BaseException as e:
        if is_exit(e):
            raise
