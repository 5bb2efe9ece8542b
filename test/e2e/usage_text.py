"""The usage text the connector prints, built from the same settings."""

import os


def usage(a0):
    email = os.environ.get("CONNECT_SUPPORT_EMAIL", "")
    notice = os.environ.get("CONNECT_CLOSING_NOTICE", "")
    lines = [
        "Usages:",
        "(1) connect",
        a0 + " -u <student/staff id> [-p <password>] [-g]",
        "*Examples (interactive)",
        a0 + " -u 123456 (for ZRQ students or staff)",
        a0 + " -u 123456 -g (for other users to access global IP addresses)",
        a0 + " -u 123456 (for other users to access free IP addresses)",
        "*Examples (non-interactive)",
        a0 + " -u 123456 -p password (for ZRQ students or staff)",
        a0 + " -u 123456 -p password -g (for other users to access global IP addresses)",
        a0 + " -u 123456 -p password (for other users to access free IP addresses)",
        "(2) close the current connection",
        a0 + "  -c",
        "(3) close all connections of a user",
        a0 + " -u <student/staff ID> [-p password] -c",
        "*Examples (interactive)",
        a0 + " -u 123456 -c",
        "*Examples (non-interactive)",
        a0 + " -u 123456 -p password -c",
        "ZRQ Gateway Connector for Linux ARM, v1.2",
        "Email: " + email,
        notice,
    ]
    return "".join(line + "\n" for line in lines).encode()
