"""Entry of the session program: arguments, the ssh test or one session run."""

import os
import sys

from . import exitcodes, localdisplay, sshcheck, x2golibrary
from .arguments import UsageError, parse
from .status import CapturedOutput, Status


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
    from . import sessionconfig
    from .runsetup import RunSetup
    setup = RunSetup(args)
    try:
        setup.prepare()
        config = sessionconfig.read(setup.conf_file, setup.session_name, setup.key_file)
    except UsageError as e:
        status.line('x2goclient error: %s' % e)
        return exitcodes.USAGE
    # From here on, whatever else writes to standard output or error (the X2Go library while it
    # is imported, too) is caught and framed.
    output = CapturedOutput(status)
    x2golibrary.keep_setuptools_out()
    try:
        display = localdisplay.hold()
    except localdisplay.DisplayUnreachable as e:
        status.line('x2goclient error: %s' % e)
        return exitcodes.DISPLAY
    # The key is read and checked while the X2Go library loads and the connection is made.
    from . import keyload
    keyload.start_reading(setup.key_file)
    try:
        if display is not None:
            x2golibrary.depth_of(display)
        from .sessionrun import SessionRun
    except Exception as e:
        status.line('x2goclient error: cannot load the X2Go library: %s: %s' % (type(e).__name__, e))
        return exitcodes.INTERNAL
    try:
        return SessionRun(status, setup, config, output).run()
    finally:
        if display is not None:
            display.close()


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
