"""The session file as the client writes it: every value and section name read back as the
settings library (QSettings) wrote it."""

import json
import os
import subprocess
import tempfile
import unittest

from tessarosession import inifile

WRITER = os.environ.get('TESSARO_INI_FIXTURE_WRITER')

# (section, key, value) rows; each is written by QSettings and must read back unchanged.
ROWS = [
    ('lab', 'name', 'Büro'),
    ('lab', 'user', 'müller.jörg'),
    ('lab', 'command', 'xterm -title "a, b; c=d" -e \'echo \\\\share\\\\x41\''),
    ('lab', 'quoted', '"x"'),
    ('lab', 'backslash', 'C:\\Users\\x2go\\'),
    ('lab', 'edge blanks', '  two blanks  '),
    ('lab', 'control', 'tab\there\nnew line\x01\x7f'),
    ('lab', 'hex after escape', '\x01a\x01F9'),
    ('lab', 'wide', '日本語 😀 Ω'),
    ('lab', 'percent', '100% %SESSION_KEY% %U0041'),
    ('lab', 'at', '@not binary'),
    ('lab', 'empty', ''),
    ('Büro 1', 'name', 'Büro'),
    ('日本', 'host', 'x2go.example.org'),
    ('a b;c=d"e', 'sshport', '22'),
]
LIST_ROWS = [
    ('lab', 'host', ['a.example.org', 'b, quoted', ' blank ']),
]


def qsettings_file(rows, codec=None):
    """The bytes QSettings writes for `rows`, and {"group/key": value} as QSettings reads them back."""
    with tempfile.TemporaryDirectory() as directory:
        table = os.path.join(directory, 'table.json')
        out = os.path.join(directory, 'out.ini')
        with open(table, 'w', encoding='utf-8') as f:
            json.dump([{'group': g, 'key': k, 'value': v} for g, k, v in rows], f)
        codec_arg = [codec] if codec else []
        subprocess.run([WRITER, table, out] + codec_arg, check=True)
        read_back = subprocess.run([WRITER, '--read', out] + codec_arg, check=True, stdout=subprocess.PIPE)
        with open(out, 'rb') as f:
            return f.read(), json.loads(read_back.stdout)


@unittest.skipUnless(WRITER, 'needs the QSettings fixture writer (run through ctest)')
class AsQSettingsWritesIt(unittest.TestCase):
    def check_rows(self, codec):
        """Read as QSettings reads it back; `exact` when that is what was written, too."""
        data, read_back = qsettings_file(ROWS + LIST_ROWS, codec)
        sections = inifile.parse(data)
        for group, key, value in ROWS + LIST_ROWS:
            with self.subTest(group=group, key=key, codec=codec):
                self.assertIn(group, sections)
                self.assertEqual(sections[group].get(key), read_back[group + '/' + key])
        return sections

    def test_plain_ascii_form(self):
        """The form the client writes: plain ASCII, everything else escaped."""
        data, _ = qsettings_file(ROWS + LIST_ROWS)
        self.assertTrue(all(b < 0x80 for b in data))
        sections = self.check_rows(None)
        for group, key, value in ROWS + LIST_ROWS:
            with self.subTest(group=group, key=key):
                self.assertEqual(sections[group].get(key), value)

    def test_utf8_form(self):
        self.check_rows('UTF-8')


class PortalText(unittest.TestCase):
    """Files the client leaves as the portal sent them (no group with a layout key)."""

    TABLE = [
        ('raw UTF-8', '[Büro]\nname=Büro\n', 'Büro', 'name', 'Büro'),
        ('UTF-8 section through the settings library', '[B%C3%BCro]\nname=x\n', 'Büro', 'name', 'x'),
        ('Latin-1 section escape', '[B%FCro]\nname=x\n', 'Büro', 'name', 'x'),
        ('comment after a value', '[s]\nhost=h ; the lab\n', 's', 'host', 'h'),
        ('comment line', '[s]\n;host=x\nhost=h\n', 's', 'host', 'h'),
        ('CRLF line ends', '[s]\r\nhost=h\r\nuser=u\r\n', 's', 'user', 'u'),
        ('equals in the value', '[s]\ncommand=a=b\n', 's', 'command', 'a=b'),
        ('quotes hold a line end', '[s]\ncommand="a\nb"\n', 's', 'command', 'a\nb'),
        ('doubled at sign', '[s]\nname=@@x\n', 's', 'name', '@x'),
        ('later key wins', '[s]\nhost=a\nhost=b\n', 's', 'host', 'b'),
        ('text after a NUL byte is not read', '[s]\nhost=a\0\nhost=b\n', 's', 'host', 'a'),
        ('unquoted commas make a list', '[s]\nhost=a, b ,c\n', 's', 'host', ['a', 'b', 'c']),
        ('octal escape', '[s]\nname=\\101\n', 's', 'name', 'A'),
        ('surrogate pair', '[s]\nname=\\xd83d\\xde00\n', 's', 'name', '😀'),
    ]

    def test_table(self):
        for what, text, group, key, value in self.TABLE:
            with self.subTest(what):
                self.assertEqual(inifile.parse(text.encode('utf-8'))[group][key], value)

    def test_binary_forms_are_refused_by_name(self):
        for value in ('@ByteArray(abc)', '@Variant(\\0\\0\\0\\x7f)', '@Size(1 2)', 'a, @Variant(x)'):
            with self.subTest(value):
                with self.assertRaises(inifile.IniError) as caught:
                    inifile.parse(('[s]\ncommand=%s\n' % value).encode())
                self.assertIn('session key command', str(caught.exception))
                self.assertIn('binary form', str(caught.exception))


if __name__ == '__main__':
    unittest.main()
