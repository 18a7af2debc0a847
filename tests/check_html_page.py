#!/usr/bin/env python3
"""gas-verifica's class page as a real browser builds it: a headless chromium loads the page
that --html wrote for a small class, and the grid and the sorted cases are read from its DOM.

Usage: check_html_page.py GAS_VERIFICA GAS STUDENTS_DIR [OPTION...]
(the options are gas-verifica's)
Exits 77 (skipped) when chromium is not installed."""

import html.parser
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77


class Dom(html.parser.HTMLParser):
    """The parts of the DOM this test reads: the tables' rows, ids, links and scripts."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables = {}  # id: rows, each a list of cells {tag, class, title, href, text}
        self.ids = {}  # id: text inside
        self.hrefs = []
        self.external = []  # elements that would load something
        self.table = None
        self.cell = None
        self.open_ids = []  # (tag, id, depth) of elements with an id, still open
        self.depth = 0

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag in ("script", "link", "img", "iframe", "object", "embed") or "src" in attrs:
            self.external.append(tag)
        if "href" in attrs:
            self.hrefs.append(attrs["href"])
            if self.cell is not None:
                self.cell["href"] = attrs["href"]
        if tag == "table":
            self.table = self.tables.setdefault(attrs.get("id", ""), [])
        elif tag == "tr" and self.table is not None:
            self.table.append([])
        elif tag in ("td", "th") and self.table is not None:
            self.cell = {"tag": tag, "class": attrs.get("class", ""),
                         "title": attrs.get("title"), "href": None, "text": "",
                         "colspan": int(attrs.get("colspan", "1"))}
            self.table[-1].append(self.cell)
        if tag not in ("meta", "br", "img", "link", "input", "hr"):
            self.depth += 1
            if "id" in attrs:
                self.ids[attrs["id"]] = ""
                self.open_ids.append((tag, attrs["id"], self.depth))

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.cell = None
        elif tag == "table":
            self.table = None
        if tag not in ("meta", "br", "img", "link", "input", "hr"):
            while self.open_ids and self.open_ids[-1][2] >= self.depth:
                self.open_ids.pop()
            self.depth -= 1

    def handle_data(self, data):
        if self.cell is not None:
            self.cell["text"] += data
        for _, name, _ in self.open_ids:
            self.ids[name] += data


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def main():
    verifica, gas, students = sys.argv[1:4]
    options = [option for option in sys.argv[4:] if option]  # CMake may pass an empty one
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        print("chromium is not installed (Debian: apt install chromium): skipped")
        return SKIPPED

    with tempfile.TemporaryDirectory() as work:
        # Run as root, gas-verifica runs the programs as nobody, who must reach its folders.
        os.chmod(work, 0o755)
        page = os.path.join(work, "classe.html")
        programs = [gas, os.path.join(students, "missing_blank"),
                    os.path.join(students, "last_wins"), os.path.join(work, "assente")]
        run = subprocess.run([verifica, "--reference", gas, "--html", page] + options + programs,
                             cwd=work, capture_output=True, text=True, timeout=120)
        check(run.returncode == 1, f"gas-verifica exited {run.returncode}:\n{run.stderr}")

        profile = os.path.join(work, "chromium-profile")
        command = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--user-data-dir=" + profile, "--dump-dom",
                   "file://" + page]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        browser_run = subprocess.run(command, capture_output=True, text=True, timeout=120,
                                     cwd=work)
        check(browser_run.returncode == 0 and "<html" in browser_run.stdout,
              f"chromium exited {browser_run.returncode}:\n{browser_run.stderr[-2000:]}")
    dom = Dom()
    dom.feed(browser_run.stdout)

    check(dom.external == [], f"elements that load from outside: {dom.external}")
    check(all(href.startswith("#") and href[1:] in dom.ids for href in dom.hrefs),
          f"links that lead nowhere on the page: {[h for h in dom.hrefs if h[1:] not in dom.ids]}")

    # The grid: a header of the cases, then a row per hand-in, in the order given.
    grid = dom.tables.get("consegne")
    check(grid is not None and len(grid) == 1 + len(programs),
          f"the grid: {len(grid or [])} rows for {len(programs)} hand-ins")
    names = [cell["text"] for cell in grid[0][2:]]
    check(len(names) > 10 and "sessione-tipica" in names, f"the grid's cases: {names}")
    rows = {row[0]["text"]: row for row in grid[1:]}
    check(list(rows) == programs, f"the grid's hand-ins: {list(rows)}")

    def cells(program):
        row = rows[program][2:]
        check(len(row) == len(names), f"{program}: {len(row)} cells for {len(names)} cases")
        check(all(c["class"] in ("ok", "ko") and c["title"] and c["href"] for c in row),
              f"{program}: a cell without its state, diagnosis or link: {row}")
        return dict(zip(names, row))

    check(all(c["class"] == "ok" for c in cells(gas).values()), "gas fails a case")
    missing_blank = cells(programs[1])
    check(missing_blank["sessione-tipica"]["class"] == "ko"
          and "manca uno spazio" in missing_blank["sessione-tipica"]["title"],
          f"missing_blank's typical session: {missing_blank['sessione-tipica']}")
    last_wins = cells(programs[2])
    repeated = last_wins["numeri-atomici-ripetuti"]
    check(repeated["class"] == "ko" and "l'ultimo inserito" in repeated["title"],
          f"last_wins's repeated codes: {repeated}")
    check(last_wins["zero-gas"]["class"] == "ok", "last_wins fails zero-gas")
    absent = rows[programs[3]]
    check(len(absent) == 3 and absent[2]["class"] == "errore"
          and absent[2]["colspan"] == len(names) and "non trovato" in absent[2]["text"],
          f"the hand-in that could not run: {absent}")

    # Each hand-in's report a click away, as its text report.
    for number, program in enumerate(programs, 1):
        anchor = f"#consegna-{number}"
        check(rows[program][0]["href"] == anchor, f"{program}'s link: {rows[program][0]}")
        check(program == programs[3] or all(c["href"] == anchor for c in rows[program][2:]),
              f"{program}'s cells' links")
        check(program + ": " in dom.ids[anchor[1:]], f"{program}'s report: {dom.ids[anchor[1:]]}")

    # The sorted cases: each with the grid's count, most failed first, ties in the grid's order.
    failed = {name: sum(cells(p)[name]["class"] == "ko" for p in programs[:3]) for name in names}
    expected = sorted((name for name in names if failed[name] > 0), key=lambda n: -failed[n])
    listed = dom.tables.get("casi-ordinati")
    check(listed is not None, "no table of the sorted cases")
    shown = [(row[0]["text"], row[1]["text"].strip()) for row in listed[1:]]
    check(shown == [(name, f"{failed[name]} su 3") for name in expected],
          f"the sorted cases:\n{shown}\nexpected, from the grid:\n{expected}")
    check(len({failed[name] for name in expected}) > 1, "no order to check: one count only")
    passed_by_all = [name for name in names if failed[name] == 0]
    line = dom.ids.get("superati-da-tutte", "")
    check(line.startswith("Superati da tutte le consegne eseguite (0 su 3): ")
          and line.split(": ", 1)[1].rstrip(".").split(", ") == passed_by_all,
          f"the cases that all pass: {line}\nexpected, from the grid: {passed_by_all}")
    print(f"{len(names)} cases, {len(expected)} failed by some hand-in: {shown[:3]} ...")
    return 0


if __name__ == "__main__":
    sys.exit(main())
