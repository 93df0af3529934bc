"""The table of hostile session configurations that the client's session file writer runs as
well (tests/support/sessionkeycases.json): what this program honours of each, and the line of
every refused key that asked for something."""

import json
import os
import tempfile
import unittest

from tessarosession import sessionconfig, sessionkeys

KEY = '/home/u/.harbent/x2go/sessions/20260101/session.key'
CASES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'support', 'sessionkeycases.json')


def load_cases():
    with open(CASES, 'rb') as f:
        return json.loads(f.read().decode('utf-8'))['cases']


def read(text, session):
    """The configuration as the client hands it over: the key placeholders filled."""
    text = text.replace('%SESSION_KEY%', KEY).replace('%SSH_PROXY_KEYFILE%', KEY)
    with tempfile.NamedTemporaryFile('wb', suffix='.conf', delete=False) as f:
        f.write(text.encode('utf-8'))
    try:
        return sessionconfig.read(f.name, session, KEY)
    finally:
        os.unlink(f.name)


class HostileConfigurations(unittest.TestCase):
    def test_each_case(self):
        for case in load_cases():
            with self.subTest(case['name']):
                text = '\n'.join(case['config'])
                session = case.get('session', 'lab')
                if case.get('noSession'):
                    with self.assertRaises(sessionconfig.ConfigError):
                        read(text, session)
                    continue
                config = read(text, session)
                self.assertEqual(config.group, case.get('group', session))
                self.assertEqual(config.honoured, case['honoured'])
                self.assertEqual(sorted(config.refused_lines), sorted(case['refused']))

    def test_the_client_written_file_says_nothing(self):
        """What the client writes for a session (every local resource at its off value, the
        session's own key file) is honoured as it is and gives no line."""
        lines = ['[lab]', 'host=h', 'user=u', 'command=XFCE']
        lines += ['%s=%s' % (key, value) for key, value in sessionkeys.OFF_VALUES.items()]
        lines += ['%s=%s' % (key, KEY) for key in sessionkeys.OWN_KEY_FILE]
        config = read('\n'.join(lines) + '\n', 'lab')
        self.assertEqual(config.refused_lines, [])
        self.assertEqual(config.honoured, {'host': 'h', 'user': 'u', 'command': 'XFCE'})


class PolicyTable(unittest.TestCase):
    def test_every_key_has_one_place(self):
        for key in sessionkeys.HONOURED:
            with self.subTest(key):
                self.assertNotIn(key, sessionkeys.REFUSED)
        for key in sessionkeys.PROGRAM_KEYS:
            self.assertIn(key, sessionkeys.HONOURED)

    def test_off_values_belong_to_refused_keys(self):
        for key, value in sessionkeys.OFF_VALUES.items():
            with self.subTest(key):
                self.assertIn(key, sessionkeys.REFUSED)
                self.assertTrue(sessionkeys.asks_for_nothing(key, value, KEY))
        for key in sessionkeys.OWN_KEY_FILE:
            self.assertIn(key, sessionkeys.REFUSED)

    def test_the_local_resources_have_off_values(self):
        for key in ('sound', 'print', 'usemimebox', 'forwardsshagent', 'useexports', 'fstunnel', 'export'):
            with self.subTest(key):
                self.assertIn(key, sessionkeys.OFF_VALUES)
        self.assertEqual(sessionkeys.OFF_VALUES['export'], '')

    def test_honoured_keys_are_in_the_librarys_profile(self):
        from x2go.defaults import X2GO_SESSIONPROFILE_DEFAULTS
        for key in sessionkeys.HONOURED:
            if key not in sessionkeys.PROGRAM_KEYS:
                with self.subTest(key):
                    self.assertIn(key, X2GO_SESSIONPROFILE_DEFAULTS)


if __name__ == '__main__':
    unittest.main()
