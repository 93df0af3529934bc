"""Which keys of the portal's session group this program honours, and why every other one is
refused. Honoured keys only shape the session on the server (or this program's window title);
refused keys would offer something of this computer to the server, or are not used here."""

import os

# Keys of this program, not of the library: seconds a run keeps trying to get its session back
# after the link to the server died (a key can only shorten the program's own window).
PROGRAM_KEYS = ('reconnectwindow',)

# Keys honoured as the X2Go library's profile reader reads them, and the program's own.
HONOURED = (
    'host', 'sshport', 'user', 'command', 'rootless', 'fullscreen', 'width', 'height', 'maxdim',
    'dpi', 'setdpi', 'speed', 'pack', 'quality', 'usekbd', 'type', 'layout', 'variant',
    'setsessiontitle', 'sessiontitle', 'clipboard', 'name', 'rdpserver',
    'usesshproxy', 'sshproxyhost', 'sshproxyport', 'sshproxyuser', 'sshproxysameuser',
    'sshproxysamepass', 'sshproxytype',
) + PROGRAM_KEYS

FOLDERS_OFF = 'sharing local folders is off'
PRINTING_OFF = 'printing is off'
MIMEBOX_OFF = 'the MIME box is off'
SOUND_OFF = 'sound is off'
AGENT_OFF = 'ssh agent forwarding is off'
OWN_KEY = 'the session logs in with the key the client gave'
PROXY_OWN_KEY = 'the jump host logs in with the key the client gave'

# Refused keys with the reason their line gives.
REFUSED = {
    'export': FOLDERS_OFF, 'useexports': FOLDERS_OFF, 'restoreexports': FOLDERS_OFF, 'fstunnel': FOLDERS_OFF,
    'useiconv': FOLDERS_OFF, 'iconvfrom': FOLDERS_OFF, 'iconvto': FOLDERS_OFF,
    'print': PRINTING_OFF,
    'usemimebox': MIMEBOX_OFF, 'mimeboxextensions': MIMEBOX_OFF, 'mimeboxaction': MIMEBOX_OFF,
    'sound': SOUND_OFF, 'soundsystem': SOUND_OFF, 'startsoundsystem': SOUND_OFF, 'soundtunnel': SOUND_OFF,
    'defsndport': SOUND_OFF, 'sndport': SOUND_OFF,
    'forwardsshagent': AGENT_OFF,
    'key': OWN_KEY, 'autologin': OWN_KEY, 'krblogin': OWN_KEY,
    'sshproxykeyfile': PROXY_OWN_KEY, 'sshproxyautologin': PROXY_OWN_KEY,
    'rdpoptions': 'the RDP proxy runs with its standard options',
    'directrdp': 'direct RDP would run a local RDP client', 'directrdpsettings': 'direct RDP is off',
    'rdpclient': 'direct RDP is off', 'rdpport': 'direct RDP is off',
    'kdrive': 'the KDrive graphics client is not supported',
    'xinerama': 'the session gets one screen', 'multidisp': 'the session gets one screen',
    'display': 'the session gets one screen',
    'published': 'published applications are not supported',
    'applications': 'published applications are not supported',
    'xdmcpserver': 'XDMCP sessions are not supported',
    'uniquehostkeyaliases': 'host keys are kept per host and port',
    'autostart': 'the client starts every session', 'autoconnect': 'the client starts every session',
    'icon': 'this program shows no session list',
}
NOT_USED = 'not a session key this program honours'

# Refused keys that say nothing when their value asks for what is forced anyway.
OFF_WORDS = ('false', '0', 'no', 'off', '')
QUIET_WHEN_OFF = ('export', 'useexports', 'restoreexports', 'useiconv', 'print', 'usemimebox', 'sound',
                  'forwardsshagent', 'autologin', 'krblogin', 'sshproxyautologin', 'directrdp', 'kdrive',
                  'xinerama', 'multidisp', 'published', 'autostart', 'autoconnect', 'uniquehostkeyaliases')
QUIET_WHEN_OWN_KEY = ('key', 'sshproxykeyfile')


def sort(raw, key_file):
    """(honoured {key: value}, [status line per refused key]) for a session group's keys."""
    honoured, lines = {}, []
    for key, value in raw.items():
        if key in HONOURED:
            honoured[key] = value
        elif not _asks_for_nothing(key, value, key_file):
            lines.append('session key %s ignored: %s' % (key, REFUSED.get(key, NOT_USED)))
    return honoured, lines


def _asks_for_nothing(key, value, key_file):
    text = value if isinstance(value, str) else ','.join(value)
    if key in QUIET_WHEN_OFF:
        return text.strip().lower().strip(';') in OFF_WORDS
    if key in QUIET_WHEN_OWN_KEY:
        return not text.strip() or os.path.abspath(text.strip()) == key_file
    return False
