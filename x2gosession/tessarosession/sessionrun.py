"""One session run: connect with the given key (or a password the client gives), start or resume
the server session, say when it is up, and follow it until it ends or this program is told to
stop. Imported only once standard output and error are caught (see main)."""

import os

import gevent
from x2go import log
from x2go.session import X2GoSession

from . import backends, exitcodes, sessionconfig
from .arguments import UsageError
from .connection import connect
from .failure import Failure, describe
from .follow import follow
from .startup import ResumeRecord, end_started, start_or_resume
from .stopping import Stopper

START_TIMEOUT = 120           # seconds from start until the session is up


class SessionRun:
    def __init__(self, status, setup, config, output):
        self.status = status
        self.setup = setup
        self.config = config
        self.output = output
        self.session = None
        self.server_session = None
        self.record = None
        self.backends = backends.Backends(os.path.join(setup.home, 'nxproxy'))
        self.stopper = Stopper(self)

    def run(self):
        gevent.spawn(self.output.run_forever)
        self.stopper.install()
        try:
            code = self._run()
        except Failure as f:
            self.status.line(f.text)
            code = f.code
        except UsageError as e:
            self.status.line('x2goclient error: %s' % e)
            code = exitcodes.USAGE
        except gevent.GreenletExit:
            raise
        except Exception as e:
            self.status.line('x2goclient error: unexpected %s: %s' % (type(e).__name__, describe(e)))
            code = exitcodes.INTERNAL
        self.stopper.wait_then_finish(code)

    def _run(self):
        setup = self.setup
        for line in self.config.refused_lines:
            self.status.line(line)
        params = sessionconfig.session_params(self.config, setup.key_file)
        target = '%s@%s port %s' % (params.get('username'), params['server'], params.get('port', 22))
        self.status.line('session "%s": %s, command %s' % (setup.session_name, target, params.get('cmd')))
        if setup.fontsize:
            self.status.line('font size %s is not used by this session program' % setup.fontsize)
        self.backends.remove_proxy_options()
        self.session = self._library_session(params)
        self.record = ResumeRecord(setup.sessions_rootdir, params, setup.session_name)

        deadline = gevent.Timeout(START_TIMEOUT, Failure(exitcodes.SESSION,
                                  'the session did not come up within %d s' % START_TIMEOUT))
        deadline.start()
        try:
            connect(self.session, self.status, target, setup)
            self.status.line('connected to %s' % target)
            self.server_session = start_or_resume(self.session, self.status, self.record)
        except BaseException:
            deadline.cancel()
            self.end_unfinished()
            raise
        deadline.cancel()
        self.status.session_up('session %s is up' % self.server_session)
        return follow(self)

    def end_unfinished(self):
        """A start that failed or was stopped leaves no session it started on the server."""
        if self.session is not None and not self.server_session:
            end_started(self.session, self.status, self.backends.started)

    def _library_session(self, params):
        setup = self.setup
        backends.switch_off_local_resources()
        params = dict(params, **self.backends.session_params())
        session = X2GoSession(
            logger=log.X2GoLogger(name='x2goclient', loglevel=log.loglevel_DEFAULT),
            client_rootdir=os.path.join(setup.home, '.x2goclient'),
            sessions_rootdir=setup.sessions_rootdir,
            ssh_rootdir=os.path.join(setup.home, '.ssh'),
            add_to_known_hosts=setup.add_to_known_hosts,
            known_hosts=setup.known_hosts,
            **params)
        for name in ('SOUND', 'PRINTING', 'MIMEBOX', 'FOLDERSHARING', 'TELEKINESIS'):
            setattr(session, '_SUPPORTED_' + name, False)
        return session
