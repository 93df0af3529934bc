"""The SFTP server the session server's sshfs mounts a shared folder from: exactly the one folder
the user chose, nothing above or beside it, written to only when the user allowed it.

The server sees the folder under its local path (the X2Go server mounts `<path>` of this
computer). Every request path is taken apart as text (`.` and `..` are resolved textually, a
relative path counts from the folder), must lie in the folder, and is then walked from a
descriptor of the folder held open for the whole run, one name at a time, never following a
symbolic link (`O_NOFOLLOW` on every step, the last name looked at through an `O_PATH`
descriptor before anything else is done with it). So a link, a renamed or swapped directory, or
a path with `..` can never lead out, whatever changes between a check and its use. Only
directories and regular files with exactly one name are served: a second name (hard link) may
be a file outside the folder; fifos, sockets and devices are never opened. Links, special files
and files with more names are left out of listings. The server makes no links. Every refused
request gives one line through `log`."""

import errno
import os
import posixpath
import stat

import paramiko

OUTSIDE = 'outside the shared folder'
LINK = 'a symbolic link'
SPECIAL = 'not a regular file or folder'
MORE_NAMES = 'a file with more than one name (hard link)'
READ_ONLY = 'the folder is shared read only'
NO_LINKS = 'no links are made in the shared folder'
THE_FOLDER = 'the shared folder itself'
NO_OWNER = 'owners are not changed'

WRITE_FLAGS = os.O_WRONLY | os.O_RDWR | os.O_CREAT | os.O_TRUNC | os.O_APPEND
# Open flags the server may give; anything else (O_DIRECTORY, O_PATH, O_NOATIME, ...) is dropped.
KEPT_FLAGS = os.O_WRONLY | os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_TRUNC | os.O_APPEND
FILE_MODES = 0o666          # files the server makes or changes get no execute or set-id bits
FOLDER_MODES = 0o777
STEP_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC


class Refused(Exception):
    def __init__(self, reason, code=paramiko.SFTP_PERMISSION_DENIED):
        super().__init__(reason)
        self.reason = reason
        self.code = code


def shown(path):
    """A server's path for a log line: printable, bounded."""
    text = ''.join(c if c.isprintable() else '\\x%02x' % ord(c) for c in str(path))
    return text if len(text) <= 300 else text[:300] + '...'


def _proc(fd):
    return '/proc/self/fd/%d' % fd


class Fence:
    """The folder (an absolute path that is its own real path, not the home or above it) and
    whether the server may write. Holds the folder's descriptor until close()."""

    def __init__(self, folder, writable, log):
        if not os.path.isabs(folder) or os.path.realpath(folder) != folder:
            raise OSError(errno.EINVAL, 'the shared folder must be given by its real absolute path', folder)
        self.path = folder
        self.writable = bool(writable)
        self.log = log
        self.root_fd = os.open(folder, STEP_FLAGS)
        info = os.fstat(self.root_fd)
        if info.st_uid != os.getuid():
            os.close(self.root_fd)
            raise OSError(errno.EPERM, 'the shared folder does not belong to this user', folder)

    def close(self):
        if self.root_fd is not None:
            os.close(self.root_fd)
            self.root_fd = None

    # -- paths ----------------------------------------------------------------------------

    def names(self, path):
        """The names from the folder down to the path's last one ([] for the folder itself);
        Refused when the path leaves the folder."""
        if isinstance(path, bytes):
            path = path.decode('utf-8', 'surrogateescape')
        if '\0' in path:
            raise Refused(OUTSIDE, paramiko.SFTP_NO_SUCH_FILE)
        full = path if path.startswith('/') else posixpath.join(self.path, path)
        full = posixpath.normpath(full)
        if full.startswith('//'):
            full = '/' + full.lstrip('/')
        if full == self.path:
            return []
        root = self.path.rstrip('/') + '/'
        if not full.startswith(root):
            raise Refused(OUTSIDE, paramiko.SFTP_NO_SUCH_FILE)
        names = full[len(root):].split('/')
        if any(n in ('', '.', '..') for n in names):
            raise Refused(OUTSIDE, paramiko.SFTP_NO_SUCH_FILE)
        return names

    def virtual(self, path):
        names = self.names(path)
        return posixpath.join(self.path, *names) if names else self.path

    def parent(self, names):
        """A descriptor of the folder that holds the last name (caller closes it)."""
        fd = os.dup(self.root_fd)
        try:
            for name in names[:-1]:
                try:
                    step = os.open(name, STEP_FLAGS, dir_fd=fd)
                except OSError as e:
                    if e.errno in (errno.ELOOP, errno.ENOTDIR):
                        kind = os.stat(name, dir_fd=fd, follow_symlinks=False).st_mode
                        raise Refused(LINK if stat.S_ISLNK(kind) else SPECIAL, paramiko.SFTP_NO_SUCH_FILE)
                    raise
                os.close(fd)
                fd = step
        except BaseException:
            os.close(fd)
            raise
        return fd

    def opened(self, names):
        """An O_PATH descriptor of the path and its status, checked to be a folder or a regular
        file with one name (caller closes it)."""
        if not names:
            fd = os.open('.', os.O_PATH | os.O_DIRECTORY | os.O_CLOEXEC, dir_fd=self.root_fd)
        else:
            parent = self.parent(names)
            try:
                fd = os.open(names[-1], os.O_PATH | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=parent)
            finally:
                os.close(parent)
        try:
            info = os.fstat(fd)
            check(info)
        except BaseException:
            os.close(fd)
            raise
        return fd, info


def check(info):
    mode = info.st_mode
    if stat.S_ISLNK(mode):
        raise Refused(LINK, paramiko.SFTP_NO_SUCH_FILE)
    if stat.S_ISDIR(mode):
        return
    if not stat.S_ISREG(mode):
        raise Refused(SPECIAL, paramiko.SFTP_NO_SUCH_FILE)
    if info.st_nlink != 1:
        raise Refused(MORE_NAMES, paramiko.SFTP_PERMISSION_DENIED)


def servable(info):
    try:
        check(info)
    except Refused:
        return False
    return True


class FencedHandle(paramiko.SFTPHandle):
    def __init__(self, fd, flags, fence, path):
        super().__init__(flags)
        mode = flags & (os.O_WRONLY | os.O_RDWR)
        text = {os.O_WRONLY: 'wb', os.O_RDWR: 'r+b'}.get(mode, 'rb')
        if flags & os.O_APPEND:
            text = 'ab' if mode == os.O_WRONLY else 'a+b'
        f = os.fdopen(fd, text, buffering=0)
        self.readfile = f
        self.writefile = f if mode else None
        self.filename = path
        self.fence = fence

    def stat(self):
        return paramiko.SFTPAttributes.from_stat(os.fstat(self.readfile.fileno()))

    def chattr(self, attr):
        if not self.fence.writable:
            self.fence.log('shared folder: refused to change "%s": %s' % (shown(self.filename), READ_ONLY))
            return paramiko.SFTP_PERMISSION_DENIED
        try:
            return change(self.readfile.fileno(), os.fstat(self.readfile.fileno()), attr)
        except Refused as r:
            self.fence.log('shared folder: refused to change "%s": %s' % (shown(self.filename), r.reason))
            return r.code
        except OSError as e:
            return paramiko.SFTPServer.convert_errno(e.errno)


def change(fd, info, attr):
    """Applies the permitted attributes (permissions without execute or set-id bits on files,
    size, times) to an open descriptor; owners are never changed."""
    target = _proc(fd)
    if attr._flags & attr.FLAG_UIDGID:
        raise Refused(NO_OWNER)
    if attr._flags & attr.FLAG_PERMISSIONS and attr.st_mode is not None:
        allowed = FOLDER_MODES if stat.S_ISDIR(info.st_mode) else FILE_MODES
        os.chmod(target, attr.st_mode & allowed)
    if attr._flags & attr.FLAG_SIZE and attr.st_size is not None:
        if not stat.S_ISREG(info.st_mode):
            raise Refused(SPECIAL)
        os.truncate(target, attr.st_size)
    if attr._flags & attr.FLAG_AMTIME and attr.st_atime is not None:
        os.utime(target, (attr.st_atime, attr.st_mtime))
    return paramiko.SFTP_OK


class FencedSftp(paramiko.SFTPServerInterface):
    """paramiko's SFTP server interface over a Fence."""

    def __init__(self, server, fence=None, **kwargs):
        super().__init__(server)
        self.fence = fence

    def _refuse(self, what, path, refused):
        self.fence.log('shared folder: refused to %s "%s": %s' % (what, shown(path), refused.reason))
        return refused.code

    def _writing(self, what, path):
        if not self.fence.writable:
            raise Refused(READ_ONLY)

    def _guarded(self, what, path, action):
        try:
            return action()
        except Refused as r:
            return self._refuse(what, path, r)
        except OSError as e:
            return paramiko.SFTPServer.convert_errno(e.errno)

    # -- reading --------------------------------------------------------------------------

    def canonicalize(self, path):
        try:
            return self.fence.virtual(path)
        except Refused as r:
            self._refuse('resolve', path, r)
            return self.fence.path

    def list_folder(self, path):
        def action():
            fd, info = self.fence.opened(self.fence.names(path))
            try:
                if not stat.S_ISDIR(info.st_mode):
                    return paramiko.SFTP_NO_SUCH_FILE
                folder = os.open('.', STEP_FLAGS, dir_fd=fd)
            finally:
                os.close(fd)
            try:
                entries = []
                for name in os.listdir(folder):
                    try:
                        entry = os.stat(name, dir_fd=folder, follow_symlinks=False)
                    except OSError:
                        continue
                    if servable(entry):
                        attr = paramiko.SFTPAttributes.from_stat(entry)
                        attr.filename = name
                        entries.append(attr)
                return entries
            finally:
                os.close(folder)
        return self._guarded('list', path, action)

    def stat(self, path):
        def action():
            fd, info = self.fence.opened(self.fence.names(path))
            os.close(fd)
            return paramiko.SFTPAttributes.from_stat(info)
        return self._guarded('look at', path, action)

    lstat = stat

    def readlink(self, path):
        return self._refuse('read the link', path, Refused(LINK, paramiko.SFTP_NO_SUCH_FILE))

    def open(self, path, flags, attr):
        what = 'write' if flags & WRITE_FLAGS else 'read'

        def action():
            names = self.fence.names(path)
            if flags & WRITE_FLAGS:
                self._writing(what, path)
            if not names:
                raise Refused(THE_FOLDER)
            kept = flags & KEPT_FLAGS
            fd = self._open_existing(names, kept) if not kept & os.O_EXCL else None
            if fd is None:
                if not kept & os.O_CREAT:
                    return paramiko.SFTP_NO_SUCH_FILE
                fd = self._create(names, kept, attr)
            elif kept & os.O_TRUNC:
                os.ftruncate(fd, 0)
            return FencedHandle(fd, kept, self.fence, path)
        return self._guarded(what, path, action)

    def _open_existing(self, names, flags):
        try:
            fd, info = self.fence.opened(names)
        except FileNotFoundError:
            return None
        try:
            if stat.S_ISDIR(info.st_mode):
                raise Refused(SPECIAL, paramiko.SFTP_FAILURE)
            access = flags & (os.O_WRONLY | os.O_RDWR | os.O_APPEND)
            # Reopened through the checked descriptor: the same file, whatever took its name since.
            return os.open(_proc(fd), access | os.O_CLOEXEC | os.O_NOCTTY)
        finally:
            os.close(fd)

    def _create(self, names, flags, attr):
        mode = getattr(attr, 'st_mode', None)
        mode = (mode if mode is not None else 0o644) & FILE_MODES
        parent = self.fence.parent(names)
        try:
            access = flags & (os.O_WRONLY | os.O_RDWR | os.O_APPEND)
            return os.open(names[-1], access | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC | os.O_NOCTTY,
                           mode, dir_fd=parent)
        finally:
            os.close(parent)

    # -- writing --------------------------------------------------------------------------

    def _in_parent(self, what, path, action, whole=False):
        """Runs action(parent descriptor, last name) for a path below the folder, when writing
        is allowed."""
        def run():
            names = self.fence.names(path)
            self._writing(what, path)
            if not names:
                raise Refused(THE_FOLDER)
            parent = self.fence.parent(names)
            try:
                return action(parent, names[-1])
            finally:
                os.close(parent)
        return self._guarded(what, path, run)

    def remove(self, path):
        def action(parent, name):
            info = os.stat(name, dir_fd=parent, follow_symlinks=False)
            if stat.S_ISDIR(info.st_mode):
                return paramiko.SFTP_FAILURE
            os.unlink(name, dir_fd=parent)
            return paramiko.SFTP_OK
        return self._in_parent('remove', path, action)

    def rename(self, oldpath, newpath):
        return self._rename(oldpath, newpath, replace=False)

    def posix_rename(self, oldpath, newpath):
        return self._rename(oldpath, newpath, replace=True)

    def _rename(self, oldpath, newpath, replace):
        def action(parent, name):
            try:
                new_names = self.fence.names(newpath)
            except Refused as r:
                return self._refuse('rename to', newpath, r)
            if not new_names:
                return self._refuse('rename to', newpath, Refused(THE_FOLDER))
            new_parent = self.fence.parent(new_names)
            try:
                if not replace:
                    try:
                        os.stat(new_names[-1], dir_fd=new_parent, follow_symlinks=False)
                        return paramiko.SFTP_FAILURE        # SFTP's plain rename never replaces
                    except FileNotFoundError:
                        pass
                os.rename(name, new_names[-1], src_dir_fd=parent, dst_dir_fd=new_parent)
            finally:
                os.close(new_parent)
            return paramiko.SFTP_OK
        return self._in_parent('rename', oldpath, action)

    def mkdir(self, path, attr):
        mode = getattr(attr, 'st_mode', None)
        mode = (mode if mode is not None else 0o755) & FOLDER_MODES

        def action(parent, name):
            os.mkdir(name, mode, dir_fd=parent)
            return paramiko.SFTP_OK
        return self._in_parent('make a folder', path, action)

    def rmdir(self, path):
        def action(parent, name):
            os.rmdir(name, dir_fd=parent)
            return paramiko.SFTP_OK
        return self._in_parent('remove the folder', path, action)

    def chattr(self, path, attr):
        def action(parent, name):
            fd = os.open(name, os.O_PATH | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=parent)
            try:
                info = os.fstat(fd)
                check(info)
                return change(fd, info, attr)
            finally:
                os.close(fd)
        return self._in_parent('change', path, action)

    def symlink(self, target_path, path):
        return self._refuse('make a link at', path, Refused(NO_LINKS))
