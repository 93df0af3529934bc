"""The X2Go library's backends as this program uses them: a terminal session that offers the
server nothing of this computer, an NX proxy that takes its secrets from a file only we can read,
and session information that refuses server-provided names outside X2Go's session-name form."""

import os
import stat

from . import x2golibrary
from .sessionnames import UnsafeSessionName, check_session_name

# Characters that would end a value of the NX proxy's option string.
OPTION_SEPARATORS = ',:='


class Backends:
    """The backend classes of one run; `started` collects the names of the server sessions the
    server started for it (to end them when the start fails)."""

    def __init__(self, options_dir, share=None, status=None):
        self.options_dir = options_dir
        self.share = share              # the folder the user agreed to share (a sharedfolder.Share), or None
        self.status = status
        self.started = []
        self.proxy_connected = None     # called when an NX proxy has connected
        classes = x2golibrary.backend_classes(self)
        self.control = classes['control']
        self.info = classes['info']
        self.list = classes['list']
        self.proxy = classes['proxy']
        self.terminal = classes['terminal'] if share is None else x2golibrary.sharing_terminal(self)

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


# The library's classes as this program makes them (see x2golibrary).
switch_off_local_resources = x2golibrary.switch_off_local_resources
NoLocalResourcesTerminal = x2golibrary.no_local_resources_terminal()
WatchedTunnel = x2golibrary.watched_tunnel()
QuietControlSession = x2golibrary.quiet_control_session()
