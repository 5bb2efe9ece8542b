"""typist.py TEXT COMMAND...: runs COMMAND on a new pseudo-terminal as its
controlling terminal, the way a person at a terminal runs it: what COMMAND
writes there is copied to standard output, and TEXT and Enter are typed once
COMMAND has turned echo off, so they never show. Exits with COMMAND's
status. The demo shows the password prompt with it."""

import fcntl
import os
import pty
import select
import subprocess
import sys
import termios

LFLAG = 3


def become_controlled():
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def echo_is_off(master):
    return not termios.tcgetattr(master)[LFLAG] & termios.ECHO


def copy_and_type(master, text):
    """Copies the terminal's output until its other side is closed, typing
    `text` once echo is off."""
    typed = False
    while True:
        if not typed and echo_is_off(master):
            os.write(master, text.encode() + b"\r")
            typed = True
        if not select.select([master], [], [], 0.02)[0]:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:  # every other side is closed
            return
        sys.stdout.buffer.write(data)
        sys.stdout.buffer.flush()


def main(argv):
    text, command = argv[1], argv[2:]
    master, slave = pty.openpty()
    process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave,
                               start_new_session=True, preexec_fn=become_controlled)
    os.close(slave)
    copy_and_type(master, text)
    os.close(master)
    return process.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
