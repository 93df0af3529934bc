"""The session's key is read once a run: in a thread of its own for an RSA key without a
passphrase, by the ssh library for the rest, and kept for the next login."""

import os
import subprocess
import tempfile
import unittest

import paramiko

from tessarosession import keyload


def make_key(directory, kind, passphrase=''):
    """A new key file of `kind` in `directory` (one of each kind and passphrase)."""
    path = os.path.join(directory, 'key-%s-%s' % (kind, 'pass' if passphrase else 'plain'))
    args = ['ssh-keygen', '-q', '-t', kind, '-N', passphrase, '-f', path]
    if kind == 'rsa':
        args[4:4] = ['-b', '2048', '-m', 'PEM']
    subprocess.run(args, check=True)
    return path


class KeyOncePerRun(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        keyload.forget()
        self.reads = []

    def tearDown(self):
        keyload.forget()

    def read(self, path, klass, password):
        self.reads.append((klass.__name__, password))
        return klass.from_private_key_file(path, password)

    def test_keys_read_once(self):
        # kind, passphrase, reads by the ssh library for the first login
        for kind, passphrase, library_reads in (('rsa', '', 0), ('ed25519', '', 1), ('rsa', 'secret', 1)):
            with self.subTest(kind=kind, passphrase=bool(passphrase)):
                keyload.forget()
                self.reads = []
                path = make_key(self.dir, kind, passphrase)
                klass = paramiko.RSAKey if kind == 'rsa' else paramiko.Ed25519Key
                keyload.start_reading(path)
                first = keyload.key_from_file(path, klass, passphrase or None, self.read)
                self.assertEqual(len(self.reads), library_reads)
                again = keyload.key_from_file(path, klass, passphrase or None, self.read)
                self.assertIs(again, first)
                self.assertEqual(len(self.reads), library_reads)
                self.assertEqual(first.get_fingerprint(),
                                 klass.from_private_key_file(path, passphrase or None).get_fingerprint())

    def test_a_file_of_another_class_still_fails(self):
        path = make_key(self.dir, 'ed25519')
        keyload.start_reading(path)
        with self.assertRaises(paramiko.SSHException):
            keyload.key_from_file(path, paramiko.RSAKey, None, self.read)

    def test_a_changed_file_is_read_again(self):
        path = make_key(self.dir, 'rsa')
        keyload.start_reading(path)
        first = keyload.key_from_file(path, paramiko.RSAKey, None, self.read)
        os.unlink(path)
        make_key(self.dir, 'rsa')
        second = keyload.key_from_file(path, paramiko.RSAKey, None, self.read)
        self.assertNotEqual(first.get_fingerprint(), second.get_fingerprint())

    def test_a_missing_file_is_the_ssh_library_s_error(self):
        path = os.path.join(self.dir, 'missing')
        keyload.start_reading(path)
        with self.assertRaises(OSError):
            keyload.key_from_file(path, paramiko.RSAKey, None, self.read)


if __name__ == '__main__':
    unittest.main()
