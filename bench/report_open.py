#!/usr/bin/env python3
"""How fast a report.html opens and answers the mouse in headless Chromium:
the seconds from loading the file until its script is done, then the page's
own hover handler (outlines, table, each match's SSD measured on the pixels)
called at random positions and timed in the page.

    /usr/bin/python3 bench/report_open.py OUT/report.html [--calls 50]"""
import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python/tests"))
import browser  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("report")
    parser.add_argument("--calls", type=int, default=50)
    args = parser.parse_args()
    reason = browser.missing()
    if reason:
        raise SystemExit("report_open.py needs a browser: " + reason)
    session = browser.start()
    try:
        start = time.perf_counter()
        browser.open_page(session, args.report)
        opened = time.perf_counter() - start
        median, worst = session.execute_script("""
          const report = window.patchfieldReport, field = report.meta.field, times = [];
          for (let i = 0; i < arguments[0]; ++i) {
            const start = performance.now();
            report.show(Math.floor(Math.random() * field.rows), Math.floor(Math.random() * field.cols));
            times.push(performance.now() - start);
          }
          times.sort((a, b) => a - b);
          return [times[times.length >> 1], times[times.length - 1]];""", args.calls)
    finally:
        browser.stop(session)
    print(f"open until ready {opened:.2f} s; hover handler median {median:.2f} ms, worst {worst:.2f} ms "
          f"over {args.calls} calls")


if __name__ == "__main__":
    main()
