"""What libcurl, OpenSSL and nghttp2 say of a failure, in the releases the
connector is built with: Debian 12's (libcurl 7.88, OpenSSL 3.0, nghttp2
1.52) and Debian 13's (libcurl 8.14, OpenSSL 3.5, nghttp2 1.64). The words
are theirs and change between releases; what a failure means, and the line
it goes into, are the connector's. So each name here is one meaning, and
holds a pattern for each release's words (a whole cause, matched whole)."""

import re


def _words(*texts):
    return tuple(re.escape(text) for text in texts)


# OpenSSL 3.5 names itself in its causes; 3.0 does not.
_UNEXPECTED_EOF = (r"OpenSSL SSL_read: (OpenSSL/[0-9.]+: )?error:0A000126:SSL routines::"
                   r"unexpected eof while reading, errno 0")

# The gateway closed the connection before a whole response head: libcurl 7.88
# names what it missed, libcurl 8 the connection's end without TLS's own
# closing message.
NO_RESPONSE = _words("Empty reply from server") + (_UNEXPECTED_EOF,)
NO_RESPONSE_HEAD = _words("unexpected EOF") + (_UNEXPECTED_EOF,)
STREAM_CUT = _words("HTTP/2 stream 1 was not closed cleanly before end of the underlying"
                    " stream") + (_UNEXPECTED_EOF,)

# A header line past libcurl's 100 KiB.
HEADER_TOO_LONG = _words("Out of memory", "A value or data field grew larger than allowed")
# The same over HTTP/2: nghttp2 1.64 refuses the header block, 1.52 the session.
H2_HEADER_TOO_LONG = _words("Empty reply from server",
                            "nghttp2 shuts down connection with error 9: COMPRESSION_ERROR")

# nghttp2 1.64 ends a flood of SETTINGS frames itself, before any limit of the
# connector's; 1.52 takes it until the overall limit.
FLOOD_DETECTED = _words("nghttp2 recv error -904: Flooding was detected in this HTTP/2"
                        " session, and it must be closed")

# libcurl 7.88 takes a socket buffer that fills while it answers a flood of
# PING frames (its acknowledgements wait there) for a failed send, and ends
# the run before the limit; libcurl 8 waits for room.
ACKS_BLOCKED = _words("Failed sending data to the peer")


def other_host(host):
    """The certificate names another host than `host`: libcurl 8 writes
    "hostname"."""
    return (r"SSL: no alternative certificate subject name matches target host ?name %s"
            % re.escape("'%s'" % host))


def post_line(url, causes):
    """The pattern of the line "Post <url>: <cause>" for any of `causes`."""
    return re.compile("Post %s: (%s)" % (re.escape(url), "|".join(causes)))
