#!/usr/bin/env python3
"""Writes the manual page kettlewerk.1 from the program's own --help texts.

The page has no text of its own: it is the main --help (usage, description, options and the
sections after them) followed by every sub-command's --help, so that the manual can never say
something the program does not.

    make_manpage.py PROGRAM VERSION DATE OUTPUT

--help texts are read as plain text laid out in a few shapes:
  - "Usage: ..." and the indented lines under it: the synopsis;
  - a line ending in ":" at the margin ("Options:", "Environment:") above indented lines only: a
    section whose entries are lines indented by two spaces, a term, two or more spaces and its
    description, continued on lines indented further;
  - anything else: paragraphs, separated by blank lines.
"""

import re
import subprocess
import sys


def run_help(program, *words):
    result = subprocess.run([program, *words, "--help"], capture_output=True, text=True,
                            check=True)
    return result.stdout


def roff(text):
    """Escapes running text for roff: backslashes, hyphens, and a dot or quote at a line's
    start."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


class Section:
    def __init__(self, title):
        self.title = title
        self.entries = []  # [term, description]


def parse(text):
    """Returns (usage lines, paragraphs, sections) of one --help text."""
    usage, paragraphs, sections = [], [], []
    blocks = re.split(r"\n\s*\n", text.strip("\n"))
    for block in blocks:
        lines = block.split("\n")
        first = lines[0]
        if first.startswith("Usage:"):
            usage = [first[len("Usage:"):].strip()] + [l.strip() for l in lines[1:]]
        elif (first.endswith(":") and not first.startswith(" ") and len(lines) > 1
              and all(l.startswith("  ") for l in lines[1:])):
            section = Section(first[:-1])
            for line in lines[1:]:
                indent = len(line) - len(line.lstrip(" "))
                if indent == 2:
                    parts = re.split(r"\s{2,}", line.strip(), maxsplit=1)
                    section.entries.append([parts[0], parts[1] if len(parts) > 1 else ""])
                elif section.entries:
                    section.entries[-1][1] += " " + line.strip()
            sections.append(section)
        else:
            paragraphs.append(" ".join(l.strip() for l in lines))
    return usage, paragraphs, sections


def entries_roff(entries):
    out = []
    for term, description in entries:
        out += [".TP", "\\fB" + roff(term) + "\\fR", roff(description)]
    return out


def main():
    program, version, date, output = sys.argv[1:5]
    usage, paragraphs, sections = parse(run_help(program))
    commands = next((s for s in sections if s.title.startswith("Commands")), None)

    # The first sentence says what the program is: "Kettlewerk is a drum-pattern ...".
    what = re.sub(r"^\S+ is an? ", "", paragraphs[0]).rstrip(".")
    page = [
        '.TH KETTLEWERK 1 "%s" "Kettlewerk %s" "User Commands"' % (date, version),
        ".SH NAME",
        "kettlewerk \\- " + roff(what),
        ".SH SYNOPSIS",
    ]
    for i, line in enumerate(usage):
        page += ([".br"] if i else []) + [roff(line)]
    page.append(".SH DESCRIPTION")
    for p in paragraphs:
        page += [".PP", roff(p)]
    def command_pages():
        out = [".SH COMMANDS"]
        for name, summary in commands.entries:
            c_usage, c_paragraphs, c_sections = parse(run_help(program, name))
            out.append(".SS " + roff(name))
            out += [".PP", roff(summary) + "."] if summary else []
            for i, line in enumerate(c_usage):
                out += [".br" if i else ".PP", "\\fB" + roff(line) + "\\fR"]
            for p in c_paragraphs:
                out += [".PP", roff(p)]
            for c_section in c_sections:
                out += [".PP", roff(c_section.title) + ":", ".RS"]
                out += entries_roff(c_section.entries)
                out.append(".RE")
        return out

    # The sub-commands follow the options, as they follow them on the command line.
    pending = commands is not None
    for section in sections:
        if section is commands:
            continue
        page.append(".SH " + roff(section.title.upper()))
        page += entries_roff(section.entries)
        if section.title == "Options" and pending:
            page += command_pages()
            pending = False
    if pending:
        page += command_pages()
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()
