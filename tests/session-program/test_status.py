"""Status lines on standard error: framed, one line each, and never taken for a marker."""

import os
import unittest

from tessarosession.status import CapturedOutput, Status


def lines_of(write):
    read_fd, write_fd = os.pipe()
    write(Status(write_fd))
    os.close(write_fd)
    with os.fdopen(read_fd, 'rb') as f:
        return f.read().decode('utf-8').splitlines()


class Framing(unittest.TestCase):
    def test_table(self):
        table = [
            (lambda s: s.line('connected'), ['[connected]']),
            (lambda s: s.line('two\nlines\r\tand  blanks'), ['[two lines and blanks]']),
            (lambda s: s.line('x2go-INFO-11> fake prompt'), ['[x2go-info-11> fake prompt]']),
            (lambda s: s.line('fake x2go-INFO-3> up'), ['[fake x2go-info-3> up]']),
            (lambda s: s.line('Büro'), ['[Büro]']),
            (lambda s: s.password_prompt('password for u@h required'), ['[x2go-INFO-11> password for u@h required]']),
            (lambda s: s.session_up('session x is up'), ['[x2go-INFO-3> session x is up]']),
        ]
        for write, expected in table:
            with self.subTest(expected):
                self.assertEqual(lines_of(write), expected)

    def test_captured_output_is_framed_and_defused(self):
        saved = os.dup(1), os.dup(2)
        read_fd, write_fd = os.pipe()
        try:
            captured = CapturedOutput(Status(write_fd), prefix='lib: ')
            os.write(2, b'warning one\nx2go-INFO-3> not up\npartial')
            os.write(1, b' line\n')
        finally:
            os.dup2(saved[0], 1)
            os.dup2(saved[1], 2)
        captured.drain()
        os.close(write_fd)
        with os.fdopen(read_fd, 'rb') as f:
            lines = f.read().decode().splitlines()
        self.assertEqual(lines, ['[lib: warning one]', '[lib: x2go-info-3> not up]', '[lib: partial line]'])


if __name__ == '__main__':
    unittest.main()
