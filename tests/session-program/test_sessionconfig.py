"""The allow-list: each refused key gives its one line, the session still starts, and the
library's session parameters offer nothing of this computer whatever the file asks for."""

import os
import tempfile
import unittest

from tessarosession import sessionconfig, sessionkeys

KEY = '/home/u/.harbent/x2go/sessions/20260101/session.key'
BASE = '[lab]\nhost=x2go.example.org\nuser=student\ncommand=XFCE\nkey=%s\n' % KEY

# (extra lines, the one line expected, or None for no line)
REFUSED_TABLE = [
    ('export="/tmp:1;"', 'session key export ignored: sharing local folders is off'),
    ('useexports=true', 'session key useexports ignored: sharing local folders is off'),
    ('print=true', 'session key print ignored: printing is off'),
    ('usemimebox=true', 'session key usemimebox ignored: the MIME box is off'),
    ('mimeboxaction=OPEN', 'session key mimeboxaction ignored: the MIME box is off'),
    ('sound=true', 'session key sound ignored: sound is off'),
    ('soundsystem=pulse', 'session key soundsystem ignored: sound is off'),
    ('forwardsshagent=true', 'session key forwardsshagent ignored: ssh agent forwarding is off'),
    ('sshproxykeyfile=/home/u/.ssh/id_rsa',
     'session key sshproxykeyfile ignored: the jump host logs in with the key the client gave'),
    ('autologin=true', 'session key autologin ignored: the session logs in with the key the client gave'),
    ('directrdp=true', 'session key directrdp ignored: direct RDP would run a local RDP client'),
    ('published=true', 'session key published ignored: published applications are not supported'),
    ('telnethost=lab', 'session key telnethost ignored: not a session key this program honours'),
    ('B%FCro=1', 'session key Büro ignored: not a session key this program honours'),
    # Asking for what is forced anyway says nothing.
    ('print=false', None),
    ('sound=0', None),
    ('export=', None),
    ('sshproxykeyfile=' + KEY, None),
]


def write(text):
    f = tempfile.NamedTemporaryFile('wb', suffix='.conf', delete=False)
    f.write(text.encode('utf-8'))
    f.close()
    return f.name


def read(text, session='lab'):
    path = write(text)
    try:
        return sessionconfig.read(path, session, KEY)
    finally:
        os.unlink(path)


class AllowList(unittest.TestCase):
    def test_each_refused_key_gives_its_line(self):
        for extra, line in REFUSED_TABLE:
            with self.subTest(extra):
                config = read(BASE + extra + '\n')
                self.assertEqual(config.refused_lines, [line] if line else [])

    def test_one_line_per_key(self):
        config = read(BASE + 'print=true\nsound=true\nexport=/a:1;/b:1\nfoo=1\n')
        self.assertEqual(len(config.refused_lines), 4)

    def test_honoured_keys_are_the_remote_sessions_own(self):
        for key in sessionkeys.HONOURED:
            with self.subTest(key):
                self.assertNotIn(key, sessionkeys.REFUSED)
                # Nothing honoured names a local file, program or device.
                self.assertNotIn(key, ('key', 'sshproxykeyfile', 'export', 'print', 'sound', 'usemimebox'))


class ForcedOff(unittest.TestCase):
    HOSTILE = BASE + ('export="/:1;/home:1"\nuseexports=true\nrestoreexports=true\nprint=true\n'
                      'usemimebox=true\nmimeboxextensions=pdf\nsound=true\nsoundsystem=pulse\n'
                      'forwardsshagent=true\nautologin=true\nsshproxyautologin=true\nkrblogin=true\n'
                      'usesshproxy=true\nsshproxyhost=jump.example.org\nsshproxyuser=j\n'
                      'sshproxykeyfile=/root/.ssh/id_rsa\nkdrive=true\ndirectrdp=true\nuseiconv=true\n'
                      'published=true\n')

    def test_params_offer_nothing_local(self):
        params = sessionconfig.session_params(read(self.HOSTILE), KEY)
        expected = {
            'printing': False, 'allow_mimebox': False, 'mimebox_extensions': [],
            'allow_share_local_folders': False, 'share_local_folders': [], 'restore_shared_local_folders': False,
            'forward_sshagent': False, 'snd_system': 'none', 'kdrive': False, 'published_applications': False,
            'look_for_keys': False, 'allow_agent': False, 'sshproxy_look_for_keys': False,
            'sshproxy_allow_agent': False, 'key_filename': KEY, 'sshproxy_key_filename': KEY,
        }
        for name, value in expected.items():
            with self.subTest(name):
                self.assertEqual(params[name], value)
        self.assertTrue(params['use_sshproxy'])
        self.assertEqual(params['sshproxy_host'], 'jump.example.org')

    def test_every_file_or_path_in_params_is_the_clients_key(self):
        params = sessionconfig.session_params(read(self.HOSTILE), KEY)
        for name, value in params.items():
            if isinstance(value, str) and value.startswith('/'):
                with self.subTest(name):
                    self.assertEqual(value, KEY)

    def test_library_defaults_are_not_taken(self):
        """The library shares folders by default (useexports) and takes the local user name."""
        params = sessionconfig.session_params(read(BASE), KEY)
        self.assertFalse(params['allow_share_local_folders'])
        self.assertEqual(params['username'], 'student')
        self.assertEqual(params['session_type'], 'desktop')


class HonouredValues(unittest.TestCase):
    def params(self, extra):
        return sessionconfig.session_params(read(BASE + extra), KEY)

    def test_table(self):
        table = [
            ('sshport=2222\n', 'port', 2222),
            ('rootless=true\n', 'session_type', 'application'),
            ('fullscreen=true\n', 'geometry', 'fullscreen'),
            ('width=1280\nheight=800\n', 'geometry', '1280x800'),
            ('maxdim=true\n', 'geometry', 'maximize'),
            ('speed=4\n', 'link', 'lan'),
            ('pack=16m-jpeg\nquality=7\n', 'pack', '16m-jpeg-7'),
            ('layout=de\ntype=pc105/de\nvariant=nodeadkeys\n', 'kbvariant', 'nodeadkeys'),
            ('usekbd=false\n', 'kblayout', 'null'),
            ('setdpi=true\ndpi=120\n', 'dpi', 120),
            ('clipboard=server\n', 'clipboard', 'server'),
            ('setsessiontitle=true\nsessiontitle=Lab\n', 'session_title', 'Lab'),
            # The window is always titled: the portal's title, else the session's name.
            ('sessiontitle=Lab\n', 'session_title', 'Lab'),
            ('setsessiontitle=false\nsessiontitle=Lab\n', 'set_session_title', True),
            ('name=Lab desktop\n', 'session_title', 'Lab desktop'),
            ('name=Lab desktop\nsessiontitle=  \n', 'session_title', 'Lab desktop'),
            ('', 'session_title', 'lab'),
            ('name=B\\xfcro\n', 'profile_name', 'Büro'),
            ('command=RDP\nrdpserver=win7\n', 'rdp_server', 'win7'),
            ('usesshproxy=true\nsshproxyhost=j\nsshproxysameuser=true\n', 'sshproxy_user', 'student'),
        ]
        for extra, name, value in table:
            with self.subTest(extra):
                self.assertEqual(self.params(extra)[name], value)

    def test_dpi_without_setdpi_has_no_effect_as_in_the_library(self):
        self.assertNotIn('dpi', self.params('dpi=120\n'))

    def test_session_found_by_its_name_key(self):
        config = read(BASE.replace('[lab]', '[B%C3%BCro-7]') + 'name=B\\xfcro\n', session='Büro')
        self.assertEqual(config.group, 'Büro-7')


class ClearWords(unittest.TestCase):
    TABLE = [
        ('sshport=22x\n', 'session key sshport=22x is not a number'),
        ('sshport=70000\n', 'session key sshport=70000 is not a port number'),
        ('rootless=maybe\n', 'session key rootless=maybe is not true or false'),
        ('speed=9\n', 'session key speed=9 is not between 0 and 4'),
        ('clipboard=all\n', 'session key clipboard=all is not one of both, server, client, none'),
        ('sshproxytype=HTTP\n', 'session key sshproxytype=HTTP names a jump host that is not ssh'),
        ('command=a, b\n', 'session key command=a, b holds a list; quote values that hold commas'),
        ('command=@ByteArray(xterm)\n', 'session key command is in a binary form'),
        ('user=\n', 'the session has no user'),
    ]

    def test_table(self):
        for extra, words in self.TABLE:
            with self.subTest(extra):
                with self.assertRaises(sessionconfig.ConfigError) as caught:
                    read(BASE + extra)
                self.assertIn(words, str(caught.exception))

    def test_unknown_session(self):
        with self.assertRaisesRegex(sessionconfig.ConfigError, 'no session "other"'):
            read(BASE, session='other')

    def test_jump_host_without_a_host(self):
        with self.assertRaisesRegex(sessionconfig.ConfigError, 'names no sshproxyhost'):
            sessionconfig.session_params(read(BASE + 'usesshproxy=true\nsshproxyuser=j\n'), KEY)


if __name__ == '__main__':
    unittest.main()
