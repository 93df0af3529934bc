"""What a session run imports: the X2Go library and the event library without setuptools."""

import os
import subprocess
import sys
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


if __name__ == '__main__':
    unittest.main()
