"""connect-watch's cases (test_watch.py) with the probe made as a router
makes it: BusyBox's ash and nc, and no curl on the PATH."""

import unittest

import test_watch


class WatchWithBusyBox(test_watch.WatchCase):
    tool = "nc"


if __name__ == "__main__":
    unittest.main()
