"""How a session run fails: an exit code, the one line that says why, and the label a support
person can search for (phases.py)."""


class Failure(Exception):
    def __init__(self, code, text, label=None):
        super().__init__(text)
        self.code = code
        self.text = text
        self.label = label

    @property
    def line(self):
        return 'failed (%s): %s' % (self.label, self.text) if self.label else self.text


def describe(exc):
    """The first line of an exception's text, or its type when it has none."""
    text = str(exc).strip()
    return text.splitlines()[0] if text else type(exc).__name__


def is_exit(exc):
    """The library's errors derive from BaseException; these two must never be swallowed."""
    return isinstance(exc, (KeyboardInterrupt, SystemExit))
