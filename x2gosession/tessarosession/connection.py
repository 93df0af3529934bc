"""Connecting: the session's key first; when the server refuses it (or it needs a passphrase),
one password line asked for on standard error and read from standard input. The password that
worked stays in memory for getting the session back after a lost link."""

import errno
import os
import socket

import paramiko
from gevent.socket import wait_read
from x2go import x2go_exceptions as xe

from . import exitcodes, linkwatch
from .failure import Failure, describe
from .phases import AUTHENTICATION_REFUSED, CONNECTION_TIMED_OUT, HOST_KEY_CHANGED, HOST_UNREACHABLE

CONNECT_TIMEOUT = 20          # seconds for the TCP connection
PASSWORD_LINE_LIMIT = 4096


def connect(session, status, target, setup):
    """Connects and logs in; returns the password or passphrase that was needed (None when the
    key was enough)."""
    result = attempt(session, target, setup)
    if result == 'connected':
        return None
    status.line('the key was not accepted by %s' % target if result == 'password'
                else 'the key file needs a passphrase')
    what = 'password' if result == 'password' else 'key passphrase'
    status.password_prompt('%s for %s required' % (what, target))
    password = read_password_line()
    if password is None:
        raise Failure(exitcodes.AUTHENTICATION, 'authentication failed: no %s was given' % what,
                      AUTHENTICATION_REFUSED)
    result = attempt(session, target, setup, password)
    if result != 'connected':
        raise Failure(exitcodes.AUTHENTICATION, 'authentication failed: %s refused the %s' % (target, what),
                      AUTHENTICATION_REFUSED)
    return password


def attempt(session, target, setup, password=None, connect_timeout=CONNECT_TIMEOUT):
    """'connected', 'password' (key refused) or 'passphrase'; raises Failure for the rest."""
    try:
        ok = session.connect(password=password, add_to_known_hosts=setup.add_to_known_hosts,
                             look_for_keys=False, allow_agent=False)
    except paramiko.PasswordRequiredException:
        return 'passphrase'
    except (paramiko.AuthenticationException, xe.X2GoSSHProxyAuthenticationException,
            xe.X2GoSSHProxyPasswordRequiredException):
        return 'password'
    except paramiko.BadHostKeyException:
        raise Failure(exitcodes.CONNECTION, 'the host key of %s has changed; remove its line from %s'
                      % (target, setup.known_hosts), HOST_KEY_CHANGED)
    except (xe.X2GoHostKeyException, xe.X2GoSSHProxyHostKeyException) as e:
        raise Failure(exitcodes.CONNECTION, 'the host key of %s is not known and was not accepted (%s)'
                      % (target, describe(e)))
    except paramiko.ssh_exception.NoValidConnectionsError as e:
        # Every address refused the connection or could not be reached.
        raise Failure(exitcodes.CONNECTION, 'cannot connect to %s: %s' % (target, _reasons(e)), HOST_UNREACHABLE)
    except OSError as e:
        raise unreachable(e, target, connect_timeout)
    except paramiko.SSHException as e:
        # A server that accepts but says nothing ends in the ssh library's banner time-out.
        label = CONNECTION_TIMED_OUT if 'banner' in str(e).lower() else None
        raise Failure(exitcodes.CONNECTION, 'ssh to %s failed: %s' % (target, describe(e)), label)
    except xe.X2GoRemoteHomeException as e:
        raise Failure(exitcodes.SESSION, 'the home directory of %s on the server is missing: %s'
                      % (target, describe(e)))
    except (xe.X2GoSessionException, xe.X2GoControlSessionException, xe.X2GoSSHProxyException) as e:
        raise Failure(exitcodes.CONNECTION, 'cannot connect to %s: %s' % (target, describe(e)))
    if not ok:
        return 'password'
    linkwatch.tune_transport(session.get_control_session().get_transport())
    return 'connected'


def unreachable(error, target, connect_timeout):
    """The failure for a TCP connection that did not get through."""
    if isinstance(error, (socket.timeout, TimeoutError)):
        return Failure(exitcodes.CONNECTION, 'no answer from %s within %d s' % (target, connect_timeout),
                       CONNECTION_TIMED_OUT)
    label = CONNECTION_TIMED_OUT if error.errno == errno.ETIMEDOUT else HOST_UNREACHABLE
    return Failure(exitcodes.CONNECTION, 'cannot connect to %s: %s' % (target, error.strerror or describe(error)),
                   label)


def _reasons(error):
    reasons = sorted({os.strerror(e.errno) if e.errno else describe(e) for e in error.errors.values()})
    return '; '.join(reasons) or describe(error)


def read_password_line(fd=0):
    """One line from standard input, without blocking the other green threads; None at its end."""
    os.set_blocking(fd, False)
    data = b''
    try:
        while b'\n' not in data and len(data) < PASSWORD_LINE_LIMIT:
            try:
                chunk = os.read(fd, PASSWORD_LINE_LIMIT - len(data))
            except BlockingIOError:
                wait_read(fd)
                continue
            if not chunk:
                break
            data += chunk
    finally:
        os.set_blocking(fd, True)
    if not data:
        return None
    line = data.split(b'\n', 1)[0].rstrip(b'\r')
    return line.decode('utf-8', 'surrogateescape')
