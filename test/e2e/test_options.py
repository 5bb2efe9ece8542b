"""The command line as users type it: usage text, option errors, exit
statuses, and what happens when no command can run."""

import os
import subprocess
import tempfile
import unittest

from gateway_case import assert_not_shown, given_passwords
from harness import PATIENCE, clean_env, connect_bin, connect_command
from usage_text import usage

BIN = connect_bin()


def run(args, argv0=None, stdin=subprocess.DEVNULL):
    argv, executable = connect_command(args, argv0)
    result = subprocess.run(argv, executable=executable, stdin=stdin,
                            capture_output=True, timeout=PATIENCE, env=clean_env(os.environ))
    secrets = [password.encode() for password in given_passwords(args)]
    assert_not_shown(secrets, result.stdout + result.stderr)
    return result.returncode, result.stdout, result.stderr


class UsageText(unittest.TestCase):
    def test_no_arguments_print_usage_with_the_name_as_typed(self):
        for argv0 in (BIN, "connect", "./bin/my connect"):
            with self.subTest(argv0=argv0):
                self.assertEqual(run([], argv0=argv0), (0, usage(argv0), b""))

    def test_nothing_to_do_prints_usage_and_exits_zero(self):
        for args in (["foo", "-u", "123456"], ["-g", "false", "-u", "123456"],
                     ["-p", "s3cret"], ["-g"], ["-u=", "-p", "s3cret"], ["-", "-c"],
                     ["", "-c"], ["--", "-c"]):
            with self.subTest(args=args):
                self.assertEqual(run(args), (0, usage(BIN), b""))

    def test_usage_text_that_cannot_be_written_fails_the_run(self):
        argv, executable = connect_command([])
        with open("/dev/full", "w") as full:
            result = subprocess.run(argv, executable=executable, stdin=subprocess.DEVNULL,
                                    stdout=full, stderr=subprocess.PIPE, timeout=PATIENCE)
        self.assertEqual((result.returncode, result.stderr),
                         (1, b"%s: write error: No space left on device\n" % BIN.encode()))

    def test_help_prints_usage_and_exits_two(self):
        for args in (["-h"], ["-help"], ["--help"], ["-u", "1", "-h", "-c"]):
            with self.subTest(args=args):
                self.assertEqual(run(args), (2, usage(BIN), b""))


class OptionErrors(unittest.TestCase):
    def test_error_line_on_stderr_then_usage_and_exit_two(self):
        cases = [
            (["-x"], "flag provided but not defined: -x"),
            (["-u", "1", "--xy=z"], "flag provided but not defined: -xy"),
            (["-g=yes"], 'invalid boolean value "yes" for -g: parse error'),
            (["-c=\x01\u00a0\u00e9"],
             'invalid boolean value "\\u0001\\u00a0\u00e9" for -c: parse error'),
            (["---u"], "bad flag syntax: ---u"),
            (["-=p"], "bad flag syntax: -=p"),
            (["-p"], "flag needs an argument: -p"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                self.assertEqual(run(args), (2, usage(BIN), (line + "\n").encode()))


class PasswordWithoutTerminal(unittest.TestCase):
    def test_input_is_left_unread_and_usage_follows_the_prompt(self):
        with tempfile.TemporaryFile() as answers:
            answers.write(b"secret\n")
            answers.seek(0)
            for args in (["-u", "123456"], ["-u", "123456", "-c", "-g"]):
                with self.subTest(args=args):
                    code, out, err = run(args, stdin=answers)
                    self.assertEqual((code, out, err),
                                     (0, b"Enter Password: " + usage(BIN), b""))
                    self.assertEqual(os.lseek(answers.fileno(), 0, os.SEEK_CUR), 0)

    def test_from_a_pipe(self):
        argv, executable = connect_command(["-u", "123456"])
        result = subprocess.run(argv, executable=executable, input=b"secret\n",
                                capture_output=True, timeout=PATIENCE, env=clean_env(os.environ))
        self.assertEqual((result.returncode, result.stdout),
                         (0, b"Enter Password: " + usage(BIN)))


if __name__ == "__main__":
    unittest.main()
