"""Which keys of the portal's session group this program honours, and why every other one is
refused. The policy is the table sessionkeys.json next to this module, which the client's
session file writer reads as well: honoured keys only shape the session on the server (or this
program's window title); refused keys would offer something of this computer to the server, or
are not used here."""

import json
import os

POLICY_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'sessionkeys.json')


def _load(path):
    with open(path, 'rb') as f:
        table = json.loads(f.read().decode('utf-8'))
    refused = {}
    for reason, keys in table['refused'].items():
        for key in keys:
            refused[key] = reason
    return (tuple(table['honoured']), tuple(table['programKeys']), refused, table['otherKeys'],
            dict(table['off']), tuple(table['offWords']), tuple(table['ownKeyFile']))


# Keys honoured as the X2Go library's profile reader reads them, and the program's own (never
# given to the library); refused keys with the reason their line gives; the value that turns
# each local resource off.
HONOURED, PROGRAM_KEYS, REFUSED, NOT_USED, OFF_VALUES, OFF_WORDS, OWN_KEY_FILE = _load(POLICY_FILE)


def sort(raw, key_file):
    """(honoured {key: value}, [status line per refused key]) for a session group's keys."""
    honoured, lines = {}, []
    for key, value in raw.items():
        if key in HONOURED:
            honoured[key] = value
        elif not asks_for_nothing(key, value, key_file):
            lines.append(refused_line(key))
    return honoured, lines


def refused_line(key):
    return 'session key %s ignored: %s' % (key, REFUSED.get(key, NOT_USED))


def asks_for_nothing(key, value, key_file):
    """True when a refused key's value already asks for what is forced: a local resource's
    off value (or another word for off), or the client's own key file."""
    text = value if isinstance(value, str) else ','.join(value)
    if key in OFF_VALUES:
        return text.strip().lower().strip(';').strip() in OFF_WORDS
    if key in OWN_KEY_FILE:
        return not text.strip() or os.path.abspath(text.strip()) == key_file
    return False
