"""The session configuration: one group of an X2Go sessions INI file, read by the library's
own profile reader and checked before anything connects."""

import configparser
import os

from .arguments import UsageError

TRUE_WORDS = ('true', '1', 'yes', 'on')
FALSE_WORDS = ('false', '0', 'no', 'off', '')
BOOLEAN_KEYS = ('rootless', 'fullscreen', 'usesshproxy', 'sshproxysameuser', 'sshproxysamepass',
                'autologin', 'sshproxyautologin', 'sound', 'print', 'usekbd', 'maxdim')
INTEGER_KEYS = ('sshport', 'sshproxyport', 'width', 'height', 'speed', 'dpi')


class ConfigError(UsageError):
    pass


def _raw_group(path, session):
    """The raw key/value pairs of the group named `session`, or whose name= is `session`."""
    parser = configparser.RawConfigParser(strict=False, interpolation=None)
    parser.optionxform = str
    try:
        with open(path, encoding='utf-8') as f:
            parser.read_file(f)
    except OSError as e:
        raise ConfigError('cannot read the session configuration "%s": %s' % (path, e.strerror))
    except configparser.Error as e:
        raise ConfigError('the session configuration is not in INI form: %s' % str(e).splitlines()[0])
    groups = [g for g in parser.sections() if g == session]
    groups += [g for g in parser.sections() if g != session and _unquote(parser.get(g, 'name', fallback='')) == session]
    if not groups:
        raise ConfigError('no session "%s" in the session configuration' % session)
    return groups[0], {k: _unquote(v) for k, v in parser.items(groups[0])}


def _unquote(value):
    value = value.strip()
    if len(value) >= 2 and value[0] == value[-1] == '"':
        value = value[1:-1].replace('\\"', '"').replace('\\\\', '\\')
    return value


def check(raw):
    """Clear words for values the library would silently misread."""
    for key in BOOLEAN_KEYS:
        if key in raw and raw[key].lower() not in TRUE_WORDS + FALSE_WORDS:
            raise ConfigError('session key %s=%s is not true or false' % (key, raw[key]))
    for key in INTEGER_KEYS:
        if key in raw and raw[key] != '':
            try:
                int(raw[key])
            except ValueError:
                raise ConfigError('session key %s=%s is not a number' % (key, raw[key]))
    for key in ('sshport', 'sshproxyport'):
        if key in raw and raw[key] != '' and not 0 < int(raw[key]) < 65536:
            raise ConfigError('session key %s=%s is not a port number' % (key, raw[key]))
    if 'speed' in raw and raw['speed'] != '' and not 0 <= int(raw['speed']) <= 4:
        raise ConfigError('session key speed=%s is not between 0 and 4' % raw['speed'])
    if not raw.get('host', '').strip():
        raise ConfigError('the session has no host')
    if not raw.get('user', '').strip():
        raise ConfigError('the session has no user')
    if not raw.get('command', '').strip():
        raise ConfigError('the session has no command')
    for key in ('width', 'height'):
        if raw.get(key, '') != '' and int(raw[key]) < 0:
            raise ConfigError('session key %s=%s is negative' % (key, raw[key]))


def session_params(path, session, key_file, logger):
    """Parameters for an x2go.X2GoSession from the configuration, with the given key forced."""
    group, raw = _raw_group(path, session)
    check(raw)
    from x2go.backends.profiles.file import X2GoSessionProfiles
    from x2go.x2go_exceptions import X2GoProfileException
    try:
        profiles = X2GoSessionProfiles(config_files=[path], logger=logger)
        params = profiles.to_session_params(profile_id=group)
    except (X2GoProfileException, ValueError, KeyError, TypeError) as e:
        raise ConfigError('the session configuration cannot be used: %s' % e)
    host = params.get('server')
    if isinstance(host, (list, tuple)):
        host = host[0] if host else ''
    params['server'] = str(host).strip()
    # Only the key we were given: no agent, no keys of ~/.ssh.
    params['key_filename'] = key_file
    params['look_for_keys'] = False
    params['allow_agent'] = False
    params['sshproxy_look_for_keys'] = False
    params['sshproxy_allow_agent'] = False
    if params.get('use_sshproxy'):
        proxy_key = params.get('sshproxy_key_filename') or key_file
        if not os.path.isfile(proxy_key):
            raise ConfigError('the ssh proxy key file "%s" does not exist' % proxy_key)
        params['sshproxy_key_filename'] = proxy_key
        if not params.get('sshproxy_host'):
            raise ConfigError('the session uses an ssh proxy but names no sshproxyhost')
    # A group without rootless= is a desktop, as in every X2Go sessions file.
    if 'rootless' not in raw:
        params['session_type'] = 'desktop'
    params['profile_id'] = group
    return params
