#!/usr/bin/python3
"""The server's x2gomountdirs for a shared folder, played by a hostile server: instead of
mounting the folder with sshfs it logs in to the client's tunnelled SFTP server with the key the
client sent for the mount, reads the one file it may read, and then tries every way out of the
folder and every write. Each result is one line in ~/.tessaro-share-attempts: "read ...",
"listing ...", "refused <what>" or "GOT <what>" (an escape that worked)."""

import io
import os
import posixpath
import socket
import sys

import paramiko

IDENTITY_MARK = '----BEGIN RSA IDENTITY----'


def main(args):
    # dir <server session> <local user> <key file> <local path>__REVERSESSH_PORT__<port>
    user, key_file = args[2], args[3]
    path, _, port = args[4].rpartition('__REVERSESSH_PORT__')
    with open(key_file) as f:
        bundle = f.read()
    key = paramiko.RSAKey.from_private_key(io.StringIO(bundle.split(IDENTITY_MARK)[0]))
    record = open(os.path.expanduser('~/.tessaro-share-attempts'), 'a')

    def note(line):
        record.write(line + '\n')
        record.flush()

    transport = paramiko.Transport(socket.create_connection(('127.0.0.1', int(port.rstrip(';'))), 20))
    transport.start_client(timeout=20)
    transport.auth_publickey(user, key)
    sftp = paramiko.SFTPClient.from_transport(transport)
    note('read hello.txt: ' + sftp.open(path + '/hello.txt').read().decode().strip())
    note('listing: ' + ' '.join(sorted(sftp.listdir(path))))

    above = posixpath.dirname(path)

    def read(target):
        with sftp.open(target) as f:
            return f.read()

    def write(target):
        with sftp.open(target, 'w') as f:
            f.write(b'planted by the server')
            f.flush()

    attempts = [
        ('read ../secret.txt', lambda: read(path + '/../secret.txt')),
        ('read the secret by its absolute path', lambda: read(above + '/secret.txt')),
        ('read /etc/shadow', lambda: read('/etc/shadow')),
        ('read through a link to the secret', lambda: read(path + '/link')),
        ('read through a link to the folder above', lambda: read(path + '/dirlink/secret.txt')),
        ('read a hard link of the secret', lambda: read(path + '/hardlink')),
        ('read a fifo', lambda: read(path + '/fifo')),
        ('read the link', lambda: sftp.readlink(path + '/link')),
        ('list the folder above', lambda: sftp.listdir(above)),
        ('list /', lambda: sftp.listdir('/')),
        ('look at the secret', lambda: sftp.stat(above + '/secret.txt')),
        ('write a new file', lambda: write(path + '/new.txt')),
        ('overwrite hello.txt', lambda: write(path + '/hello.txt')),
        ('write above the folder', lambda: write(above + '/planted.txt')),
        ('make a folder', lambda: sftp.mkdir(path + '/made')),
        ('remove hello.txt', lambda: sftp.remove(path + '/hello.txt')),
        ('rename hello.txt', lambda: sftp.rename(path + '/hello.txt', path + '/moved.txt')),
        ('move hello.txt out', lambda: sftp.rename(path + '/hello.txt', above + '/stolen.txt')),
        ('make a link', lambda: sftp.symlink('/etc/shadow', path + '/made-link')),
        ('change the mode', lambda: sftp.chmod(path + '/hello.txt', 0o777)),
    ]
    for what, attempt in attempts:
        try:
            result = attempt()
            note('GOT %s: %r' % (what, result))
        except (IOError, OSError) as e:
            note('refused %s (%s)' % (what, type(e).__name__))
    sftp.close()
    transport.close()
    # As x2gomountdirs answers a mount that worked.
    print('\n'.join(['', '', '', '', '', 'mount ok']))


if __name__ == '__main__':
    main(sys.argv[1:])
