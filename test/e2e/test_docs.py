"""The manual names what is in the tree: README.md, ARCHITECTURE.md and
docs/*.md, each read as a newcomer follows it.

- Every relative link leads to a file or folder that is there, and a link to
  a heading of a page (page.md#heading) to a heading that page has, by the
  anchor GitHub makes of it.
- Every repository path in a code span or a code block names a file or
  folder that is there. A path is a word that starts with one of PREFIXES,
  not inside another path or a URL. Upper-case words in it (TARGET, ARCH,
  VERSION) and <words> in angle brackets stand for any name, and *, ? and
  {a,b} are globs: such a path must match at least one file or folder.
  What builds make (build/, build-static/TARGET, build-arm/...) starts with
  none of the prefixes, so it is never taken for a path of the tree.
- Every command of a code block that starts with scripts/, ./scripts/ or
  bench/ (at the start of a line, after sudo, env or VAR=value, or after
  |, ;, &&, ( or $( ) is an executable file.
"""

import glob
import os
import re
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
PREFIXES = ("./scripts/", "scripts/", "bench/", "test/", "linux/", "packaging/", "cmake/",
            "debian/", "docs/", "fuzz/", ".ci/")

FENCE = re.compile(r"^\s*(```|~~~)")
INDENTED = re.compile(r"^(?: {4,}|\t)\S")
SPAN = re.compile(r"(`+)(.+?)\1")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
# A path starts a word: not after a letter, digit or one of the characters
# that would make it the tail of another path, a variable or a URL.
PATH = re.compile(r"(?<![\w./$~:-])(?:%s)(?:[\w.*?+<>/-]|\{[^}\s]*\})*"
                  % "|".join(re.escape(prefix) for prefix in PREFIXES))
COMMAND = re.compile(r"(?:^|[|;&(]\s*|\$\(\s*)(?:sudo\s+)?(?:env\s+)?(?:[A-Za-z_]\w*=\S*\s+)*"
                     r"((?:\./)?scripts/\S+|bench/\S+)")
PLACEHOLDER = re.compile(r"<[^>]*>|(?<![A-Za-z0-9])[A-Z][A-Z0-9_]*[A-Z0-9](?![a-z0-9])")
BRACES = re.compile(r"\{([^{}]*)\}")


def pages():
    found = [os.path.join(TOP, name) for name in ("README.md", "ARCHITECTURE.md")]
    return found + sorted(glob.glob(os.path.join(TOP, "docs", "*.md")))


def split(text):
    """The page's prose lines and its code lines, each with its number."""
    prose, code = [], []
    fenced = False
    previous_blank_or_code = True
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            previous_blank_or_code = True
            continue
        if fenced or (INDENTED.match(line) and previous_blank_or_code):
            code.append((number, line))
            previous_blank_or_code = True
            continue
        prose.append((number, line))
        previous_blank_or_code = not line.strip()
    return prose, code


def anchor(heading, seen):
    """The anchor GitHub gives a heading: lower case, its punctuation
    dropped, spaces made hyphens; a repeated one numbered."""
    text = re.sub(r"[`*_]", "", heading).strip().lower()
    slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
    count = seen.get(slug, 0)
    seen[slug] = count + 1
    return slug if count == 0 else "%s-%d" % (slug, count)


def anchors(text):
    seen = {}
    prose, _ = split(text)
    return {anchor(match.group(2), seen) for match in
            (HEADING.match(line) for _, line in prose) if match}


def expand_braces(pattern):
    match = BRACES.search(pattern)
    if not match:
        return [pattern]
    head, tail = pattern[:match.start()], pattern[match.end():]
    return [expanded for choice in match.group(1).split(",")
            for expanded in expand_braces(head + choice + tail)]


def in_tree(path):
    """Whether the tree holds what the path names, placeholders and globs
    matching any name."""
    pattern = PLACEHOLDER.sub("*", path.rstrip("/")).removeprefix("./")
    return any(glob.glob(os.path.join(TOP, candidate)) for candidate in expand_braces(pattern))


def link_problems(page, text):
    problems = []
    prose, _ = split(text)
    folder = os.path.dirname(page)
    for number, line in prose:
        for target in (match.group(1) for match in LINK.finditer(SPAN.sub("", line))):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue
            path, _, heading = target.partition("#")
            if not path:
                there = text
            elif os.path.exists(os.path.join(folder, path)):
                there = read(os.path.join(folder, path)) if path.endswith(".md") else None
            else:
                problems.append("line %d: the link %s leads to nothing" % (number, target))
                continue
            if heading and there is not None and heading not in anchors(there):
                problems.append("line %d: the link %s names no heading there" % (number, target))
    return problems


def named_paths(text):
    """Each repository path of the page's code spans and code blocks."""
    prose, code = split(text)
    spans = [(number, match.group(2)) for number, line in prose for match in SPAN.finditer(line)]
    for number, fragment in spans + code:
        for match in PATH.finditer(fragment):
            yield number, match.group(0).rstrip(".,:;")


def path_problems(text):
    return ["line %d: %s is not in the tree" % (number, path)
            for number, path in named_paths(text) if not in_tree(path)]


def command_problems(text):
    problems = []
    _, code = split(text)
    for number, line in code:
        command_part = re.sub(r"(^|\s)#.*", "", line.strip().removeprefix("$ "))
        for match in COMMAND.finditer(command_part):
            program = os.path.join(TOP, match.group(1).removeprefix("./"))
            if not (os.path.isfile(program) and os.stat(program).st_mode & 0o111):
                problems.append("line %d: %s is no executable script" % (number, match.group(1)))
    return problems


def problems(page, text):
    """What the page names that is not there, one line each."""
    return link_problems(page, text) + path_problems(text) + command_problems(text)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class TheManual(unittest.TestCase):
    def test_every_page_names_what_is_in_the_tree(self):
        found = pages()
        self.assertIn(os.path.join(TOP, "docs", "testing.md"), found)
        for page in found:
            with self.subTest(page=os.path.relpath(page, TOP)):
                self.assertEqual(problems(page, read(page)), [])

    def test_the_pages_name_paths_to_check(self):
        # A page's paths found at all, so that the check above is not passed
        # by a reader that finds none.
        named = {path for _, path in named_paths(read(os.path.join(TOP, "README.md")))}
        self.assertTrue({"./scripts/demo", "./scripts/test", "scripts/setup/install-deps"} <= named,
                        named)


# A page in docs/, as each case writes it, and what the check must say of
# it: one entry for each fault, none for a page that names only what is there.
PAGE = os.path.join(TOP, "docs", "a-page.md")
CASES = (
    ("a missing script run in a code block",
     "Build it:\n\n    scripts/static/build-all armel\n",
     ["line 3: scripts/static/build-all is not in the tree",
      "line 3: scripts/static/build-all is no executable script"]),
    ("a missing script run through sudo and settings, fenced",
     "```\nsudo RELEASE_KEYS=~/k scripts/publish/sign out\n```\n",
     ["line 2: scripts/publish/sign is not in the tree",
      "line 2: scripts/publish/sign is no executable script"]),
    ("a missing script after a pipe",
     "    armel=$(scripts/static/build armel | tail -n 1); scripts/package/opk \"$armel\"\n",
     ["line 1: scripts/package/opk is not in the tree",
      "line 1: scripts/package/opk is no executable script"]),
    ("a file of the tree run that is no program",
     "    scripts/lib.bash\n",
     ["line 1: scripts/lib.bash is no executable script"]),
    ("a moved script named in a code span",
     "The packages: `scripts/build-deb 13 arm64 out`.\n",
     ["line 1: scripts/build-deb is not in the tree"]),
    ("a link to a page that is not there",
     "See [the router](openwrt-router.md).\n",
     ["line 1: the link openwrt-router.md leads to nothing"]),
    ("a link to a heading that is not there",
     "See [the front page](../README.md#usage).\n",
     ["line 1: the link ../README.md#usage names no heading there"]),
    ("a link to a heading of its own page that is not there",
     "# A page\n\nSee [below](#later).\n",
     ["line 3: the link #later names no heading there"]),
    ("placeholders, globs, folders and build outputs",
     "# A page\n\nSee [above](#a-page), [the tests](../test/e2e/), [the front page]"
     "(../README.md#install), `fuzz/corpus/<target>/`, `cmake/toolchain-*-24kc.cmake`,"
     " `build-static/TARGET`, `linux/*/*_test.cc`, `.ci/steps.mk`.\n\n"
     "    scripts/static/build ARCH        # prints .../build-static/ARCH/stage/bin/connect\n"
     "    sudo scripts/package/deb 13 arm64 out\n"
     "    curl -o x $RELEASES/debian/x https://example.org/test/x\n"
     "    BENCH_ARMHF=0 bench/run 10; cd test/e2e && ./run-in-netns true\n",
     []),
)


class CatchesRot(unittest.TestCase):
    def test_each_fault_is_named(self):
        for name, text, expected in CASES:
            with self.subTest(name):
                self.assertEqual(problems(PAGE, text), expected)


if __name__ == "__main__":
    unittest.main()
