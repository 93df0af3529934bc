"""The session configuration: one group of the client's session file, its keys sorted by the
allow-list, their values checked, and the X2Go library's session parameters made from them with
every local resource forced off."""

import copy

from . import inifile, reconnect, sessionkeys
from .arguments import UsageError

TRUE_WORDS = ('true', '1', 'yes', 'on')
FALSE_WORDS = ('false', '0', 'no', 'off', '')
CLIPBOARD_MODES = ('both', 'server', 'client', 'none')
MAY_BE_EMPTY = ('sessiontitle', 'variant')


class ConfigError(UsageError):
    pass


class SessionConfig:
    """The group named by --session (or whose name= is it): its honoured keys, and one line per
    refused key."""

    def __init__(self, group, honoured, refused_lines):
        self.group = group
        self.honoured = honoured
        self.refused_lines = refused_lines

    @property
    def reconnect_window(self):
        """Seconds to keep trying after the link died: the program's window or the key's
        shorter one."""
        return reconnect.window_from(_text(self.honoured, 'reconnectwindow'))


def read(path, session, key_file):
    try:
        with open(path, 'rb') as f:
            data = f.read()
    except OSError as e:
        raise ConfigError('cannot read the session configuration "%s": %s' % (path, e.strerror))
    try:
        sections = inifile.parse(data)
    except inifile.IniError as e:
        raise ConfigError('the session configuration cannot be read: %s' % e)
    groups = [g for g in sections if g == session]
    groups += [g for g in sections if g != session and sections[g].get('name') == session]
    if not groups:
        raise ConfigError('no session "%s" in the session configuration' % session)
    honoured, lines = sessionkeys.sort(sections[groups[0]], key_file)
    config = SessionConfig(groups[0], honoured, lines)
    check(config.honoured)
    return config


def _text(raw, key):
    value = raw.get(key, '')
    if isinstance(value, list):
        if key != 'host':
            raise ConfigError('session key %s=%s holds a list; quote values that hold commas'
                              % (key, ', '.join(value)))
        return ','.join(value)
    return value


def check(raw):
    """Clear words for values the library would misread or refuse later."""
    for key in raw:
        _text(raw, key)
    for key in ('rootless', 'fullscreen', 'maxdim', 'setdpi', 'usekbd', 'setsessiontitle', 'usesshproxy',
                'sshproxysameuser', 'sshproxysamepass'):
        if key in raw and _text(raw, key).strip().lower() not in TRUE_WORDS + FALSE_WORDS:
            raise ConfigError('session key %s=%s is not true or false' % (key, raw[key]))
    ranges = {'sshport': (1, 65535), 'sshproxyport': (1, 65535), 'width': (0, None), 'height': (0, None),
              'speed': (0, 4), 'quality': (0, 9), 'dpi': (1, None), 'reconnectwindow': (0, None)}
    for key, (low, high) in ranges.items():
        text = _text(raw, key).strip()
        if not text:
            continue
        try:
            number = int(text)
        except ValueError:
            raise ConfigError('session key %s=%s is not a number' % (key, text))
        if key in ('sshport', 'sshproxyport') and not low <= number <= high:
            raise ConfigError('session key %s=%s is not a port number' % (key, text))
        if number < low or (high is not None and number > high):
            raise ConfigError('session key %s=%s is not between %d and %s' % (key, text, low, high or 'any'))
    if _text(raw, 'clipboard').strip() and _text(raw, 'clipboard').strip().lower() not in CLIPBOARD_MODES:
        raise ConfigError('session key clipboard=%s is not one of %s' % (raw['clipboard'], ', '.join(CLIPBOARD_MODES)))
    if _text(raw, 'sshproxytype').strip().lower() not in ('', 'ssh'):
        raise ConfigError('session key sshproxytype=%s names a jump host that is not ssh' % raw['sshproxytype'])
    for key, what in (('host', 'host'), ('user', 'user'), ('command', 'command')):
        if not _text(raw, key).strip():
            raise ConfigError('the session has no %s' % what)


def _typed(raw, key, kind):
    text = _text(raw, key).strip() if kind is not str else _text(raw, key)
    if kind is bool:
        return text.lower() in TRUE_WORDS
    if kind is int:
        return int(text)
    if kind is list:
        return [h.strip() for h in text.split(',') if h.strip()]
    return text


def profile_options(config, key_file):
    """The session profile the library's reader would make of the honoured keys alone, with
    every local resource off and the client's key as the only key."""
    from x2go.defaults import X2GO_SESSIONPROFILE_DEFAULTS
    options = copy.deepcopy(X2GO_SESSIONPROFILE_DEFAULTS)
    # Off whatever the library's defaults say.
    options.update(useexports=False, restoreexports=False, export={}, fstunnel=False, print=False,
                   usemimebox=False, mimeboxextensions='', sound=False, forwardsshagent=False,
                   autologin=False, sshproxyautologin=False, krblogin=False, published=False,
                   applications=[], kdrive=False, directrdp=False, useiconv=False, xinerama=False,
                   multidisp=False, autostart=False, autoconnect=False, uniquehostkeyaliases=False,
                   key=key_file, sshproxykeyfile=key_file, sshproxytype='SSH',
                   # A group without rootless= is a desktop, as in every X2Go sessions file.
                   rootless=False)
    for key in config.honoured:
        if key in sessionkeys.PROGRAM_KEYS:
            continue
        empty = not _text(config.honoured, key).strip()
        # An empty value keeps the library's default; jump hosts are always ssh.
        if key == 'sshproxytype' or (empty and key not in MAY_BE_EMPTY):
            continue
        options[key] = _typed(config.honoured, key, type(X2GO_SESSIONPROFILE_DEFAULTS[key]))
    options['name'] = options['name'] if 'name' in config.honoured else config.group
    # The window of a desktop says which session it is, not X2GO-<server session name>: the
    # portal's own title, else the session's name.
    options['setsessiontitle'] = True
    options['sessiontitle'] = options['sessiontitle'].strip() or options['name']
    return options


def session_params(config, key_file):
    """Parameters for an x2go.X2GoSession."""
    from . import x2golibrary
    params = x2golibrary.profile_to_params(profile_options(config, key_file))
    params['server'] = params['server'][0] if len(params['server']) == 1 else params['server']
    params.update(local_resources_off(key_file))
    if params.get('use_sshproxy'):
        if not _text(config.honoured, 'sshproxyhost').strip():
            raise ConfigError('the session uses an ssh jump host but names no sshproxyhost')
        if not params.get('sshproxy_user'):
            raise ConfigError('the session uses an ssh jump host but names no sshproxyuser')
    return params


def local_resources_off(key_file):
    """The session parameters that keep this computer to itself, whatever the file says."""
    return {
        'printing': False, 'allow_mimebox': False, 'mimebox_extensions': [],
        'allow_share_local_folders': False, 'share_local_folders': [], 'restore_shared_local_folders': False,
        'forward_sshagent': False, 'snd_system': 'none', 'kdrive': False, 'published_applications': False,
        'convert_encoding': False, 'auto_start_or_resume': False, 'auto_connect': False,
        'key_filename': key_file, 'look_for_keys': False, 'allow_agent': False,
        'sshproxy_key_filename': key_file, 'sshproxy_look_for_keys': False, 'sshproxy_allow_agent': False,
    }
