"""connect-watch's cases (test_watch.py) with the probe made as a router
makes it: BusyBox's ash and nc, and no curl on the PATH."""

import os
import unittest

import test_watch


@unittest.skipIf(os.environ.get("CONNECT_EMULATOR"), "the router's probe is the script's own"
                 " and the same here as in the native build's tests; an emulated connector"
                 " only slows it (test_watch.py runs the watch with it)")
class WatchWithBusyBox(test_watch.WatchCase):
    tool = "nc"


if __name__ == "__main__":
    unittest.main()
