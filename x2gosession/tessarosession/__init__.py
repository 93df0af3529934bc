"""The session program of TessaroClient: one remote session per run, over python3-x2go."""
