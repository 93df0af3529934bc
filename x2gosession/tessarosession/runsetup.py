"""What a session run needs before anything connects: its files, its X2Go home and the client
it belongs to. Checked without the X2Go library, so a bad call ends at once."""

import os
import stat

from . import processes
from .arguments import UsageError


class RunSetup:
    def __init__(self, args):
        self.home = os.path.abspath(args.value('home'))
        self.key_file = os.path.abspath(args.value('ssh-key'))
        self.conf_file = os.path.abspath(args.value('session-conf'))
        self.session_name = args.value('session')
        self.fontsize = args.value('fontsize')
        self.add_to_known_hosts = args.flag('add-to-known-hosts')
        ppid = args.value('ppid')
        self.ppid = int(ppid) if ppid else None

    def prepare(self):
        self._prepare_home()
        self._check_key()
        if self.ppid is not None and not processes.is_alive(self.ppid):
            raise UsageError('--ppid=%d names no running process' % self.ppid)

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

    @property
    def known_hosts(self):
        return os.path.join(self.home, '.ssh', 'known_hosts')

    @property
    def sessions_rootdir(self):
        return os.path.join(self.home, '.x2go')
