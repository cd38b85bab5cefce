#!/usr/bin/env python3
"""Refuses Octave-only syntax in the .m files that ship to users.

The driver, the modules' help files and the benchmark scripts must run in
MATLAB as well as in Octave, so they keep to the language both accept. This
check reports, with file and line, each form that only Octave accepts:
the operators += -= *= /= ++ --, ! and != (MATLAB writes ~ and ~=), #
comments, double-quoted strings, endfunction / endif / endfor / endwhile /
endswitch / end_try_catch / end_unwind_protect, unwind_protect, printf /
puts / fputs / fdisp, rows() / columns() as functions, and default values
in a function's argument list. The code of the Example blocks of help
comments is checked as code too, since users run it as written.

The Octave tests (tests/octave, tests/octave_package) are not shipped and
use Octave's test blocks, so they stay Octave-only and are not checked.

    check_matlab_syntax.py FILE...      exit status 1 when any form is found
    check_matlab_syntax.py --self-test  the check against its own table of cases
"""
import re
import sys

KEYWORDS = ("endfunction", "endif", "endfor", "endwhile", "endswitch", "end_try_catch",
            "end_unwind_protect", "unwind_protect", "unwind_protect_cleanup")
FUNCTIONS = ("printf", "puts", "fputs", "fdisp")
SIZE_FUNCTIONS = ("rows", "columns")


def code_of(line):
    """The line without its comment and with every string emptied, or the
    reason it cannot be read (a double-quoted string, a # comment)."""
    out = []
    i, n = 0, len(line)
    while i < n:
        ch = line[i]
        if ch == "%":
            break
        if ch == "#":
            return "".join(out), "a # comment (MATLAB comments start with %)"
        if line.startswith("...", i):
            break  # the rest of a continued line is a comment
        if ch == '"':
            return "".join(out), 'a double-quoted string (use single quotes)'
        if ch == "'":
            previous = out[-1] if out else ""
            if previous and (previous.isalnum() or previous in "_)]}.'"):
                out.append(ch)  # transpose
                i += 1
                continue
            j = i + 1
            while j < n:
                if line[j] == "'":
                    if j + 1 < n and line[j + 1] == "'":
                        j += 2
                        continue
                    break
                j += 1
            out.append("''")
            i = j + 1
            continue
        out.append(ch)
        i += 1
    return "".join(out), None


def assigned_names(codes):
    """Names the file assigns or takes as arguments: rows and columns may be
    variables, and then rows(...) is indexing."""
    names = set()
    for code in codes:
        m = re.match(r"\s*function\s+(.*)", code)
        if m:
            names.update(re.findall(r"[A-Za-z_]\w*", m.group(1)))
            continue
        m = re.match(r"\s*\[([^\]]*)\]\s*=[^=]", code)
        if m:
            names.update(re.findall(r"[A-Za-z_]\w*", m.group(1)))
        m = re.match(r"\s*([A-Za-z_]\w*)\s*(\([^=]*\))?\s*=[^=]", code)
        if m:
            names.add(m.group(1))
        m = re.match(r"\s*for\s+([A-Za-z_]\w*)\s*=", code)
        if m:
            names.add(m.group(1))
    return names


def example_lines(lines):
    """The lines with every Example block of a help comment turned into code."""
    out, indent = [], None
    for line in lines:
        m = re.match(r"\s*%+(\s*)(.*)$", line)
        if not m:
            indent = None
            out.append(line)
            continue
        text_indent, text = len(m.group(1)), m.group(2)
        if re.fullmatch(r"Examples?:?", text.strip()):
            indent = text_indent
            out.append(line)
        elif indent is not None and (not text or text_indent > indent):
            out.append(text)
        else:
            indent = None
            out.append(line)
    return out


def problems(text):
    """(line number, reason) for every Octave-only form in the text."""
    lines = example_lines(text.splitlines())
    read = [code_of(line) for line in lines]
    variables = assigned_names(code for code, _ in read)
    found = []
    for number, (code, reason) in enumerate(read, 1):
        if reason:
            found.append((number, reason))
        for op in ("+=", "-=", "*=", "/="):
            if op in code:
                found.append((number, f"the operator {op} (write x = x {op[0]} y)"))
        for op in ("++", "--"):
            if op in code:
                found.append((number, f"the operator {op}"))
        if "!" in code:
            found.append((number, "! or != (write ~ and ~=)"))
        for word in KEYWORDS:
            if re.search(rf"\b{word}\b", code):
                found.append((number, f"{word} (MATLAB closes every block with end)"))
        for word in FUNCTIONS:
            if re.search(rf"\b{word}\b", code):
                found.append((number, f"{word} (use fprintf or disp)"))
        for word in SIZE_FUNCTIONS:
            if word not in variables and re.search(rf"\b{word}\s*\(", code):
                found.append((number, f"{word}() (write size (x, {1 if word == 'rows' else 2}))"))
        m = re.match(r"\s*function\b[^(]*\((.*)\)", code)
        if m and "=" in m.group(1):
            found.append((number, "a default argument value"))
    return found


SELF_TEST = [
    # (a line of a file, whether it is Octave-only)
    ("x += 1;", True), ("x -= 1;", True), ("x *= 2;", True), ("x /= 2;", True),
    ("i++;", True), ("i--;", True), ("if (!done)", True), ("if (a != b)", True),
    ("# a comment", True), ("x = 1;  # a comment", True), ('s = "text";', True),
    ("endfunction", True), ("endif", True), ("endfor", True), ("endwhile", True),
    ("end_try_catch", True), ("unwind_protect", True), ('printf ("%d", 1);', True),
    ("puts ('a');", True), ("n = rows (A);", True), ("n = columns (A);", True),
    ("function y = f (x, n = 2)", True),
    ("x = x + 1;", False), ("if (~done && a ~= b)", False), ("% x += 1, # and \"quotes\"", False),
    ("s = 'it''s # not! a \"comment\"';", False), ("y = A';", False), ("y = A'';", False),
    ("fprintf ('%d\\n', x);  % count", False), ("z = [a' b'];", False),
    ("function [rows, cols] = f (a, b)", False), ("n = size (A, 1);", False),
    ("f (a, ...  comment after a continuation: x += 1 !", False), ("end", False),
    ("x = a == b;", False), ("x = a <= b;", False),
]


def self_test():
    failures = 0
    for line, octave_only in SELF_TEST:
        if bool(problems(line)) != octave_only:
            failures += 1
            print(f"self-test: {'missed' if octave_only else 'wrongly refused'}: {line}")
    # rows() is indexing where the file assigns rows.
    if problems("rows = zeros (2);\nrows(1, :) = 1;"):
        failures += 1
        print("self-test: wrongly refused indexing a variable named rows")
    if not problems("x = rows (A);\n"):
        failures += 1
        print("self-test: missed rows() where rows is no variable")
    # Example blocks of a help comment are code; the prose around them is not.
    help_text = '% f  Does it.\n%\n%   Example\n%     y = f ("a");\n%\n%   See also "g".\n'
    if [number for number, _ in problems(help_text)] != [4]:
        failures += 1
        print("self-test: the example block of a help comment is not read as code")
    print(f"{len(SELF_TEST) + 3 - failures} passed, {failures} failed")
    return 1 if failures else 0


def main(argv):
    if argv == ["--self-test"]:
        return self_test()
    if not argv:
        print(__doc__)
        return 2
    count = 0
    for path in argv:
        with open(path, encoding="utf-8") as f:
            for number, reason in problems(f.read()):
                print(f"{path}:{number}: Octave-only: {reason}")
                count += 1
    print(f"{len(argv)} files checked, {count} Octave-only forms")
    return 1 if count else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
