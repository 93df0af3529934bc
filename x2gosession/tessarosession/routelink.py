"""Whether the network interface toward the server has a carrier, and word of every change of
links, addresses and routes, from the kernel's routing socket (no polling).

While the interface a server is reached through has no carrier (its cable pulled, its radio
link lost), no connection can get through, and each one tried anyway leaves the kernel
resolving the next hop's hardware address: it asks again only once a second, so a link that
comes back is then used up to a second late. Knowing that the carrier is gone, nothing is
tried until the kernel says that something changed; the first try after that is answered at
once. Where the routing socket is not available, `open_watch` returns None and the caller
tries as before.
"""

import errno
import socket
import struct

import gevent
import gevent.event
from gevent import socket as green_socket
from gevent.socket import wait_read

NLMSG_ERROR = 2
RTM_NEWLINK, RTM_GETLINK = 16, 18
RTM_NEWROUTE, RTM_GETROUTE = 24, 26
NLM_F_REQUEST = 1
RTA_DST, RTA_OIF = 1, 4
IFF_LOWER_UP = 0x10000
# Links, IPv4 and IPv6 addresses and routes.
GROUPS = 0x1 | 0x10 | 0x40 | 0x100 | 0x400
_HEADER = struct.Struct('=LHHLL')
_ATTRIBUTE = struct.Struct('=HH')
_ROUTE = struct.Struct('=BBBBBBBBI')
_LINK = struct.Struct('=BxHiII')
ANSWER_LIMIT = 1.0            # seconds the kernel may take to answer one question


def messages(data):
    """(type, payload) of each routing message in `data`."""
    offset = 0
    while offset + _HEADER.size <= len(data):
        length, kind, _, _, _ = _HEADER.unpack_from(data, offset)
        if length < _HEADER.size or offset + length > len(data):
            return
        yield kind, data[offset + _HEADER.size:offset + length]
        offset += (length + 3) & ~3


def attributes(data, offset):
    """{type: value} of the attributes from `offset` on."""
    found = {}
    while offset + _ATTRIBUTE.size <= len(data):
        length, kind = _ATTRIBUTE.unpack_from(data, offset)
        if length < _ATTRIBUTE.size or offset + length > len(data):
            break
        found[kind & 0x3fff] = data[offset + _ATTRIBUTE.size:offset + length]
        offset += (length + 3) & ~3
    return found


def route_question(family, address, sequence):
    packed = socket.inet_pton(family, address)
    attribute = _ATTRIBUTE.pack(_ATTRIBUTE.size + len(packed), RTA_DST) + packed
    body = _ROUTE.pack(family, len(packed) * 8, 0, 0, 0, 0, 0, 0, 0) + attribute
    return _HEADER.pack(_HEADER.size + len(body), RTM_GETROUTE, NLM_F_REQUEST, sequence, 0) + body


def link_question(index, sequence):
    body = _LINK.pack(socket.AF_UNSPEC, 0, index, 0, 0)
    return _HEADER.pack(_HEADER.size + len(body), RTM_GETLINK, NLM_F_REQUEST, sequence, 0) + body


def raise_error(payload):
    """Raises the error of a kernel's error answer; an answer of 0 is an acknowledgement."""
    if len(payload) >= 4:
        code = -struct.unpack_from('=i', payload)[0]
        if code:
            raise OSError(code, errno.errorcode.get(code, 'error'))


def route_interface(answer):
    """The interface index of the route in the kernel's answer; None when it names none.
    Raises OSError for an error answer (no route: ENETUNREACH)."""
    for kind, payload in messages(answer):
        if kind == NLMSG_ERROR:
            raise_error(payload)
        elif kind == RTM_NEWROUTE and len(payload) >= _ROUTE.size:
            oif = attributes(payload, _ROUTE.size).get(RTA_OIF)
            if oif is not None and len(oif) >= 4:
                return struct.unpack_from('=I', oif)[0]
    return None


def link_flags(answer):
    """The interface flags in the kernel's answer about one link, or None."""
    for kind, payload in messages(answer):
        if kind == NLMSG_ERROR:
            raise_error(payload)
        elif kind == RTM_NEWLINK and len(payload) >= _LINK.size:
            return _LINK.unpack_from(payload)[3]
    return None


class RouteCarrier:
    """Watches the links toward a set of addresses while it is open. `carrier_lost()` says
    whether every one of them goes out through an interface without a carrier; `changed` is
    set whenever the kernel reports a change of a link, an address or a route."""

    def __init__(self, addresses):
        self.addresses = list(addresses)      # [(family, address text)]
        self.changed = gevent.event.Event()
        self._sequence = 0
        self._events = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW | socket.SOCK_NONBLOCK
                                     | socket.SOCK_CLOEXEC, socket.NETLINK_ROUTE)
        try:
            self._events.bind((0, GROUPS))
            self._questions = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW | socket.SOCK_NONBLOCK
                                            | socket.SOCK_CLOEXEC, socket.NETLINK_ROUTE)
        except OSError:
            self._events.close()
            raise
        self._listener = gevent.spawn(self._listen)
        self._lookup = None

    def _listen(self):
        while True:
            wait_read(self._events.fileno())
            try:
                while self._events.recv(65536):
                    self.changed.set()
            except BlockingIOError:
                continue
            except OSError as e:
                if e.errno == errno.ENOBUFS:     # events were lost: something changed
                    self.changed.set()
                    continue
                return

    def _ask(self, question):
        self._sequence += 1
        self._questions.send(question(self._sequence))
        with gevent.Timeout(ANSWER_LIMIT, OSError(errno.ETIMEDOUT, 'no answer from the routing socket')):
            while True:
                wait_read(self._questions.fileno())
                try:
                    answer = self._questions.recv(65536)
                except BlockingIOError:
                    continue
                if len(answer) >= _HEADER.size and _HEADER.unpack_from(answer)[3] == self._sequence:
                    return answer

    def carrier_lost(self):
        """True when every address's route leaves through an interface without a carrier;
        False when any of them may get through, or when the kernel cannot tell."""
        if not self.addresses:
            return False
        try:
            for family, address in self.addresses:
                index = route_interface(self._ask(lambda s: route_question(family, address, s)))
                if index is None:
                    return False
                flags = link_flags(self._ask(lambda s: link_question(index, s)))
                if flags is None or flags & IFF_LOWER_UP:
                    return False
        except OSError:
            return False        # no route (tried at once, it fails at once) or no answer
        return True

    def close(self):
        self._listener.kill(block=False)
        if self._lookup is not None:
            self._lookup.kill(block=False)
        self._events.close()
        self._questions.close()


def open_watch(host, port):
    """A RouteCarrier for the addresses `host` stands for, or None where the kernel's routing
    socket is not available. A name is looked up in the background: until it is known, the
    watch says nothing is lost."""
    if not hasattr(socket, 'AF_NETLINK'):
        return None
    try:
        found = socket.getaddrinfo(host, port, 0, socket.SOCK_STREAM, 0, socket.AI_NUMERICHOST)
    except (OSError, UnicodeError):
        found = None
    try:
        watch = RouteCarrier(_addresses(found) if found else [])
    except OSError:
        return None
    if not found:
        watch._lookup = gevent.spawn(_look_up, watch, host, port)
    return watch


def _look_up(watch, host, port):
    try:
        found = green_socket.getaddrinfo(host, port, 0, socket.SOCK_STREAM)
    except (OSError, UnicodeError):
        return
    watch.addresses = _addresses(found)
    watch.changed.set()


def _addresses(found):
    seen = []
    for family, _, _, _, sockaddr in found:
        if family in (socket.AF_INET, socket.AF_INET6) and (family, sockaddr[0]) not in seen:
            seen.append((family, sockaddr[0]))
    return seen
