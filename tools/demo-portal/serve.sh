#!/usr/bin/env bash
# Starts the demo lab portal on http://localhost:18765/ (loopback only).
# Options are those of server.py (--help lists them).
set -euo pipefail
exec python3 "$(dirname "${BASH_SOURCE[0]}")/server.py" "$@"
