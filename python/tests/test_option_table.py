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


def shown(spec, front_end):
    return front_end in spec["shown_in"]


def out_of_range(spec):
    """The values just outside an integer option's limits that every caller is refused
    (the value by which the tool and Octave let match() choose is no refusal there)."""
    values = [spec["high"] + 1]
    if spec["low"] - 1 != spec["automatic"]:
        values.append(spec["low"] - 1)
    return values


def integers(front_end):
    return [s for s in TABLE if s["kind"] == "integer" and shown(s, front_end)]


def check_python():
    keywords = {
        name: p.default
        for name, p in inspect.signature(patchfield.match).parameters.items()
        if p.kind is p.KEYWORD_ONLY and name != "progress"  # it follows the call, no option of the field
    }
    expected = {}
    for spec in TABLE:
        if not shown(spec, "python"):
            continue
        unset = spec["automatic"] is not None or spec["default"] is None
        expected[spec["key"]] = None if unset else spec["default"]
        if spec["python_former"]:
            expected[spec["python_former"]] = None
    assert keywords == expected
    for key in expected:
        assert re.search(rf"\b{key}\b", patchfield.match.__doc__), f"match's docstring lacks {key}"
    a = np.random.default_rng(1).integers(0, 256, (40, 50), dtype=np.uint8)
    for spec in integers("python"):
        key, low, high = spec["key"], spec["low"], spec["high"]
        companions = {"kernels": {"patch": 16}, "chroma_kernels": {"patch": 16}}.get(key, {})
        b = None if key == "min_distance" else a
        if spec["choices"]:
            refused = [v for v in range(low - 1, high + 2) if str(v) not in spec["choices"]]
            message = "must be " + ", ".join(spec["choices"][:-1]) + " or " + spec["choices"][-1]
        else:
            refused, message = out_of_range(spec), f"it must be from {low} to {high}"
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
        for spec in TABLE:
            if not shown(spec, "tool") or (command == "batch" and spec["kind"] in ("mask", "field")):
                continue
            assert spec["tool"] in heads, f"patchfield {command} lacks {spec['tool']}"
            head = heads[spec["tool"]]
            if spec["default"] is not None and spec["kind"] in ("integer", "choice"):
                assert head.endswith(f"={spec['default']}"), head
            else:
                assert "=" not in head, head
            if spec["tool_former"]:
                assert spec["tool_former"] not in heads  # still read, not shown
    for spec in integers("tool"):
        flag = spec["tool"].split(",")[-1]
        self_mode = ["--self"] if spec["key"] == "min_distance" else ["B.png"]
        for value in out_of_range(spec):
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


def octave_value(spec):
    """An Octave expression for a value that leaves the option at its default."""
    kind = spec["kind"]
    if kind == "integer":
        return str(spec["default"] if spec["default"] is not None else spec["low"])
    if kind == "choice":
        return f"'{spec['default']}'"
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
        for spec in TABLE:
            if shown(spec, "octave") or (module == "patchfield_field" and shown(spec, "octave_field")):
                for name in spec["octave"] if spec["kind"] == "field" else spec["octave"][:1]:
                    assert f"'{name}'" in text, f"the help of {module} lacks '{name}'"
    octave = shutil.which("octave-cli")
    mex = Path(os.environ.get("PATCHFIELD_MEX_DIR", TOOL.parents[1] / "mex"))
    if not octave or not (mex / "patchfield_field.mex").is_file():
        pytest.skip("octave-cli or the MEX modules are missing")
    calls, expected = [], []
    for spec in (s for s in TABLE if s["octave"]):
        # Each name of the option, but the warm start's two, which go together.
        names = [spec["octave"]] if spec["kind"] == "field" else [[name] for name in spec["octave"]]
        for group in names:
            arguments = "".join(f", '{name}', {octave_value(spec)}" for name in group)
            arguments += OCTAVE_COMPANIONS.get(group[0], "")
            calls.append(f"patchfield_field (A, B{arguments})")
            expected.append(("ok", spec["octave"][0]))
            calls.append(f"patchfield_plan (A, B{arguments})")
            expected.append(("ok" if shown(spec, "octave") else "unknown option", spec["octave"][0]))
    for spec in integers("octave") + integers("octave_field"):
        name = spec["octave"][0]
        companions = OCTAVE_COMPANIONS.get(name, "")
        for value in out_of_range(spec):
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
        for spec in integers("octave") + integers("octave_field"):
            if f"'{spec['octave'][0]}', {spec['high'] + 1}" in call:
                assert str(spec["high"]) in said[str(i)], (call, said[str(i)])


def check_docs():
    page = (REPOSITORY / "docs/pipeline.md").read_text()
    section = page.split("\n## Options\n", 1)[1].split("\n## ", 1)[0]
    rows = [line.strip().strip("|").split("|") for line in section.splitlines() if line.startswith("| `")]
    by_key = {}
    for cells in rows:
        cells = [c.strip() for c in cells]
        by_key[re.findall(r"`([^`]+)`", cells[0])[0]] = cells
    assert sorted(by_key) == sorted(s["key"] for s in TABLE)
    for spec in TABLE:
        option, tool, octave, python, default, values = by_key[spec["key"]][:6]
        names = lambda cell: set(re.findall(r"`([^`]+)`", cell)) - {"patchfield_field"}  # noqa: E731
        flags = set(spec["tool"].split(",")) - {""} | ({spec["tool_former"]} - {""})
        assert names(tool) == flags, (spec["key"], tool)
        assert names(octave) == set(spec["octave"]), (spec["key"], octave)
        assert ("patchfield_field" in octave) == shown(spec, "octave_field"), (spec["key"], octave)
        python_names = {spec["key"], spec["python_former"]} - {""}
        assert (names(python) == python_names) == shown(spec, "python"), (spec["key"], python)
        assert default == spec["default_text"], (spec["key"], default)
        if spec["kind"] == "choice":
            assert names(values) == set(spec["choices"]), (spec["key"], values)
        elif spec["choices"]:
            assert values == ", ".join(spec["choices"][:-1]) + " or " + spec["choices"][-1], (spec["key"], values)
        elif spec["kind"] == "integer":
            assert values.startswith(f"{spec['low']} to {spec['high']}"), (spec["key"], values)
    python_page = (REPOSITORY / "docs/python.md").read_text()
    for spec in TABLE:
        if shown(spec, "python"):
            assert f"`{spec['key']}`" in python_page, f"docs/python.md lacks {spec['key']}"


@pytest.mark.parametrize("front_end", ["python", "tool", "octave", "docs"])
def test_every_front_end_shows_the_options_of_the_table(front_end, tmp_path):
    checks = {"python": check_python, "tool": lambda: check_tool(tmp_path),
              "octave": lambda: check_octave(tmp_path), "docs": check_docs}
    checks[front_end]()
