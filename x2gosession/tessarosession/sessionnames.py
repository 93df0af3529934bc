"""The names the X2Go server gives its sessions, checked before any of them reaches a path or a
command."""

import re

# <user>-<display>-<start time>_st<type><command>_dp<depth>[_<xdmcp server>], in the characters
# the X2Go server leaves in a name.
SESSION_NAME = re.compile(r'[A-Za-z0-9._@-]+-[0-9]+-[0-9]+_st[A-Za-z0-9._@-]*_dp[0-9]+(_[A-Za-z0-9._@-]+)?\Z')
SESSION_NAME_LIMIT = 200


class UnsafeSessionName(Exception):
    """Derives from neither ValueError nor the library's errors, so no library code retries or
    swallows it."""

    def __init__(self, name):
        super().__init__('the server named a session "%s", which is not an X2Go session name' % name)
        self.name = name


def is_session_name(name):
    return isinstance(name, str) and len(name) <= SESSION_NAME_LIMIT and bool(SESSION_NAME.match(name))


def check_session_name(name):
    if not is_session_name(name):
        raise UnsafeSessionName(name)
    return name
