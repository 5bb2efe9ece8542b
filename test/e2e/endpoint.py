"""The gateway endpoint the connector under test posts to, and its parts: the
URL it was built with, handed over in GATEWAY_URL (CTest sets it; the
scripts that run the tests or the gateway outside CTest read it from their
build). The test gateway serves it on port 443, as the real one does."""

import os
import urllib.parse

URL = os.environ.get("GATEWAY_URL", "")
_parts = urllib.parse.urlsplit(URL)
if _parts.scheme != "https" or not _parts.hostname or _parts.port is not None:
    raise RuntimeError("GATEWAY_URL is %r: the tests need the connector's gateway endpoint, "
                       "an https:// URL without a port (CTest sets it from the build)" % URL)
HOST = _parts.hostname   # what /etc/hosts and the certificates name
PATH = _parts.path       # what the first request asks for
ORIGIN = "https://" + _parts.netloc
