"""The link toward the server, from the kernel's routing socket: its answers read as they come
from the kernel, and a real link taken away and given back (two network namespaces joined by
one link, as the link-loss tests use them; needs root)."""

import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import unittest

from tessarosession import routelink

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
NETWORK = os.path.join(SOURCE, 'x2gosession', 'testing', 'split-network.sh')
PACKAGE = os.path.join(SOURCE, 'x2gosession')


def message(kind, payload, sequence=1):
    return struct.pack('=LHHLL', 16 + len(payload), kind, 0, sequence, 0) + payload


def attribute(kind, value):
    data = struct.pack('=HH', 4 + len(value), kind) + value
    return data + b'\0' * (-len(data) % 4)


def route_answer(*attrs):
    return message(routelink.RTM_NEWROUTE, struct.pack('=BBBBBBBBI', socket.AF_INET, 32, 0, 0, 254, 2, 0, 1, 0)
                   + b''.join(attrs))


def error_answer(code):
    return message(routelink.NLMSG_ERROR, struct.pack('=i', -code) + b'\0' * 16)


def link_answer(index, flags):
    return message(routelink.RTM_NEWLINK, struct.pack('=BxHiII', 0, 1, index, flags, 0) + attribute(3, b'eth0\0'))


class KernelAnswers(unittest.TestCase):
    def test_route_answers(self):
        dst = attribute(routelink.RTA_DST, socket.inet_aton('10.0.0.2'))
        # answer, interface index (None: none named), or the error raised
        for name, answer, expected in (
                ('interface after other attributes', route_answer(dst, attribute(routelink.RTA_OIF, struct.pack('=I', 7))), 7),
                ('no interface named', route_answer(dst), None),
                ('no route', error_answer(101), OSError),
                ('acknowledgement only', error_answer(0), None),
                ('cut short', route_answer(dst, attribute(routelink.RTA_OIF, struct.pack('=I', 7)))[:-6], None),
                ('length beyond the data', struct.pack('=LHHLL', 400, routelink.RTM_NEWROUTE, 0, 1, 0), None),
                ('nothing', b'', None)):
            with self.subTest(name):
                if expected is OSError:
                    with self.assertRaises(OSError) as caught:
                        routelink.route_interface(answer)
                    self.assertEqual(caught.exception.errno, 101)
                else:
                    self.assertEqual(routelink.route_interface(answer), expected)

    def test_link_answers(self):
        for name, answer, expected in (
                ('with carrier', link_answer(3, 0x11043), 0x11043),
                ('without carrier', link_answer(3, 0x1003), 0x1003),
                ('another kind of message', route_answer(), None)):
            with self.subTest(name):
                self.assertEqual(routelink.link_flags(answer), expected)
        with self.assertRaises(OSError):
            routelink.link_flags(error_answer(19))

    def test_questions_name_what_they_ask_for(self):
        question = routelink.route_question(socket.AF_INET6, '2001:db8::1', 9)
        length, kind, flags, sequence, _ = struct.unpack_from('=LHHLL', question)
        self.assertEqual((length, kind, flags, sequence), (len(question), routelink.RTM_GETROUTE, 1, 9))
        attrs = routelink.attributes(question, 16 + 12)
        self.assertEqual(attrs[routelink.RTA_DST], socket.inet_pton(socket.AF_INET6, '2001:db8::1'))
        self.assertEqual(question[16 + 1], 128)
        link = routelink.link_question(5, 10)
        self.assertEqual(struct.unpack_from('=BxHiII', link, 16)[2], 5)


# Runs in a network namespace of its own; prints one JSON object of what it saw.
SCENARIO = r'''
import json, subprocess, sys
sys.path.insert(0, sys.argv[1])
import gevent, gevent.subprocess
from tessarosession import reachability, routelink
network, state = sys.argv[2], sys.argv[3]
facts = dict(l.split('=', 1) for l in subprocess.run([network, 'up', state], check=True,
             capture_output=True, text=True).stdout.split())
host = facts['SERVER_ADDRESS']
server = subprocess.Popen([network, 'run', state, sys.executable, '-I', '-c',
    'import socket,sys\ns=socket.socket()\ns.bind((sys.argv[1],2222))\ns.listen(64)\nprint(1,flush=True)\n'
    'while True:\n c,_=s.accept(); c.close()', host], stdout=subprocess.PIPE)
server.stdout.readline()
seen = {}
watch = routelink.open_watch(host, 2222)
tries = []
create = reachability.green_socket.create_connection
def counted(*args, **kwargs):
    tries.append(1)
    return create(*args, **kwargs)
reachability.green_socket.create_connection = counted
try:
    seen['up: carrier lost'] = watch.carrier_lost()
    reachability.wait_reachable(host, 2222, 10, watch=watch)
    seen['up: reached'] = True
    subprocess.run([network, 'cut', state], check=True)
    seen['cut: carrier lost'] = watch.carrier_lost()
    del tries[:]
    try:
        reachability.wait_reachable(host, 2222, 0.5, watch=watch)
    except OSError as e:
        seen['cut: error'] = e.errno
    seen['cut: connections tried'] = len(tries)
    def restore():
        gevent.sleep(0.2)
        gevent.subprocess.run([network, 'restore', state], check=True)
    restoring = gevent.spawn(restore)
    reachability.wait_reachable(host, 2222, 60, interval=60, watch=watch)
    seen['restored: reached'] = True
    restoring.join()
    seen['restored: carrier lost'] = watch.carrier_lost()
    nowhere = routelink.open_watch('192.0.2.1', 22)
    seen['no route: carrier lost'] = nowhere.carrier_lost()
    nowhere.close()
    named = routelink.open_watch('localhost', 22)
    named.changed.wait(10)
    seen['name: addresses'] = [a for _, a in named.addresses]
    named.close()
finally:
    watch.close()
    server.kill()
    subprocess.run([network, 'down', state])
print(json.dumps(seen))
'''


@unittest.skipUnless(os.geteuid() == 0 and shutil.which('unshare') and shutil.which('ip'),
                     'needs root, unshare and ip: the link lives in network namespaces of its own')
class RealLink(unittest.TestCase):
    def test_a_link_without_carrier_is_not_tried_and_its_return_is_seen_at_once(self):
        state = os.path.join('/tmp', 'tessaro-routelink-%d' % os.getpid())
        result = subprocess.run(['unshare', '-n', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh',
                                 sys.executable, '-I', '-c', SCENARIO, PACKAGE, NETWORK, state],
                                capture_output=True, text=True, timeout=90)
        self.assertEqual(result.returncode, 0, result.stderr)
        seen = json.loads(result.stdout.strip().splitlines()[-1])
        self.assertFalse(seen['up: carrier lost'])
        self.assertTrue(seen['up: reached'])
        self.assertTrue(seen['cut: carrier lost'])
        # Nothing tried while the link had no carrier: the kernel's neighbour resolution is
        # then not left pending when it comes back.
        self.assertEqual(seen['cut: connections tried'], 0)
        self.assertEqual(seen['cut: error'], 100)   # ENETDOWN
        # The return is seen by the kernel's word (the probe interval here is a minute).
        self.assertTrue(seen['restored: reached'])
        self.assertFalse(seen['restored: carrier lost'])
        # No route at all: tried as before (it fails at once).
        self.assertFalse(seen['no route: carrier lost'])
        self.assertIn('127.0.0.1', seen['name: addresses'])


if __name__ == '__main__':
    unittest.main()
