"""Every member of the X2Go library (and the event library) that the session program relies on
beyond their public calls is still there, with the signature it was written against: a new
library version that renamed or changed one fails here, naming it, instead of in a session."""

import importlib
import inspect
import unittest

from tessarosession import x2golibrary


def resolve(dotted):
    """(owner, name, value) of a dotted member: the longest importable module, then attributes."""
    parts = dotted.split('.')
    for cut in range(len(parts) - 1, 0, -1):
        try:
            owner = importlib.import_module('.'.join(parts[:cut]))
        except ImportError:
            continue
        for part in parts[cut:-1]:
            owner = getattr(owner, part)
        return owner, parts[-1]
    raise ImportError(dotted)


def set_in_class(cls, attribute):
    """True when `self.<attribute>` is assigned by the class or a library class it derives from
    (the X2Go library's or the ssh library's), or the class has it."""
    if attribute in dir(cls):
        return True
    for base in inspect.getmro(cls):
        if not base.__module__.startswith(('x2go', 'paramiko')):
            continue
        if ('self.%s =' % attribute) in inspect.getsource(base):
            return True
    return False


def problem(member, signature):
    """None when the installed library has `member` with `signature` (see RELIED_ON), else what
    is wrong, naming the member."""
    try:
        owner, name = resolve(member)
    except (ImportError, AttributeError):
        return 'the library has no %s any more' % member
    if signature is not None and signature.startswith('self.'):
        return None if set_in_class(owner, name) else 'the library no longer sets %s' % member
    if not hasattr(owner, name):
        return 'the library has no %s any more' % member
    if signature is None:
        return None
    value = inspect.getattr_static(owner, name)
    value = getattr(value, '__func__', value)
    found = str(inspect.signature(value))
    return None if found == signature else 'the signature of %s changed: %s, not %s' % (member, found, signature)


class LibraryShape(unittest.TestCase):
    def setUp(self):
        try:
            import x2go  # noqa: F401
        except ImportError:
            self.skipTest('python3-x2go is not installed')

    def test_every_member_relied_on(self):
        for member, signature, why in x2golibrary.RELIED_ON:
            with self.subTest(member):
                self.assertTrue(why, member)
                self.assertIsNone(problem(member, signature))

    def test_a_missing_or_changed_member_is_named(self):
        """The check itself: a member that is gone or changed fails with its name."""
        self.assertEqual(problem('x2go.utils.no_such_function', '(x)'),
                         'the library has no x2go.utils.no_such_function any more')
        self.assertEqual(problem('x2go.no_such_module.f', None), 'the library has no x2go.no_such_module.f any more')
        self.assertEqual(problem('x2go.backends.proxy.base.X2GoProxy.no_such_value', 'self.no_such_value'),
                         'the library no longer sets x2go.backends.proxy.base.X2GoProxy.no_such_value')
        self.assertEqual(problem('x2go.utils.find_session_window', '(name)'),
                         'the signature of x2go.utils.find_session_window changed: (session_name), not (name)')

    def test_no_password_in_server_commands(self):
        from x2go.backends.control import plain
        original = plain._rewrite_password
        try:
            x2golibrary.no_password_in_commands()
            x2golibrary.no_password_in_commands()
            self.assertEqual(plain._rewrite_password('rdesktop -u X2GO_USER -p X2GO_PASSWORD', user='student',
                                                     password='secret'),
                             'rdesktop -u student -p X2GO_PASSWORD')
        finally:
            plain._rewrite_password = original

    def test_the_control_session_uses_the_replaced_rewrite(self):
        """The library reaches the function through its module, so the replacement takes."""
        from x2go.backends.control import plain
        source = inspect.getsource(plain.X2GoControlSession._x2go_exec_command)
        self.assertIn('_rewrite_password(', source)



class SendsAtOnce(unittest.TestCase):
    def setUp(self):
        try:
            import x2go  # noqa: F401
        except ImportError:
            self.skipTest('python3-x2go is not installed')

    def test_the_transport_is_set_before_the_handshake(self):
        """The ssh library's connect sets the client's transport before it starts the handshake,
        so the socket sends at once from the login's first message on."""
        import paramiko
        source = inspect.getsource(paramiko.SSHClient.connect)
        self.assertIn('self._transport =', source)
        self.assertLess(source.index('self._transport ='), source.index('.start_client('))
        self.assertIsInstance(inspect.getattr_static(x2golibrary.quiet_control_session(), '_transport'), property)

    def test_only_a_tcp_socket_is_switched(self):
        import socket

        class Transport:
            def __init__(self, sock):
                self.sock = sock

        listener = socket.create_server(('127.0.0.1', 0))
        tcp = socket.create_connection(listener.getsockname())
        local, other = socket.socketpair()
        try:
            # transport, whether its socket then sends at once (None: not a TCP socket)
            for name, transport, at_once in (('tcp', Transport(tcp), 1), ('local socket', Transport(local), None),
                                             ('proxy command', Transport(object()), None), ('none', None, None)):
                with self.subTest(name):
                    client = x2golibrary.sends_at_once()()
                    client._transport = transport
                    self.assertIs(client._transport, transport)
                    if at_once is not None:
                        self.assertEqual(transport.sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY), at_once)
        finally:
            for s in (listener, tcp, local, other):
                s.close()


if __name__ == '__main__':
    unittest.main()
