"""Guards around the X2Go library where a run that connects more than once would trip it."""


def serialize_window_lookups():
    """Every terminal session looks for its window on the local display in a green thread of
    its own, for up to a minute, through one display connection the library shares. After a
    reconnect the old session's search may still run beside the new one's, and two
    interleaved requests on that connection leave the display library spinning for good. One
    lookup at a time."""
    import gevent.lock
    from x2go import utils
    if getattr(utils.find_session_window, 'serialized', False):
        return
    lock = gevent.lock.RLock()
    original = utils.find_session_window

    def find_session_window(session_name):
        with lock:
            return original(session_name)

    find_session_window.serialized = True
    utils.find_session_window = find_session_window


def keep_setuptools_out():
    """Called before the event library is imported. It asks setuptools' pkg_resources for
    plug-ins (none are installed for this program) and the X2Go library compares versions with
    distutils, which setuptools' import hook would serve from its own copy: together about a
    quarter of a second of every start, for nothing."""
    import sys
    import types
    if 'pkg_resources' not in sys.modules:
        stub = types.ModuleType('pkg_resources')
        stub.iter_entry_points = lambda group, name=None: iter(())
        sys.modules['pkg_resources'] = stub
    hack = sys.modules.get('_distutils_hack')
    if hack is not None and hasattr(hack, 'remove_shim'):
        hack.remove_shim()


class _ProxyThreadClock:
    """The event library as the library's NX proxy module sees it, except for the sleeps of a
    proxy thread: its one-second sleeps wait on the thread's own event, which stopping it sets,
    and its pause before it starts the NX proxy process only lets the other green threads run."""

    def __init__(self, gevent, proxy_class):
        self._gevent = gevent
        self._proxy_class = proxy_class

    def __getattr__(self, name):
        return getattr(self._gevent, name)

    def sleep(self, seconds=0, *args, **kwargs):
        import threading
        thread = threading.current_thread()
        if isinstance(thread, self._proxy_class):
            if seconds == 1:
                if thread._keepalive:
                    thread.__dict__.setdefault('wake', self._gevent.event.Event()).wait()
                return None
            return self._gevent.sleep(0)
        return self._gevent.sleep(seconds, *args, **kwargs)


def quiet_proxy_threads():
    """Every NX proxy thread of the library sleeps in a loop of one second until it is told to
    end: a wake-up every second of an idle session, for nothing. It waits on an event instead."""
    import gevent
    import gevent.event  # noqa: F401  (reached through the clock)
    from x2go.backends.proxy import base
    if isinstance(base.gevent, _ProxyThreadClock):
        return
    base.gevent = _ProxyThreadClock(gevent, base.X2GoProxy)
    stop_thread = base.X2GoProxy.stop_thread

    def stop_and_wake(self):
        self._keepalive = False
        wake = self.__dict__.get('wake')
        if wake is not None:
            wake.set()
        stop_thread(self)

    base.X2GoProxy.stop_thread = stop_and_wake
