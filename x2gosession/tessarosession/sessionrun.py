"""One session run: connect with the given key (or a password the client gives), start or resume
the server session, say when it is up, and follow it until it ends or this program is told to
stop; a link that dies meanwhile is made again and the same server session resumed. Imported
only once standard output and error are caught (see main)."""

import os

import gevent
from x2go import log
from x2go import x2go_exceptions as xe
from x2go.session import X2GoSession

from . import backends, exitcodes, sessionconfig, sharedfolder, x2golibrary
from .arguments import UsageError
from .connection import CONNECT_TIMEOUT, connect
from .failure import Failure, describe
from .follow import follow
from .phases import Phases
from .startup import ResumeRecord, end_started, start_or_resume
from .stopping import Stopper

START_TIMEOUT = 120           # seconds from start until the session is up


class OneListingSession(X2GoSession):
    """The library lists the server's sessions as soon as it has connected. A start needs that
    list only to resume a remembered session: so the listing is made only then, in the same
    command that finds the home directory while connecting, and kept for the start (one
    listing per start, none for a new session). A new session's command is looked for on the
    server beside that command, not in a round trip of its own before the agent starts."""

    def __init__(self, listing_wanted=False, **kwargs):
        self.listing_wanted = listing_wanted
        self.first_listing = None
        self.listed = False
        super().__init__(**kwargs)
        if hasattr(self.control_session, 'listing_with_home'):
            self.control_session.listing_with_home = listing_wanted
        if hasattr(self.control_session, 'command_to_check') and not listing_wanted:
            # A new session: the server is asked for its command while this connects.
            self.control_session.command_to_check = self.terminal_params.get('cmd')

    def update_status(self, session_list=None, force_update=False):
        if session_list is None and not self.listed:
            self.listed = True
            if not self.listing_wanted:
                return False
            try:
                take = getattr(self.control_session, 'take_home_listing', None)
                session_list = take() if take is not None else None
                if session_list is None:
                    session_list = self.control_session.list_sessions()
                self.first_listing = session_list
            except xe.X2GoControlSessionException:
                session_list = None
        return super().update_status(session_list, force_update)


class SessionRun:
    def __init__(self, status, setup, config, output):
        self.status = status
        self.setup = setup
        self.config = config
        self.output = output
        self.session = None
        self.params = None
        self.target = None
        self.server_session = None
        # The password or key passphrase that was needed, in memory only, for reconnecting.
        self.password = None
        self.record = None
        self.phases = Phases(status)
        x2golibrary.serialize_window_lookups()
        x2golibrary.quiet_proxy_threads()
        x2golibrary.no_password_in_commands()
        self.share = None
        if setup.share_folder is not None:
            self.share = sharedfolder.Share(setup.share_folder, setup.share_writable, status.line)
        self.backends = backends.Backends(os.path.join(setup.home, 'nxproxy'), self.share, status)
        self.backends.proxy_connected = lambda: self.phases.mark('proxy connected')
        self.stopper = Stopper(self)

    def run(self):
        gevent.spawn(self.output.run_forever)
        self.stopper.install()
        try:
            code = self._run()
        except Failure as f:
            self.status.line(f.line)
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
        if self.share is not None:
            # Mounted by share_folder() once the session is up, never from a list of the file.
            params.update(allow_share_local_folders=True, share_local_folders=[])
        target = '%s@%s port %s' % (params.get('username'), params['server'], params.get('port', 22))
        self.target = target
        self.status.line('session "%s": %s, command %s' % (setup.session_name, target, params.get('cmd')))
        self.backends.remove_proxy_options()
        self.params = params
        self.record = ResumeRecord(setup.sessions_rootdir, params, setup.session_name)
        self.session = self.library_session(listing_wanted=self.record.read() is not None)

        deadline = gevent.Timeout(START_TIMEOUT, Failure(exitcodes.SESSION,
                                  'the session did not come up within %d s' % START_TIMEOUT))
        deadline.start()
        try:
            self.phases.mark('connecting')
            self.password = connect(self.session, self.status, target, setup)
            self.phases.mark('authenticated')
            self.server_session = start_or_resume(self.session, self.status, self.record, self.phases,
                                                  self.backends.started)
        except BaseException:
            deadline.cancel()
            self.end_unfinished()
            raise
        deadline.cancel()
        self.phases.mark('up')
        self.status.session_up('session %s is up' % self.server_session)
        self.share_folder()
        return follow(self)

    def share_folder(self):
        """Mounts the folder the user agreed to share on the server, beside the running session."""
        if self.share is not None and self.session is not None:
            gevent.spawn(self._mount, self.session)

    def _mount(self, session):
        share = self.share
        try:
            mounted = session.share_local_folder(share.path, update_exported_folders=False)
        except BaseException as e:
            if isinstance(e, gevent.GreenletExit):
                raise
            self.status.line('shared folder %s could not be offered: %s' % (share.path, describe(e)))
            return
        if mounted:
            self.status.line('shared folder %s offered to the server (%s)' % (share.path, share.access))
        else:
            self.status.line('shared folder %s: the server did not mount it' % share.path)

    def end_unfinished(self):
        """A start that failed or was stopped leaves no session it started on the server."""
        if self.session is not None and not self.server_session:
            end_started(self.session, self.status, self.backends.started)

    def library_session(self, connect_timeout=CONNECT_TIMEOUT, listing_wanted=True):
        """A new library session for this run's server (a reconnect makes one per attempt)."""
        setup = self.setup
        backends.switch_off_local_resources()
        params = dict(self.params, timeout=connect_timeout, **self.backends.session_params())
        session = OneListingSession(
            listing_wanted=listing_wanted,
            logger=log.X2GoLogger(name='x2goclient', loglevel=log.loglevel_DEFAULT),
            client_rootdir=os.path.join(setup.home, '.x2goclient'),
            sessions_rootdir=setup.sessions_rootdir,
            ssh_rootdir=os.path.join(setup.home, '.ssh'),
            add_to_known_hosts=setup.add_to_known_hosts,
            known_hosts=setup.known_hosts,
            **params)
        for name in ('SOUND', 'PRINTING', 'MIMEBOX', 'FOLDERSHARING', 'TELEKINESIS'):
            setattr(session, '_SUPPORTED_' + name, False)
        session._SUPPORTED_FOLDERSHARING = self.share is not None
        return session
