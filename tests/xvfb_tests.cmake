# Tests that need a real X server (window manager hints, screen geometry, input through
# xdotool) and therefore run under xvfb-run instead of the offscreen platform.
set(TESSARO_XVFB_TESTS)
