"""A man page shows gas's texts as gas writes them, for a reader to copy.

Usage: check_man_texts.py MAN PAGE SOURCE...

The texts are the lines of the string literals in the SOURCE files, gas's own. The page is
rendered by man at several terminal widths, filled and justified as a reader sees it, and there:
- every quoted span, “...”, lies on one line;
- a quoted span that is one of gas's texts but for its blanks has its blanks exactly;
- every text of gas appears, quoted (a prompt with its trailing blank inside the quotes), or as
  a line of its own.
"""
import os
import re
import subprocess
import sys

WIDTHS = range(64, 121, 8)
ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'"}
TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|\'(?:\\.|[^\\\'])*\'|"((?:\\.|[^\\"])*)"|\s+|.', re.S)


def texts(source):
    """The lines that the string literals of C++ source hold, adjacent literals joined."""
    source = re.sub(r"^[ \t]*#.*$", "", source, flags=re.M)  # #include "..." is no text
    literals, joinable = [], False
    for token in TOKEN.finditer(source):
        if token[1] is not None:
            text = re.sub(r"\\(.)", lambda escape: ESCAPES[escape[1]], token[1])
            if joinable:
                literals[-1] += text
            else:
                literals.append(text)
            joinable = True
        elif not (token[0].isspace() or token[0].startswith(("//", "/*"))):
            joinable = False
    return {line for literal in literals for line in literal.split("\n") if line.strip()}


def render(man, page, width):
    environment = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH=str(width), MAN_KEEP_FORMATTING="")
    shown = subprocess.run([man, "-l", page], env=environment, capture_output=True, check=True,
                           text=True).stdout
    return re.sub(".\x08", "", shown)  # bold and underline, as overstrikes


def blanks_folded(text):
    return " ".join(text.split())


def problems(shown, wanted):
    found = []
    folded = {blanks_folded(text): text for text in wanted}
    for span in re.finditer(r"“([^”]*)”", shown):
        quoted = span[1]
        if "\n" in quoted:
            found.append(f"broken across lines: “{' / '.join(quoted.split(chr(10)))}”")
        elif blanks_folded(quoted) in folded and quoted != folded[blanks_folded(quoted)]:
            found.append(f"“{quoted}” is gas's “{folded[blanks_folded(quoted)]}”")
    lines = {line.strip() for line in shown.splitlines()}
    for text in sorted(wanted):
        if f"“{text}”" not in shown and text not in lines:
            found.append(f"missing, or not as gas writes it: “{text}”")
    return found


def main(man, page, *sources):
    wanted = set()
    for source in sources:
        with open(source, encoding="utf-8") as source_file:
            wanted |= texts(source_file.read())
    failed = False
    for width in WIDTHS:
        for problem in dict.fromkeys(problems(render(man, page, width), wanted)):
            print(f"{page} at {width} columns: {problem}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
