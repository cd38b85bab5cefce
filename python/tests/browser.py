"""Headless Chromium through Selenium, for the report's tests and
scripts/report-screenshot: found on PATH or through PATCHFIELD_CHROMIUM and
PATCHFIELD_CHROMEDRIVER, started without the background connections that a
closed network refuses and a report never makes."""

import os
import shutil
import tempfile
import time
from pathlib import Path


def programs():
    """(chromium, chromedriver), each None when not found."""
    chromium = os.environ.get("PATCHFIELD_CHROMIUM") or next(
        filter(None, map(shutil.which, ("chromium", "chromium-browser", "google-chrome"))), None)
    driver = os.environ.get("PATCHFIELD_CHROMEDRIVER") or shutil.which("chromedriver")
    return chromium, driver


def missing():
    """Why no browser can be started here, or None."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "selenium is not installed (Debian: python3-selenium)"
    if None in programs():
        return ("no Chromium and ChromeDriver (Debian: chromium, chromium-driver; "
                "or set PATCHFIELD_CHROMIUM and PATCHFIELD_CHROMEDRIVER)")
    return None


def start(width=1280, height=900):
    """A new headless session with a profile of its own (removed by stop()),
    logging the console and the network."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    chromium, driver = programs()
    profile = tempfile.mkdtemp(prefix="patchfield-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--window-size={width},{height}",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium starts as root only without its sandbox
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    session = webdriver.Chrome(service=Service(driver), options=options)
    session.profile = profile
    return session


def stop(session):
    session.quit()
    shutil.rmtree(session.profile, ignore_errors=True)


def wait_until_ready(session):
    """The page's state once its script is done: "true", or "failed" with the reason shown."""
    state = None
    for _ in range(400):
        state = session.execute_script("return document.body && document.body.dataset.ready")
        if state:
            break
        time.sleep(0.05)
    return state


def open_page(session, path):
    """Opens a page from disk and waits for its script; returns its URL."""
    session.get_log("browser")
    session.get_log("performance")
    url = Path(path).resolve().as_uri()
    session.get(url)
    state = wait_until_ready(session)
    assert state == "true", session.execute_script("return document.getElementById('failure')?.textContent")
    return url


def hover(session, element_id, row, col):
    """The mouse over pixel (row, col) of image A of a report."""
    from selenium.webdriver.common.action_chains import ActionChains

    element = session.find_element("id", element_id)
    width, height, rows, cols = session.execute_script(
        "const b = arguments[0].getBoundingClientRect(), a = window.patchfieldReport.meta.a;"
        "return [b.width, b.height, a.rows, a.cols];", element)
    # From the element's centre, where WebDriver puts the origin.
    ActionChains(session).move_to_element_with_offset(
        element, round((col + 0.5) / cols * width - width / 2), round((row + 0.5) / rows * height - height / 2)).perform()
