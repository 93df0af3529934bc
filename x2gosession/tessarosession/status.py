"""Status lines on standard error.

The client reads standard error line by line: a line containing "x2go-INFO-11>" asks for
the password, one containing "x2go-INFO-3>" says that the session is up, and every other line
is framed by its first and last character. Everything else that would reach standard error
(the X2Go library's own messages, Python warnings, helper programs) is caught on a pipe and
passed on framed, with anything that looks like a marker defused.
"""

import os

PASSWORD_MARKER = 'x2go-INFO-11>'
SESSION_UP_MARKER = 'x2go-INFO-3>'


def defuse(text):
    """Text that can never be taken for a marker line, on one line."""
    text = ' '.join(str(text).split())
    return text.replace('x2go-INFO-', 'x2go-info-').replace('x2go-ERR-', 'x2go-err-')


class Status:
    """Writes whole framed lines to the file descriptor that was standard error at start."""

    def __init__(self, fd):
        self.fd = fd

    def _write(self, line):
        data = (line + '\n').encode('utf-8', 'replace')
        while data:
            try:
                written = os.write(self.fd, data)
            except BlockingIOError:
                continue
            except OSError:
                return          # the reader is gone; nothing left to tell
            data = data[written:]

    def line(self, text):
        self._write('[' + defuse(text) + ']')

    def password_prompt(self, text):
        self._write('[' + PASSWORD_MARKER + ' ' + defuse(text) + ']')

    def session_up(self, text):
        self._write('[' + SESSION_UP_MARKER + ' ' + defuse(text) + ']')


class CapturedOutput:
    """Standard output and standard error of this process (and of the helpers it starts) go
    into a pipe; its lines are passed on as framed status lines with a prefix."""

    def __init__(self, status, prefix='x2go library: '):
        self.status = status
        self.prefix = prefix
        self.pending = b''
        self.read_fd, write_fd = os.pipe()
        os.set_blocking(self.read_fd, False)
        os.dup2(write_fd, 1)
        os.dup2(write_fd, 2)
        os.close(write_fd)

    def _emit(self, raw):
        text = raw.decode('utf-8', 'replace').strip()
        if text:
            self.status.line(self.prefix + text)

    def drain(self):
        """Pass on what is waiting in the pipe now; returns False at its end."""
        while True:
            try:
                chunk = os.read(self.read_fd, 65536)
            except BlockingIOError:
                return True
            if not chunk:
                if self.pending:
                    self._emit(self.pending)
                    self.pending = b''
                return False
            self.pending += chunk
            *lines, self.pending = self.pending.split(b'\n')
            for raw in lines:
                self._emit(raw)

    def run_forever(self):
        """Green thread body: pass lines on as they come (gevent must be imported)."""
        from gevent.socket import wait_read
        while self.drain():
            wait_read(self.read_fd)
