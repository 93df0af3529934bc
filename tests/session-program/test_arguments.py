"""The command line the client gives, and what is refused."""

import unittest

from tessarosession.arguments import UsageError, parse, split_host_port

RUN = ['--hide', '--debug', '--add-to-known-hosts', '--ppid=4242', '--ssh-key=/s/session.key',
       '--session-conf=/s/session.conf', '--session=Lab desktop', '--fontsize=14', '--home=/h/x2go/home']


class Arguments(unittest.TestCase):
    def test_the_clients_session_run(self):
        args = parse(RUN)
        self.assertFalse(args.is_ssh_test)
        self.assertEqual(args.value('session'), 'Lab desktop')
        self.assertTrue(args.flag('add-to-known-hosts'))
        self.assertIsNone(args.value('share-folder'))
        self.assertFalse(args.flag('share-writable'))

    def test_a_folder_the_user_shares(self):
        args = parse(RUN + ['--share-folder=/home/u/lab-share'])
        self.assertEqual(args.value('share-folder'), '/home/u/lab-share')
        self.assertFalse(args.flag('share-writable'))
        self.assertTrue(parse(RUN + ['--share-folder=/home/u/lab-share', '--share-writable']).flag('share-writable'))

    def test_refused(self):
        table = [
            (RUN + ['extra'], 'unexpected argument'),
            (RUN + ['--session=x'], 'given twice'),
            (RUN + ['--hide=1'], 'unknown argument'),
            ([a for a in RUN if not a.startswith('--home')], '--home=<value> is missing'),
            ([a if not a.startswith('--ppid') else '--ppid=1' for a in RUN], '--ppid must name a process'),
            ([a if not a.startswith('--fontsize') else '--fontsize=0' for a in RUN], '--fontsize must be'),
            (['--test-ssh-connection=h:22', '--hide'], 'takes no other argument'),
            (RUN + ['--share-writable'], '--share-writable needs --share-folder'),
            (RUN + ['--share-folder=/a', '--share-folder=/b'], 'given twice'),
            (RUN + ['--share-folder=/a', '--share-writable=yes'], 'unknown argument'),
        ]
        for argv, words in table:
            with self.subTest(words):
                with self.assertRaisesRegex(UsageError, words):
                    parse(argv)

    def test_ssh_test_targets(self):
        table = [('h:22', ('h', 22)), ('[::1]:2222', ('::1', 2222)), ('fe80::1:22', ('fe80::1', 22))]
        for text, expected in table:
            with self.subTest(text):
                self.assertEqual(split_host_port(text), expected)
        for text in ('h', 'h:0', 'h:65536', ':22', '[::1]22', 'h:x'):
            with self.subTest(text):
                self.assertRaises(UsageError, split_host_port, text)


if __name__ == '__main__':
    unittest.main()
