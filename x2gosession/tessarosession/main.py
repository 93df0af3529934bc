"""Entry of the session program: arguments, the ssh test or one session run."""

import os
import sys

from . import exitcodes, sshcheck
from .arguments import UsageError, parse
from .status import Status


def main(argv):
    # Standard error as it was at start is ours alone: every line there is framed or a marker.
    status = Status(os.dup(2))
    try:
        args = parse(argv)
    except UsageError as e:
        status.line('x2goclient error: %s' % e)
        return exitcodes.USAGE
    if args.is_ssh_test:
        return sshcheck.run(status, args.value('test-ssh-connection'))
    from .sessionrun import SessionRun
    try:
        return SessionRun(status, args).run()
    except UsageError as e:
        status.line('x2goclient error: %s' % e)
        return exitcodes.USAGE


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
