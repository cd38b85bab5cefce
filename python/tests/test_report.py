"""report.html, index.html and the inpainting page: what the files hold, read
back here without a browser, and what a real browser shows of them (headless
Chromium through Selenium, one session for every check; skipped with the
reason where no browser is installed, unless PATCHFIELD_REQUIRE_BROWSER is set,
as scripts/test sets it)."""

import base64
import io
import json
import os
import re
import subprocess
import zlib
from pathlib import Path

import numpy as np
import pytest

import patchfield
import browser as browsers
from conftest import IMAGES, TOOL, write_pnm


def blobs(page):
    """The JSON record and the base64 blobs of a page, by id."""
    meta = json.loads(re.search(r'<script type="application/json" id="pf-meta">(.*?)</script>', page, re.S).group(1))
    found = dict(re.findall(r'<script type="text/plain" id="([^"]+)">([^<]*)</script>', page))
    return meta, {key: base64.b64decode(value) for key, value in found.items()}


def embedded_field(page):
    """The matched rows and columns of every slot that a report embeds, (H', W', k), -1 for none."""
    meta, data = blobs(page)
    field = meta["field"]
    dtype = np.dtype("<i2" if field["offset_bits"] == 16 else "<i4")
    rows, cols = [], []
    for i, n in enumerate(field["chunks"]):
        values = np.frombuffer(zlib.decompress(data[f"pf-field-{i}"]), dtype)
        assert values.size == 2 * n
        rows.append(values[:n])
        cols.append(values[n:])
    shape = (field["rows"], field["cols"], field["k"])
    dr, dc = np.concatenate(rows).reshape(shape), np.concatenate(cols).reshape(shape)
    none = dr == field["no_match"]
    r, c = np.indices(shape[:2])
    return np.where(none, -1, dr + r[..., None]), np.where(none, -1, dc + c[..., None])


def field_of(folder):
    rows, cols, ssd = (np.load(folder / f"{name}.npy") for name in ("rows", "cols", "ssd"))
    return (rows, cols, ssd) if rows.ndim == 3 else (rows[..., None], cols[..., None], ssd[..., None])


@pytest.fixture(scope="module")
def runs(tmp_path_factory, tool, castel, klimt):
    """The folders of a run with k = 2 on two castel crops of different sizes,
    of Klimt in colour against itself, of a masked run, of a batch of two
    pairs and one that fails, and an inpainted image."""
    base = tmp_path_factory.mktemp("report")
    a, b = castel
    write_pnm(base / "a.pgm", a)
    write_pnm(base / "b.pgm", b)
    tool("match", base / "a.pgm", base / "b.pgm", "-k", "2", "-o", base / "run")
    write_pnm(base / "klimt.ppm", klimt)
    tool("match", base / "klimt.ppm", "--self", "-k", "3", "-o", base / "colour")
    mask = np.full(a.shape, 255, np.uint8)
    mask[:, :40] = 0
    write_pnm(base / "mask.pgm", mask)
    tool("match", base / "a.pgm", base / "b.pgm", "--mask-a", base / "mask.pgm", "-o", base / "masked")
    (base / "pairs.txt").write_text(f"{base / 'a.pgm'} {base / 'b.pgm'} first\n"
                                    f"{base / 'b.pgm'} {base / 'a.pgm'} second\n"
                                    f"{base / 'a.pgm'} {base / 'missing.pgm'} broken\n")
    subprocess.run([TOOL, "batch", base / "pairs.txt", "-o", base / "batch", "-q"], capture_output=True)
    hole = np.zeros(a.shape, np.uint8)
    hole[40:70, 60:100] = 255
    write_pnm(base / "hole.pgm", hole)
    tool("inpaint", base / "a.pgm", base / "hole.pgm", "-o", base / "filled.png")
    return base


# ---- the files -------------------------------------------------------------


def test_the_report_embeds_every_slot_of_the_field_and_the_pictures_as_written(runs):
    page = (runs / "run" / "report.html").read_text()
    rows, cols, _ = field_of(runs / "run")
    got_rows, got_cols = embedded_field(page)
    np.testing.assert_array_equal(got_rows, rows)
    np.testing.assert_array_equal(got_cols, cols)
    meta, data = blobs(page)
    for picture in meta["pictures"]:  # the bytes of the folder's files
        assert data["pf-picture-" + picture["key"]] == (runs / "run" / picture["file"]).read_bytes()
    assert [p["file"] for p in meta["pictures"]] == ["offsets.png", "coords.png", "rebuilt.png", "error.png"]
    # The summary's mean and median, to its digits.
    summary = (runs / "run" / "summary.txt").read_text()
    assert meta["summary"] == summary
    assert f"mean {meta['histogram']['mean_text']}, median {meta['histogram']['median_text']}" in summary
    # The histogram in quarter octaves: bin 0 SSD 0, bin n 2^((n - 1) / 4) <= SSD < 2^(n / 4).
    ssd = field_of(runs / "run")[2].ravel().astype(np.float64)
    bins = np.where(ssd == 0, 0, np.floor(np.log2(np.maximum(ssd, 1)) * 4) + 1).astype(int)
    np.testing.assert_array_equal(meta["histogram"]["counts"], np.bincount(bins))
    assert meta["histogram"]["matched"] == rows.size
    # Nothing to load: no address but data: URLs, and a policy that forbids the rest.
    assert "Content-Security-Policy" in page and "default-src 'none'" in page
    assert not re.search(r"""(src|href)\s*=\s*["'](?!data:)""", page)
    assert not re.search(r"https?://(?!www\.w3\.org/2000/svg)", page)


def test_a_masked_run_embeds_its_mask_and_positions_without_a_match(runs):
    page = (runs / "masked" / "report.html").read_text()
    meta, data = blobs(page)
    assert meta["masks"] == {"a": True, "b": False} and "pf-mask-a" in data
    rows, _ = embedded_field(page)
    assert (rows[:, :40] == -1).all() and (rows[:, 40:] >= 0).all()


def test_report_makes_the_runs_page_again_from_its_folder(runs, tool):
    # Arrays of the image's size too, cut to the patch positions.
    tool("match", runs / "a.pgm", runs / "b.pgm", "-k", "2", "--full-size", "-o", runs / "full")
    for name in ("full", "run"):
        written = (runs / name / "report.html").read_bytes()
        (runs / name / "report.html").unlink()
        tool("report", runs / name)
        assert (runs / name / "report.html").read_bytes() == written, name
    folder = runs / "run"
    # Another folder's images do not fit its field: refused, naming the file.
    result = subprocess.run([TOOL, "report", folder,
                             "--a", IMAGES / "Klimt/Klimt.ppm", "--b", IMAGES / "Klimt/Klimt.ppm"],
                            capture_output=True, text=True)
    assert result.returncode == 1 and "rows.npy" in result.stderr, result.stderr
    assert (folder / "report.html").read_bytes() == written


def test_a_report_of_castel_is_about_twice_its_four_pictures(tmp_path, tool):
    frames = IMAGES / "mbt-depth/castel/castel"
    tool("match", frames / "image_0000.pgm", frames / "image_0001.pgm", "-o", tmp_path / "out")
    pictures = sum((tmp_path / "out" / f).stat().st_size for f in ("offsets.png", "coords.png", "rebuilt.png", "error.png"))
    assert (tmp_path / "out" / "report.html").stat().st_size <= 2.25 * pictures


def test_no_report_and_the_batch_index(runs, tool, tmp_path):
    tool("match", runs / "a.pgm", runs / "b.pgm", "--no-report", "-o", tmp_path / "out")
    assert not (tmp_path / "out" / "report.html").exists()
    index = (runs / "batch" / "index.html").read_text()
    meta, _ = blobs(index)
    assert [(p["name"], p["status"], p["report"]) for p in meta["pairs"]] == [
        ("first", "done", "first/report.html"), ("second", "done", "second/report.html"), ("broken", "failed", "")]
    assert all(p["thumbnail"].startswith("data:image/png;base64,") for p in meta["pairs"][:2])


def test_pythons_batch_writes_the_reports_and_the_index_unless_told_not_to(runs, tmp_path):
    pairs = [(runs / "a.pgm", runs / "b.pgm", "first")]
    patchfield.batch.run(pairs, tmp_path / "with", workers=1)
    patchfield.batch.run(pairs, tmp_path / "without", workers=1, report=False)
    assert (tmp_path / "with/first/report.html").is_file()
    assert not (tmp_path / "without/first/report.html").exists()
    for folder, link in (("with", "first/report.html"), ("without", "")):
        meta, _ = blobs((tmp_path / folder / "index.html").read_text())
        assert [(p["name"], p["report"]) for p in meta["pairs"]] == [("first", link)]


def test_python_writes_the_report_of_the_tool_but_its_names(castel, runs, tmp_path):
    a, b = castel
    result = patchfield.match(a, b, k=2)
    result.save_report(tmp_path / "report.html")
    page = (tmp_path / "report.html").read_text()
    rows, cols = embedded_field(page)
    np.testing.assert_array_equal(rows, result.rows)
    np.testing.assert_array_equal(cols, result.cols)
    meta, data = blobs(page)
    tool_meta, tool_data = blobs((runs / "run" / "report.html").read_text())
    assert data == tool_data  # the images, the field and the pictures drawn as the tool draws them
    assert meta["histogram"] == tool_meta["histogram"]
    frame = result._repr_html_()
    assert frame.startswith("<iframe srcdoc=") and 'sandbox="allow-scripts"' in frame


# ---- in a browser ----------------------------------------------------------


@pytest.fixture(scope="module")
def browser():
    """One headless Chromium for every check of this file."""
    reason = browsers.missing()
    if reason:
        if os.environ.get("PATCHFIELD_REQUIRE_BROWSER"):
            pytest.fail("the browser tests must run here, but " + reason)
        pytest.skip("the browser tests need a browser: " + reason)
    session = browsers.start()
    yield session
    browsers.stop(session)


open_page, hover = browsers.open_page, browsers.hover


def expect_quiet(browser, url):
    """No message on the console, and no request but for the page and data: URLs (the
    browser's own pages, chrome://, load their parts meanwhile)."""
    assert [entry for entry in browser.get_log("browser") if entry["level"] in ("SEVERE", "WARNING")] == []
    requested = []
    for entry in browser.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            request = message["params"]
            if not request.get("documentURL", "").startswith("chrome://"):
                requested.append(request["request"]["url"])
    assert url in requested and all(u == url or u.startswith("data:") for u in requested), requested


def readout(browser):
    position = browser.find_element("id", "position")
    cells = [[td.text for td in tr.find_elements("tag name", "td")]
             for tr in browser.find_elements("css selector", "#matches tbody tr")]
    return (int(position.get_attribute("data-row")), int(position.get_attribute("data-col"))), cells


@pytest.mark.parametrize("run", ["colour", "run"])  # the grey pair last: the checks below go on with it
def test_hovering_shows_each_positions_matches_as_the_field_files_hold_them(browser, runs, run):
    url = open_page(browser, runs / run / "report.html")
    rows, cols, ssd = field_of(runs / run)
    h, w, k = rows.shape
    for row, col in [(0, 0), (0, w - 1), (h - 1, 0), (h - 1, w - 1), (h // 2, w // 3)]:
        hover(browser, "stage-a", row, col)
        position, cells = readout(browser)
        assert position == (row, col)
        assert [(int(c[1]), int(c[2]), int(c[4])) for c in cells] == [
            (rows[row, col, s], cols[row, col, s], ssd[row, col, s]) for s in range(k)]
        assert [c[3] for c in cells] == [f"{rows[row, col, s] - row:+d}, {cols[row, col, s] - col:+d}"
                                         .replace("+0", "0").replace("-", "\u2212") for s in range(k)]
    if run == "colour":
        expect_quiet(browser, url)
        return
    # Click to hold a position; the arrow keys move it by one.
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys

    hover(browser, "stage-a", 5, 7)
    ActionChains(browser).click().perform()
    hover(browser, "stage-a", 20, 30)  # held: the mouse no longer moves it
    assert readout(browser)[0] == (5, 7)
    browser.find_element("tag name", "body").send_keys(Keys.ARROW_RIGHT, Keys.ARROW_DOWN, Keys.ARROW_DOWN)
    position, cells = readout(browser)
    assert position == (7, 8)
    assert int(cells[0][4]) == ssd[7, 8, 0]
    # k outlines in B, one in A.
    assert len(browser.find_elements("css selector", "#marks-b rect")) == k
    assert len(browser.find_elements("css selector", "#marks-a rect")) == 1
    expect_quiet(browser, url)


def test_the_overlays_switch_and_the_page_is_drawn(browser, runs):
    from PIL import Image

    url = open_page(browser, runs / "run" / "report.html")
    stage = browser.find_element("id", "stage-a")
    plain = np.asarray(Image.open(io.BytesIO(stage.screenshot_as_png)).convert("RGB"), np.int16)
    assert plain.std() > 20  # the castel crop, not a blank stage
    overlay = browser.find_element("id", "overlay")
    assert not overlay.is_displayed()
    shots = {}
    for key in ("offsets", "coords", "rebuilt", "error"):
        browser.find_element("id", "overlay-" + key).click()
        assert overlay.is_displayed() and overlay.get_attribute("data-picture") == key
        assert browser.execute_script("return arguments[0].naturalWidth", overlay) > 0
        shots[key] = np.asarray(Image.open(io.BytesIO(stage.screenshot_as_png)).convert("RGB"), np.int16)
        # A rebuilt from B's patches is close to A itself.
        assert np.abs(shots[key] - plain).mean() > (0.5 if key == "rebuilt" else 5), key
    assert np.abs(shots["offsets"] - shots["error"]).mean() > 2
    browser.find_element("id", "overlay-none").click()
    assert not overlay.is_displayed()
    # The histogram: a bar per quarter octave, the mean and the median marked.
    assert len(browser.find_elements("css selector", "#histogram rect.bar")) > 10
    assert len(browser.find_elements("css selector", "#histogram line")) == 2
    assert "mean" in browser.find_element("id", "ssd-stats").text
    expect_quiet(browser, url)


def test_a_masked_run_shows_its_mask_and_the_positions_without_a_match(browser, runs):
    url = open_page(browser, runs / "masked" / "report.html")
    assert browser.find_element("id", "mask-a").is_displayed()
    hover(browser, "stage-a", 10, 5)
    assert readout(browser)[1] == [["1", "no match", "", "", "", ""]]
    expect_quiet(browser, url)


def test_the_index_links_every_pair_to_its_report(browser, runs):
    url = open_page(browser, runs / "batch" / "index.html")
    names = [tr.get_attribute("data-name") for tr in browser.find_elements("css selector", "#pairs tbody tr")]
    assert names == ["first", "second", "broken"]
    links = browser.find_elements("css selector", "#pairs tbody a")
    targets = sorted({link.get_attribute("href") for link in links})
    assert targets == [(runs / "batch" / name / "report.html").as_uri() for name in ("first", "second")]
    assert len(browser.find_elements("css selector", "#pairs img")) == 2
    expect_quiet(browser, url)
    browser.find_element("link text", "second").click()
    assert browsers.wait_until_ready(browser) == "true"
    assert browser.find_element("id", "title").text == "b.pgm against a.pgm"


def test_the_inpainted_page_slides_from_before_to_after(browser, runs):
    url = open_page(browser, runs / "filled.html")
    clip = browser.find_element("id", "after-clip")
    first = clip.value_of_css_property("clip-path")
    browser.execute_script("const s = document.getElementById('slider'); s.value = 900;"
                           "s.dispatchEvent(new Event('input'));")
    assert clip.value_of_css_property("clip-path") != first
    assert "rows" in browser.find_element("id", "caption-compare").text  # framed around the hole
    expect_quiet(browser, url)


def test_the_jupyter_frame_works_in_its_sandbox(browser, castel, tmp_path):
    a, b = castel
    result = patchfield.match(a, b)
    page = tmp_path / "notebook.html"
    page.write_text("<!DOCTYPE html><html><body>" + result._repr_html_() + "</body></html>")
    browser.get(page.as_uri())
    browser.switch_to.frame(browser.find_element("tag name", "iframe"))
    try:
        assert browsers.wait_until_ready(browser) == "true"
        hover(browser, "stage-a", 3, 4)
        position, cells = readout(browser)
        assert position == (3, 4) and int(cells[0][4]) == result.ssd[3, 4, 0]
    finally:
        browser.switch_to.default_content()
