"""Exit codes of the session program (documented in docs/x2go-session-program.md)."""

OK = 0                 # the remote session ended, or was suspended on request; ssh test passed
SSH_TEST_FAILED = 1    # ssh test: no ssh server answered
USAGE = 2              # bad arguments, files or session configuration
AUTHENTICATION = 3     # key refused and no or a wrong password
CONNECTION = 4         # the server could not be reached or its host key was refused
SESSION = 5            # the server did not start or resume the session
LOST = 6               # the connection broke while the session ran
DISPLAY = 7            # the local display refused or closed every connection
INTERNAL = 70          # an unexpected failure of this program
