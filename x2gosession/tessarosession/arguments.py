"""Command line of the session program.

Session run:  --hide --debug --add-to-known-hosts --ppid=<pid> --ssh-key=<file>
              --session-conf=<file> --session=<name> --fontsize=<n> --home=<directory>
              [--share-folder=<directory> [--share-writable]]   (the folder the user agreed to share)
ssh test:     --test-ssh-connection=<host>:<port>
"""

FLAGS = ('hide', 'debug', 'add-to-known-hosts', 'share-writable')
VALUES = ('ppid', 'ssh-key', 'session-conf', 'session', 'fontsize', 'home', 'test-ssh-connection',
          'share-folder')
REQUIRED = ('ssh-key', 'session-conf', 'session', 'home')


class UsageError(Exception):
    pass


class Arguments:
    def __init__(self):
        self.flags = set()
        self.values = {}

    def flag(self, name):
        return name in self.flags

    def value(self, name, default=None):
        return self.values.get(name, default)

    @property
    def is_ssh_test(self):
        return 'test-ssh-connection' in self.values


def parse(argv):
    args = Arguments()
    for arg in argv:
        if not arg.startswith('--'):
            raise UsageError('unexpected argument "%s"' % arg)
        name, has_value, value = arg[2:].partition('=')
        if name in FLAGS and not has_value:
            args.flags.add(name)
        elif name in VALUES and has_value:
            if name in args.values:
                raise UsageError('argument --%s given twice' % name)
            args.values[name] = value
        else:
            raise UsageError('unknown argument "%s"' % arg)
    if args.is_ssh_test:
        if len(argv) != 1:
            raise UsageError('--test-ssh-connection takes no other argument')
        return args
    for name in REQUIRED:
        if not args.values.get(name):
            raise UsageError('argument --%s=<value> is missing' % name)
    if args.flag('share-writable') and not args.values.get('share-folder'):
        raise UsageError('--share-writable needs --share-folder=<directory>')
    if 'ppid' in args.values:
        try:
            if int(args.values['ppid']) <= 1:
                raise ValueError
        except ValueError:
            raise UsageError('--ppid must name a process id, not "%s"' % args.values['ppid'])
    if 'fontsize' in args.values:
        try:
            if int(args.values['fontsize']) <= 0:
                raise ValueError
        except ValueError:
            raise UsageError('--fontsize must be a positive number, not "%s"' % args.values['fontsize'])
    return args


def split_host_port(text):
    """"host:port", "[v6]:port" or "v6:literal:port" -> (host, port)."""
    if text.startswith('['):
        host, sep, rest = text[1:].partition(']')
        if not sep or not rest.startswith(':'):
            raise UsageError('cannot read host and port from "%s"' % text)
        port = rest[1:]
    else:
        host, sep, port = text.rpartition(':')
        if not sep:
            raise UsageError('cannot read host and port from "%s"' % text)
    try:
        number = int(port)
        if not 0 < number < 65536:
            raise ValueError
    except ValueError:
        raise UsageError('"%s" is not a port number' % port)
    if not host:
        raise UsageError('no host in "%s"' % text)
    return host, number
