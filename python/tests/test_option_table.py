"""Every front end shows the options of the core's option table under their
names, with their defaults and limits: the tool's flags and help, the
keywords of patchfield.match, the Octave names of patchfield_field and
patchfield_plan, and the option table of docs/pipeline.md."""

import inspect
import os
import re
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import patchfield
from conftest import REPOSITORY
from patchfield import _patchfield

TABLE = _patchfield.option_table()
TOOL = Path(os.environ.get("PATCHFIELD_TOOL", REPOSITORY / "build/tools/patchfield"))


def shown(entry, front_end):
    return front_end in entry["shown_in"]


def out_of_range(entry):
    """The values just outside an integer option's limits that every caller is refused
    (the value by which the tool and Octave let match() choose is no refusal there)."""
    values = [entry["high"] + 1]
    if entry["low"] - 1 != entry["automatic"]:
        values.append(entry["low"] - 1)
    return values


def integers(front_end):
    return [s for s in TABLE if s["kind"] == "integer" and shown(s, front_end)]


def check_python():
    keywords = {
        name: p.default
        for name, p in inspect.signature(patchfield.match).parameters.items()
        if p.kind is p.KEYWORD_ONLY and name not in ("progress", "full_size")  # the call's, no option of the field
    }
    expected = {}
    for entry in TABLE:
        if not shown(entry, "python"):
            continue
        unset = entry["automatic"] is not None or entry["default"] is None
        expected[entry["key"]] = None if unset else entry["default"]
        if entry["python_former"]:
            expected[entry["python_former"]] = None
    assert keywords == expected
    for key in expected:
        assert re.search(rf"\b{key}\b", patchfield.match.__doc__), f"match's docstring lacks {key}"
    a = np.random.default_rng(1).integers(0, 256, (40, 50), dtype=np.uint8)
    for entry in integers("python"):
        key, low, high = entry["key"], entry["low"], entry["high"]
        companions = {"kernels": {"patch": 16}, "chroma_kernels": {"patch": 16}}.get(key, {})
        b = None if key == "min_distance" else a
        if entry["choices"]:
            refused = [v for v in range(low - 1, high + 2) if str(v) not in entry["choices"]]
            message = "must be " + ", ".join(entry["choices"][:-1]) + " or " + entry["choices"][-1]
        else:
            refused, message = out_of_range(entry), f"it must be from {low} to {high}"
        for value in refused:
            with pytest.raises(ValueError, match=f"{key} is {value}; .*{message}"):
                patchfield.match(a, b, **companions, **{key: value})
    # 0 threads, like None, is the default, on every route.
    assert np.array_equal(patchfield.match(a, a, threads=0).rows, patchfield.match(a, a).rows)


def check_tool(tmp_path):
    if not TOOL.is_file():
        pytest.skip(f"the command-line tool is not built ({TOOL}); set PATCHFIELD_TOOL")
    for command in ("match", "batch"):
        text = subprocess.run([str(TOOL), command, "--help"], capture_output=True, text=True, check=True).stdout
        heads = {}
        for line in text.splitlines():
            head = re.split(r"\s{2,}", line.strip())[0]
            heads[head.split(" ")[0]] = head
        for entry in TABLE:
            if not shown(entry, "tool") or (command == "batch" and entry["kind"] in ("mask", "field")):
                continue
            assert entry["tool"] in heads, f"patchfield {command} lacks {entry['tool']}"
            head = heads[entry["tool"]]
            if entry["default"] is not None and entry["kind"] in ("integer", "choice"):
                assert head.endswith(f"={entry['default']}"), head
            else:
                assert "=" not in head, head
            if entry["tool_former"]:
                assert entry["tool_former"] not in heads  # still read, not shown
    for entry in integers("tool"):
        flag = entry["tool"].split(",")[-1]
        self_mode = ["--self"] if entry["key"] == "min_distance" else ["B.png"]
        for value in out_of_range(entry):
            run = subprocess.run([str(TOOL), "match", "A.png", *self_mode, "-o", str(tmp_path / "out"), flag, str(value)],
                                 capture_output=True, text=True)
            assert run.returncode == 2 and str(value) in run.stderr, (flag, value, run.stderr)
    for former in (s["tool_former"] for s in TABLE if s["tool_former"]):
        run = subprocess.run([str(TOOL), "match", "A.png", "B.png", "-o", str(tmp_path / "out"), former],
                             capture_output=True, text=True)
        assert run.returncode == 1, run.stderr  # read, then the missing image refused


# What an Octave option needs beside it to reach its limits.
OCTAVE_COMPANIONS = {"Kernels": ", 'PatchSide', 16", "ChromaKernels": ", 'PatchSide', 16",
                     "MinDistance": ", 'SameImage', true"}


def octave_value(entry):
    """An Octave expression for a value that leaves the option at its default."""
    kind = entry["kind"]
    if kind == "integer":
        return str(entry["default"] if entry["default"] is not None else entry["low"])
    if kind == "choice":
        return f"'{entry['default']}'"
    if kind == "flag":
        return "false"
    if kind == "mask":
        return "true (size (A))"
    if kind == "field":
        return "nan (33, 43)"
    return "[]"


def check_octave(tmp_path):
    # Each module's help names the options it reads.
    helps = {"patchfield_field": REPOSITORY / "modules/patchfield_field.m",
             "patchfield_plan": REPOSITORY / "modules/patchfield_plan.m",
             "patchfield_match": REPOSITORY / "matlab/patchfield_match.m"}
    for module, path in helps.items():
        text = path.read_text()
        for entry in TABLE:
            if shown(entry, "octave") or (module == "patchfield_field" and shown(entry, "octave_field")):
                for name in entry["octave"] if entry["kind"] == "field" else entry["octave"][:1]:
                    assert f"'{name}'" in text, f"the help of {module} lacks '{name}'"
    octave = shutil.which("octave-cli")
    mex = Path(os.environ.get("PATCHFIELD_MEX_DIR", TOOL.parents[1] / "mex"))
    if not octave or not (mex / "patchfield_field.mex").is_file():
        pytest.skip("octave-cli or the MEX modules are missing")
    calls, expected = [], []
    for entry in (s for s in TABLE if s["octave"]):
        # Each name of the option, but the warm start's two, which go together.
        names = [entry["octave"]] if entry["kind"] == "field" else [[name] for name in entry["octave"]]
        for group in names:
            arguments = "".join(f", '{name}', {octave_value(entry)}" for name in group)
            arguments += OCTAVE_COMPANIONS.get(group[0], "")
            calls.append(f"patchfield_field (A, B{arguments})")
            expected.append(("ok", entry["octave"][0]))
            calls.append(f"patchfield_plan (A, B{arguments})")
            expected.append(("ok" if shown(entry, "octave") else "unknown option", entry["octave"][0]))
    for entry in integers("octave") + integers("octave_field"):
        name = entry["octave"][0]
        companions = OCTAVE_COMPANIONS.get(name, "")
        for value in out_of_range(entry):
            calls.append(f"patchfield_field (A, B, '{name}', {value}{companions})")
            expected.append((f"{name} is ", name))  # large values shown as Octave shows them
    script = tmp_path / "options.m"
    lines = ["A = uint8 (mod ((1:40)' * (1:50), 251)); B = A;"]
    for i, call in enumerate(calls):
        lines.append(f"try, {call}; disp ('{i} ok'); catch e, disp (['{i} ' strrep(e.message, \"\\n\", ' ')]); end")
    script.write_text("\n".join(lines) + "\n")
    run = subprocess.run([octave, "--norc", "--no-history", "--quiet", "--eval",
                          f"addpath ('{mex}'); source ('{script}')"], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    said = dict(line.split(" ", 1) for line in run.stdout.splitlines() if re.match(r"\d+ ", line))
    for i, (call, (what, name)) in enumerate(zip(calls, expected)):
        answer = said.get(str(i), "")
        if what == "ok":
            assert answer == "ok", (call, answer)
        else:
            assert what in answer, (call, answer)
    # Every limit of the table is named where Octave refuses a value beyond it.
    for i, call in enumerate(calls):
        for entry in integers("octave") + integers("octave_field"):
            if f"'{entry['octave'][0]}', {entry['high'] + 1}" in call:
                assert str(entry["high"]) in said[str(i)], (call, said[str(i)])


def check_docs():
    page = (REPOSITORY / "docs/pipeline.md").read_text()
    section = page.split("\n## Options\n", 1)[1].split("\n## ", 1)[0]
    rows = [line.strip().strip("|").split("|") for line in section.splitlines() if line.startswith("| `")]
    by_key = {}
    for cells in rows:
        cells = [c.strip() for c in cells]
        by_key[re.findall(r"`([^`]+)`", cells[0])[0]] = cells
    assert sorted(by_key) == sorted(s["key"] for s in TABLE)
    for entry in TABLE:
        option, tool, octave, python, default, values = by_key[entry["key"]][:6]
        names = lambda cell: set(re.findall(r"`([^`]+)`", cell)) - {"patchfield_field"}  # noqa: E731
        flags = set(entry["tool"].split(",")) - {""} | ({entry["tool_former"]} - {""})
        assert names(tool) == flags, (entry["key"], tool)
        assert names(octave) == set(entry["octave"]), (entry["key"], octave)
        assert ("patchfield_field" in octave) == shown(entry, "octave_field"), (entry["key"], octave)
        python_names = {entry["key"], entry["python_former"]} - {""}
        assert (names(python) == python_names) == shown(entry, "python"), (entry["key"], python)
        assert default == entry["default_text"], (entry["key"], default)
        if entry["kind"] == "choice":
            assert names(values) == set(entry["choices"]), (entry["key"], values)
        elif entry["choices"]:
            assert values == ", ".join(entry["choices"][:-1]) + " or " + entry["choices"][-1], (entry["key"], values)
        elif entry["kind"] == "integer":
            assert values.startswith(f"{entry['low']} to {entry['high']}"), (entry["key"], values)
    python_page = (REPOSITORY / "docs/python.md").read_text()
    for entry in TABLE:
        if shown(entry, "python"):
            assert f"`{entry['key']}`" in python_page, f"docs/python.md lacks {entry['key']}"


@pytest.mark.parametrize("front_end", ["python", "tool", "octave", "docs"])
def test_every_front_end_shows_the_options_of_the_table(front_end, tmp_path):
    checks = {"python": check_python, "tool": lambda: check_tool(tmp_path),
              "octave": lambda: check_octave(tmp_path), "docs": check_docs}
    checks[front_end]()
