"""What a session run imports: the X2Go library and the event library without setuptools, and
without a helper program run while they load."""

import os
import subprocess
import sys
import tempfile
import unittest

PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'x2gosession')
PROBE = '''
import sys
sys.path.insert(0, %r)
from tessarosession import x2golibrary
x2golibrary.keep_setuptools_out()
from tessarosession import sessionrun
loaded = [m for m in sys.modules if m.split('.')[0] in ('setuptools', 'pkg_resources')
          and getattr(sys.modules[m], '__file__', None)]
print(' '.join(loaded))
'''

# The library's load with the display's depth given first, as a run gives it (main); a helper
# program run meanwhile leaves its name in the file HELPER_RAN names.
DEPTH_PROBE = '''
import sys
sys.path.insert(0, %r)
from tessarosession import x2golibrary
x2golibrary.keep_setuptools_out()


class Screen:
    root_depth = 30


class Display:
    def screen(self):
        return Screen()


x2golibrary.depth_of(Display())
from tessarosession import sessionrun
import inspect
from x2go import utils
from x2go.backends.terminal import plain
print(utils.local_color_depth(), inspect.signature(plain.X2GoTerminalSession).parameters['depth'].default)
'''
HELPER = '#!/bin/sh\necho "$0" >> "$HELPER_RAN"\n'


class ImportTest(unittest.TestCase):
    def test_no_setuptools_at_run_time(self):
        try:
            import x2go  # noqa: F401
        except ImportError:
            self.skipTest('python3-x2go is not installed')
        done = subprocess.run([sys.executable, '-I', '-B', '-c', PROBE % os.path.abspath(PACKAGE_DIR)],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.strip(), '')

    def test_the_display_depth_without_a_helper_program(self):
        """The library asks a helper program for the display's colour depth while it loads; a run
        gives it the depth of the display it holds first."""
        try:
            import x2go  # noqa: F401
        except ImportError:
            self.skipTest('python3-x2go is not installed')
        with tempfile.TemporaryDirectory() as tmp:
            for name in ('xwininfo', 'xdpyinfo'):
                path = os.path.join(tmp, name)
                with open(path, 'w') as f:
                    f.write(HELPER)
                os.chmod(path, 0o700)
            ran = os.path.join(tmp, 'ran')
            env = dict(os.environ, PATH=tmp + os.pathsep + os.environ.get('PATH', ''), HELPER_RAN=ran)
            env.pop('DISPLAY', None)
            done = subprocess.run([sys.executable, '-I', '-B', '-c', DEPTH_PROBE % os.path.abspath(PACKAGE_DIR)],
                                  capture_output=True, text=True, timeout=60, env=env)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout.split(), ['30', '30'])
            self.assertFalse(os.path.exists(ran), 'a helper program ran while the library loaded')


if __name__ == '__main__':
    unittest.main()
