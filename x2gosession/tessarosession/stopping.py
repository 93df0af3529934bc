"""Stopping: a signal or the client gone ends our helpers at once, asks the server to suspend the
session, and ends the program. Every end of the program goes through finish()."""

import os
import signal

import gevent
import gevent.event

from . import exitcodes, linkwatch, processes
from .failure import describe

SUSPEND_TIMEOUT = 5           # seconds the suspend request may take when stopping
SIGNALS = ((signal.SIGTERM, 'SIGTERM'), (signal.SIGHUP, 'SIGHUP'), (signal.SIGINT, 'SIGINT'))


class Stopper:
    def __init__(self, run):
        self.run = run
        self.stopping = False
        self.stopped = gevent.event.Event()     # set with `stopping`, for green threads to wait on
        self.parent_gone = False

    def install(self):
        for signum, name in SIGNALS:
            gevent.signal_handler(signum, self.request, 'signal %s' % name)
        if self.run.setup.ppid is not None:
            gevent.spawn(self._watch_parent)

    def request(self, why):
        if self.stopping:
            return
        self.stopping = True
        self.stopped.set()
        # The client may have died and had us told by a signal (parent death signal).
        self.parent_gone = self.parent_gone or self._parent_is_gone()
        self.run.status.line('stopping: %s' % why)
        gevent.spawn(self._stop)

    def wait_then_finish(self, code):
        """The end of the main green thread: a stop under way ends the program itself."""
        if self.stopping:
            self.wait_forever()
        self.finish(code)

    def wait_forever(self):
        """For a green thread that found a stop under way: the stop ends the program."""
        gevent.sleep(SUSPEND_TIMEOUT + 60)
        self.finish(exitcodes.OK)

    def _watch_parent(self):
        # A client killed with SIGKILL leaves no other notice than its end: its process
        # descriptor becomes readable.
        linkwatch.wait_for_process_end(self.run.setup.ppid)
        self.parent_gone = True
        self.request('the client (process %d) is gone' % self.run.setup.ppid)

    def _parent_is_gone(self):
        ppid = self.run.setup.ppid
        return ppid is not None and (not processes.is_alive(ppid) or os.getppid() != ppid)

    def _stop(self):
        run = self.run
        # Our helpers (the NX proxy) end at once; the server then keeps the session as it is.
        processes.end_descendants(os.getpid())
        run.end_unfinished()
        if run.session is not None and run.server_session:
            try:
                with gevent.Timeout(SUSPEND_TIMEOUT):
                    run.session.get_control_session().suspend(session_name=run.server_session)
                run.status.line('session %s suspended on the server' % run.server_session)
            except BaseException as e:  # the library's errors derive from BaseException
                run.status.line('could not suspend session %s: %s' % (run.server_session, describe(e)))
        if self.parent_gone:
            # The client died abruptly and cannot remove its key file any more.
            try:
                os.unlink(run.setup.key_file)
            except OSError:
                pass
        self.finish(exitcodes.OK)

    def finish(self, code):
        processes.end_descendants(os.getpid())
        self.run.backends.remove_proxy_options()
        output = self.run.output
        try:
            os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
            os.dup2(1, 2)
            output.drain()
        except OSError:
            pass
        os._exit(code)
