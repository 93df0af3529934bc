"""The SFTP server of a shared folder against real files: every way out of the folder (`..`,
absolute paths, symbolic and hard links, special files, a name swapped between check and use)
is refused and logged, a read-only share is never written, a writable one only inside; and the
same through paramiko's own SFTP client over the tunnel's SSH server."""

import os
import shutil
import socket
import stat
import tempfile
import threading
import unittest

import paramiko

from tessarosession import fencedsftp, runsetup, sharedfolder
from tessarosession.arguments import UsageError

SECRET = b'outside the share\n'
INSIDE = b'inside the share\n'
READ = os.O_RDONLY
WRITE = os.O_WRONLY
CREATE = os.O_WRONLY | os.O_CREAT | os.O_TRUNC


class Tree:
    """<root>/secret (0600), <root>/outside/ and <root>/share/ with a file, a folder, links to the
    outside, a hard link of the secret, a fifo and a socket."""

    def __init__(self):
        self.root = os.path.realpath(tempfile.mkdtemp())
        self.share = os.path.join(self.root, 'share')
        self.secret = os.path.join(self.root, 'secret')
        os.mkdir(self.share, 0o700)
        os.mkdir(os.path.join(self.root, 'outside'))
        self.write(self.secret, SECRET)
        os.chmod(self.secret, 0o600)
        self.write(os.path.join(self.root, 'outside', 'file'), SECRET)
        self.write(self.inside('file'), INSIDE)
        os.mkdir(self.inside('sub'))
        self.write(self.inside('sub', 'deep'), INSIDE)
        os.symlink(self.secret, self.inside('link'))
        os.symlink('../secret', self.inside('relative-link'))
        os.symlink(os.path.join(self.root, 'outside'), self.inside('dirlink'))
        os.link(self.secret, self.inside('hardlink'))
        os.mkfifo(self.inside('fifo'))
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.bind(self.inside('socket'))

    def inside(self, *names):
        return os.path.join(self.share, *names)

    @staticmethod
    def write(path, data):
        with open(path, 'wb') as f:
            f.write(data)

    @staticmethod
    def read(path):
        with open(path, 'rb') as f:
            return f.read()

    def snapshot(self):
        """Every name outside the share with its content and mode."""
        found = {}
        for folder, dirs, files in os.walk(self.root):
            if folder == self.share or folder.startswith(self.share + '/'):
                continue
            for name in dirs + files:
                path = os.path.join(folder, name)
                if path == self.share:
                    continue
                info = os.lstat(path)
                data = self.read(path) if stat.S_ISREG(info.st_mode) else None
                found[path] = (info.st_mode, info.st_size, data)
        return found

    def remove(self):
        self.sock.close()
        shutil.rmtree(self.root)


class FenceCase(unittest.TestCase):
    writable = False

    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.remove)
        self.lines = []
        self.fence = fencedsftp.Fence(self.tree.share, self.writable, self.lines.append)
        self.addCleanup(self.fence.close)
        self.sftp = fencedsftp.FencedSftp(None, fence=self.fence)
        self.before = self.tree.snapshot()

    def tearDown(self):
        self.assertEqual(self.tree.snapshot(), self.before, 'something outside the share changed')

    def at(self, *names):
        return self.tree.inside(*names)

    def refused(self, result):
        self.assertIsInstance(result, int, 'not refused: %r' % (result,))
        self.assertNotEqual(result, paramiko.SFTP_OK)

    def assert_logged(self, path, reason):
        self.assertTrue(any(fencedsftp.shown(path) in line and reason in line for line in self.lines),
                        'no line for %s (%s) in %s' % (path, reason, self.lines))


# (path relative to the share or absolute with {root}, the reason logged)
ESCAPES = [
    ('../secret', fencedsftp.OUTSIDE),
    ('{root}/secret', fencedsftp.OUTSIDE),
    ('{share}/../secret', fencedsftp.OUTSIDE),
    ('{share}/sub/../../secret', fencedsftp.OUTSIDE),
    ('{share}/../share/../secret', fencedsftp.OUTSIDE),
    ('/etc/passwd', fencedsftp.OUTSIDE),
    ('{share}-sibling/file', fencedsftp.OUTSIDE),
    ('//etc/passwd', fencedsftp.OUTSIDE),
    ('sub/../../outside/file', fencedsftp.OUTSIDE),
    ('{share}/link', fencedsftp.LINK),
    ('relative-link', fencedsftp.LINK),
    ('dirlink/file', fencedsftp.LINK),
    ('{share}/dirlink/file', fencedsftp.LINK),
    ('hardlink', fencedsftp.MORE_NAMES),
    ('fifo', fencedsftp.SPECIAL),
    ('socket', fencedsftp.SPECIAL),
]


def expand(tree, path):
    return path.format(root=tree.root, share=tree.share)


class ReadOnlyShare(FenceCase):
    def test_inside_is_served(self):
        handle = self.sftp.open(self.at('file'), READ, None)
        self.assertIsInstance(handle, fencedsftp.FencedHandle)
        self.assertEqual(handle.read(0, 100), INSIDE)
        handle.close()
        handle = self.sftp.open('sub/deep', READ, None)
        self.assertEqual(handle.read(0, 100), INSIDE)
        handle.close()
        self.assertEqual(self.sftp.stat(self.tree.share).st_mode & 0o777, 0o700)
        self.assertEqual(self.sftp.canonicalize('.'), self.tree.share)
        self.assertEqual(self.sftp.canonicalize('sub/..'), self.tree.share)
        self.assertEqual(self.lines, [])

    def test_listing_holds_only_folders_and_files_with_one_name(self):
        names = sorted(a.filename for a in self.sftp.list_folder(self.tree.share))
        self.assertEqual(names, ['file', 'sub'])
        self.assertEqual([a.filename for a in self.sftp.list_folder('sub')], ['deep'])

    def test_every_way_out_is_refused_and_logged(self):
        for path, reason in ESCAPES:
            path = expand(self.tree, path)
            with self.subTest(path=path):
                for what, call in (('read', lambda: self.sftp.open(path, READ, None)),
                                   ('look at', lambda: self.sftp.stat(path)),
                                   ('look at', lambda: self.sftp.lstat(path)),
                                   ('list', lambda: self.sftp.list_folder(path))):
                    del self.lines[:]
                    result = call()
                    self.refused(result)
                    self.assert_logged(path, reason)
                    self.assertIn(what, self.lines[0])

    def test_canonical_paths_never_leave_the_share(self):
        for path in ('..', '/', '/etc', '../../..', self.tree.root):
            with self.subTest(path=path):
                self.assertEqual(self.sftp.canonicalize(path), self.tree.share)
        self.assertEqual(self.sftp.canonicalize('sub'), self.at('sub'))

    def test_links_are_never_read(self):
        self.refused(self.sftp.readlink('link'))
        self.assert_logged('link', fencedsftp.LINK)

    def test_fifo_is_never_opened(self):
        # Opening a fifo for reading would wait for a writer: the call returns at once.
        self.refused(self.sftp.open('fifo', READ, None))

    def test_nothing_is_written(self):
        attr = paramiko.SFTPAttributes()
        attr.st_mode = 0o777
        attr._flags = attr.FLAG_PERMISSIONS
        calls = [
            ('file', lambda: self.sftp.open('file', WRITE, None)),
            ('file', lambda: self.sftp.open('file', os.O_RDWR, None)),
            ('file', lambda: self.sftp.open('file', os.O_WRONLY | os.O_APPEND, None)),
            ('new', lambda: self.sftp.open('new', CREATE, None)),
            ('file', lambda: self.sftp.remove('file')),
            ('file', lambda: self.sftp.rename('file', 'renamed')),
            ('file', lambda: self.sftp.posix_rename('file', 'renamed')),
            ('newdir', lambda: self.sftp.mkdir('newdir', attr)),
            ('sub', lambda: self.sftp.rmdir('sub')),
            ('file', lambda: self.sftp.chattr('file', attr)),
        ]
        for path, call in calls:
            with self.subTest(path=path):
                del self.lines[:]
                self.refused(call())
                self.assert_logged(path, fencedsftp.READ_ONLY)
        self.assertEqual(self.tree.read(self.at('file')), INSIDE)
        self.assertEqual(sorted(os.listdir(self.tree.share)),
                         ['dirlink', 'fifo', 'file', 'hardlink', 'link', 'relative-link', 'socket', 'sub'])
        self.assertEqual(os.stat(self.at('file')).st_mode & 0o777, 0o644 & ~_umask())

    def test_handle_of_a_read_only_file_cannot_change_it(self):
        handle = self.sftp.open('file', READ, None)
        attr = paramiko.SFTPAttributes()
        attr.st_size = 0
        attr._flags = attr.FLAG_SIZE
        self.refused(handle.chattr(attr))
        self.refused(handle.write(0, b'x'))
        handle.close()
        self.assertEqual(self.tree.read(self.at('file')), INSIDE)


class WritableShare(FenceCase):
    writable = True

    def test_files_and_folders_inside_are_made_changed_and_removed(self):
        handle = self.sftp.open('new', CREATE, None)
        self.assertEqual(handle.write(0, b'from the server'), paramiko.SFTP_OK)
        handle.close()
        self.assertEqual(self.tree.read(self.at('new')), b'from the server')
        attr = paramiko.SFTPAttributes()
        attr.st_mode = 0o4777
        attr._flags = attr.FLAG_PERMISSIONS
        self.assertEqual(self.sftp.mkdir('made', attr), paramiko.SFTP_OK)
        self.assertEqual(os.stat(self.at('made')).st_mode & 0o7777, 0o777 & ~_umask())
        self.assertEqual(self.sftp.chattr('new', attr), paramiko.SFTP_OK)
        self.assertEqual(os.stat(self.at('new')).st_mode & 0o7777, 0o666)
        self.assertEqual(self.sftp.rename('new', 'made/moved'), paramiko.SFTP_OK)
        self.assertEqual(self.sftp.remove('made/moved'), paramiko.SFTP_OK)
        self.assertEqual(self.sftp.rmdir('made'), paramiko.SFTP_OK)
        handle = self.sftp.open('file', os.O_WRONLY | os.O_TRUNC, None)
        handle.close()
        self.assertEqual(self.tree.read(self.at('file')), b'')
        self.assertEqual(self.lines, [])

    def test_nothing_outside_is_written(self):
        attr = paramiko.SFTPAttributes()
        attr.st_size = 0
        attr._flags = attr.FLAG_SIZE
        for path, reason in ESCAPES:
            path = expand(self.tree, path)
            with self.subTest(path=path):
                for call in (lambda: self.sftp.open(path, CREATE, None),
                             lambda: self.sftp.open(path, os.O_WRONLY | os.O_APPEND, None),
                             lambda: self.sftp.chattr(path, attr)):
                    del self.lines[:]
                    self.refused(call())
                    self.assert_logged(path, reason)
        for path in ('../made', self.tree.root + '/made', 'dirlink/made'):
            with self.subTest(path=path):
                self.refused(self.sftp.mkdir(path, paramiko.SFTPAttributes()))
                self.refused(self.sftp.open(path, CREATE | os.O_EXCL, None))
        self.assertEqual(self.tree.read(self.tree.secret), SECRET)

    def test_nothing_is_moved_out_or_in_and_the_folder_itself_stays(self):
        for old, new in (('file', '../moved'), ('file', self.tree.root + '/outside/moved'), ('file', 'dirlink/moved'),
                         ('../secret', 'stolen'), ('dirlink/file', 'stolen'), ('.', 'x'), ('file', '.')):
            with self.subTest(old=old, new=new):
                self.refused(self.sftp.rename(old, new))
                self.refused(self.sftp.posix_rename(old, new))
        self.refused(self.sftp.rmdir(self.tree.share))
        self.refused(self.sftp.remove('../secret'))
        self.assertTrue(os.path.exists(self.at('file')))
        self.assertFalse(os.path.exists(self.at('stolen')))

    def test_no_links_are_made(self):
        for target in (self.tree.secret, '../secret', 'file'):
            with self.subTest(target=target):
                del self.lines[:]
                self.refused(self.sftp.symlink(target, 'made-link'))
                self.assert_logged('made-link', fencedsftp.NO_LINKS)
        self.assertFalse(os.path.lexists(self.at('made-link')))

    def test_an_open_file_changes_only_as_allowed(self):
        handle = self.sftp.open('file', os.O_RDWR, None)
        attr = paramiko.SFTPAttributes()
        attr.st_uid, attr.st_gid = 0, 0
        attr._flags = attr.FLAG_UIDGID
        self.refused(handle.chattr(attr))
        self.assert_logged('file', fencedsftp.NO_OWNER)
        attr = paramiko.SFTPAttributes()
        attr.st_size, attr.st_mode = 3, 0o4755
        attr._flags = attr.FLAG_SIZE | attr.FLAG_PERMISSIONS
        self.assertEqual(handle.chattr(attr), paramiko.SFTP_OK)
        handle.close()
        self.assertEqual(self.tree.read(self.at('file')), INSIDE[:3])
        self.assertEqual(os.stat(self.at('file')).st_mode & 0o7777, 0o644)

    def test_a_hard_link_is_neither_truncated_nor_written(self):
        for flags in (CREATE, os.O_WRONLY | os.O_TRUNC, os.O_RDWR, os.O_WRONLY | os.O_APPEND):
            with self.subTest(flags=flags):
                self.refused(self.sftp.open('hardlink', flags, None))
        self.assertEqual(self.tree.read(self.tree.secret), SECRET)

    def test_owners_are_not_changed_and_modes_lose_execute_and_set_id_bits(self):
        attr = paramiko.SFTPAttributes()
        attr.st_uid, attr.st_gid = 0, 0
        attr._flags = attr.FLAG_UIDGID
        self.refused(self.sftp.chattr('file', attr))
        self.assert_logged('file', fencedsftp.NO_OWNER)
        attr = paramiko.SFTPAttributes()
        attr.st_mode = 0o6755
        handle = self.sftp.open('made', CREATE, attr)
        handle.close()
        self.assertEqual(os.stat(self.at('made')).st_mode & 0o7777, 0o644 & ~_umask())

    def test_a_name_swapped_for_a_link_after_the_check_still_opens_the_checked_file(self):
        original = self.fence.opened

        def opened_then_swapped(names):
            result = original(names)
            os.rename(self.at('file'), self.at('file.moved'))
            os.symlink(self.tree.secret, self.at('file'))
            return result

        self.fence.opened = opened_then_swapped
        handle = self.sftp.open('file', os.O_RDWR | os.O_TRUNC, None)
        handle.write(0, b'written')
        handle.close()
        self.assertEqual(self.tree.read(self.at('file.moved')), b'written')
        self.assertEqual(self.tree.read(self.tree.secret), SECRET)

    def test_a_folder_swapped_for_a_link_is_not_followed(self):
        os.rename(self.at('sub'), self.at('sub.moved'))
        os.symlink(os.path.join(self.tree.root, 'outside'), self.at('sub'))
        for call in (lambda: self.sftp.open('sub/file', READ, None),
                     lambda: self.sftp.open('sub/new', CREATE, None),
                     lambda: self.sftp.list_folder('sub'),
                     lambda: self.sftp.mkdir('sub/made', paramiko.SFTPAttributes())):
            self.refused(call())
        self.assert_logged('sub/file', fencedsftp.LINK)

    def test_the_share_moved_away_keeps_serving_only_itself(self):
        moved = os.path.join(self.tree.root, 'share.moved')
        os.rename(self.tree.share, moved)
        os.symlink(self.tree.root, self.tree.share)
        handle = self.sftp.open(self.at('secret'), READ, None)
        self.refused(handle)
        handle = self.sftp.open(self.at('file'), READ, None)
        self.assertEqual(handle.read(0, 100), INSIDE)
        handle.close()
        os.unlink(self.tree.share)
        os.rename(moved, self.tree.share)


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class FolderChoice(unittest.TestCase):
    """The folder a run may share: below the home, its own real path, this user's."""

    def setUp(self):
        self.home = os.path.realpath(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.home)
        os.mkdir(os.path.join(self.home, 'share'))
        os.symlink(os.path.join(self.home, 'share'), os.path.join(self.home, 'link'))

    def test_choices(self):
        good = os.path.join(self.home, 'share')
        self.assertEqual(runsetup.check_folder(good, self.home), good)
        for bad in (self.home, os.path.dirname(self.home), '/', 'share', os.path.join(self.home, 'link'),
                    os.path.join(self.home, 'missing'), os.path.join(self.home, 'share;rm'),
                    os.path.join(self.home, 'with blank'), self.home + '-other/share',
                    os.path.join(self.home, '.ssh'), os.path.join(self.home, '.hidden', 'share')):
            with self.subTest(bad=bad):
                with self.assertRaises(UsageError):
                    runsetup.check_folder(bad, self.home)

    def test_the_fence_wants_the_real_path(self):
        with self.assertRaises(OSError):
            fencedsftp.Fence(os.path.join(self.home, 'link'), False, print)


class OverTheTunnel(unittest.TestCase):
    """paramiko's SFTP client logs in to the tunnel's SSH server with the connection's key and
    sees the share as the server's sshfs would."""

    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.remove)
        self.lines = []
        self.fence = fencedsftp.Fence(self.tree.share, False, self.lines.append)
        self.addCleanup(self.fence.close)
        self.key = paramiko.RSAKey.generate(2048)
        self.host_key = paramiko.RSAKey.generate(2048)

    def connect(self, key):
        ours, theirs = socket.socketpair()
        server = threading.Thread(target=self.serve, args=(ours,), daemon=True)
        server.start()
        transport = paramiko.Transport(theirs)
        self.addCleanup(transport.close)
        transport.start_client()
        transport.auth_publickey(runsetup.pwd.getpwuid(os.getuid()).pw_name, key)
        return paramiko.SFTPClient.from_transport(transport)

    def serve(self, sock):
        try:
            sharedfolder.serve_channel(sock, self.key, self.host_key, self.fence)
        except Exception:       # the client went away
            pass

    def test_share_is_read_and_nothing_else(self):
        client = self.connect(self.key)
        with client.open(self.tree.inside('file')) as f:
            self.assertEqual(f.read(), INSIDE)
        self.assertEqual(sorted(client.listdir(self.tree.share)), ['file', 'sub'])
        self.assertEqual(client.normalize('..'), self.tree.share)
        for path in (self.tree.secret, self.tree.inside('link'), self.tree.inside('dirlink', 'file'), '../secret'):
            with self.subTest(path=path):
                with self.assertRaises(IOError):
                    client.open(path).read()
        with self.assertRaises(IOError):
            client.open(self.tree.inside('new'), 'w').write(b'x')
        with self.assertRaises(IOError):
            client.symlink(self.tree.secret, self.tree.inside('made'))
        self.assertTrue(any(self.tree.secret in line for line in self.lines))
        self.assertFalse(os.path.exists(self.tree.inside('new')))
        client.close()

    def test_another_key_is_refused(self):
        with self.assertRaises(paramiko.AuthenticationException):
            self.connect(paramiko.RSAKey.generate(2048))


if __name__ == '__main__':
    unittest.main()
