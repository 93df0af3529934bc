"""The session's key, read once a run.

Reading an RSA private key checks it, primes included, which takes a tenth of a second or
more: as long as a login over the network. So an RSA key file without a passphrase is read in
a thread of its own while the program loads the X2Go library and connects, and every login of
the run (a reconnect after a lost link, too) takes the key that was read, instead of reading
and checking the file again. Any other key, and one that needs a passphrase, is read by the
ssh library at the login as before, and kept as well for the next one.

The thread is started before the event library replaces the thread primitives, so it is a
real thread and its lock a real lock; it uses the cryptography library only (the ssh library
must be imported after that replacement), imported before the thread starts, and imports
nothing itself. Waiting for it blocks this program's only thread
until the key is read, which is the next thing a login needs anyway.
"""

import _thread
import os

KEY_FILE_LIMIT = 1 << 20

_loaded = {}                  # (file identity, ssh library key class name) -> key
_checked = {}                 # file identity -> RSA key of the cryptography library


def _identity(path):
    info = os.stat(path)
    return (os.path.realpath(path), info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns)


class KeyReader:
    """Reads one key file in a real thread. What it imports is imported here, before the
    thread starts: an import in the thread could wait for a module the main thread imports
    while the event library replaces its locks."""

    def __init__(self, path):
        import cryptography.hazmat.backends.openssl.backend  # noqa: F401  (loaded by the reading)
        from cryptography.hazmat.primitives import serialization
        from cryptography.hazmat.primitives.asymmetric import rsa
        self._serialization = serialization
        self._rsa = rsa
        self.path = path
        self._done = _thread.allocate_lock()
        self._done.acquire()
        _thread.start_new_thread(self._read, ())

    def _read(self):
        try:
            if os.path.exists(self.path + '-cert.pub'):
                return      # a key with a certificate: the ssh library reads both
            identity = _identity(self.path)
            with open(self.path, 'rb') as f:
                data = f.read(KEY_FILE_LIMIT)
            serialization, rsa = self._serialization, self._rsa
            if b'-----BEGIN OPENSSH PRIVATE KEY-----' in data:
                key = serialization.load_ssh_private_key(data, password=None)
            elif b'-----BEGIN RSA PRIVATE KEY-----' in data and b'ENCRYPTED' not in data:
                key = serialization.load_pem_private_key(data, password=None)
            else:
                return
            if isinstance(key, rsa.RSAPrivateKey):
                _checked[identity] = key
        except Exception:   # noqa: BLE001  (no file, another form, a passphrase: the login reads it)
            pass
        finally:
            self._done.release()

    def wait(self):
        with self._done:
            pass


_reader = None


def start_reading(path):
    """Begins reading the key file `path` (once a run)."""
    global _reader
    if _reader is None and path:
        _reader = KeyReader(path)


def key_from_file(path, klass, password, read):
    """The key of `path` as the ssh library's `klass`: read before in this run when the file
    is unchanged; else `read(path, klass, password)` (which raises for a file that is not of
    that class), kept for the next time."""
    if _reader is not None and _reader.path == path:
        _reader.wait()
    try:
        identity = _identity(path)
    except OSError:
        return read(path, klass, password)
    key = _loaded.get((identity, klass.__name__))
    if key is not None:
        return key
    checked = _checked.get(identity)
    if checked is not None and klass.__name__ == 'RSAKey':
        key = klass(key=checked)
    else:
        key = read(path, klass, password)
    _loaded[(identity, klass.__name__)] = key
    return key


def forget():
    """Only for tests: no key is known any more."""
    global _reader
    if _reader is not None:
        _reader.wait()
    _reader = None
    _loaded.clear()
    _checked.clear()
