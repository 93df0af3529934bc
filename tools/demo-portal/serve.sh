#!/usr/bin/env bash
# Starts the demo lab portal on http://localhost:18765/ (loopback only).
# Options are those of server.py (--help lists them). It also answers on 18766, the
# demo brand's second web port of the connection test in the settings dialog.
set -euo pipefail
exec python3 "$(dirname "${BASH_SOURCE[0]}")/server.py" --also-listen 18766 "$@"
