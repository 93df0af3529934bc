"""What a session run needs before anything connects: its files, its X2Go home and the client
it belongs to. Checked without the X2Go library, so a bad call ends at once."""

import os
import pwd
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
        # The folder the user agreed to share with the server (never one the portal names).
        self.share_folder = args.value('share-folder')
        self.share_writable = args.flag('share-writable')
        # The client's home, as the client saw it when it started this run.
        self.real_home = os.environ.get('HOME') or pwd.getpwuid(os.getuid()).pw_dir

    def prepare(self):
        self._prepare_home()
        self._check_key()
        if self.ppid is not None and not processes.is_alive(self.ppid):
            raise UsageError('--ppid=%d names no running process' % self.ppid)
        if self.share_folder is not None:
            self.share_folder = check_folder(self.share_folder, os.path.realpath(self.real_home))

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


# Characters a shared folder's path may hold: the server's mount command takes it unquoted.
PATH_PUNCTUATION = '._-/'


def check_folder(path, home):
    """The folder's path when it may be shared: absolute, its own real path, a directory of this
    user strictly below the (real) home; UsageError otherwise."""
    if not os.path.isabs(path):
        raise UsageError('the shared folder "%s" is not an absolute path' % path)
    if any(not (c.isalnum() or c in PATH_PUNCTUATION) for c in path):
        raise UsageError('the shared folder "%s" holds characters other than letters, digits and %s'
                         % (path, PATH_PUNCTUATION))
    path = os.path.normpath(path)
    if os.path.realpath(path) != path:
        raise UsageError('the shared folder "%s" is reached through a symbolic link' % path)
    if not path.startswith(home.rstrip('/') + '/'):
        raise UsageError('the shared folder "%s" is not inside the home folder %s' % (path, home))
    if '/.' in path[len(home):]:
        raise UsageError('the shared folder "%s" is or lies in a hidden folder (keys and settings live there)' % path)
    if not os.path.isdir(path):
        raise UsageError('the shared folder "%s" is not a folder' % path)
    if os.stat(path).st_uid != os.getuid():
        raise UsageError('the shared folder "%s" does not belong to this user' % path)
    return path
