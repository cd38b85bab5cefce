"""What progress=True shows: a tqdm bar when tqdm is installed and standard
error is a terminal (or the call runs in a notebook), else plain lines on
standard error, one as each step begins and at most one a second within it."""

import sys
import time

LINE_INTERVAL = 1.0  # seconds between the lines of one step


def tqdm_bar():
    """tqdm's bar class where it can be drawn, or None."""
    if not (sys.stderr.isatty() or "ipykernel" in sys.modules):
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm


class Steps:
    """A call's progress as steps with a label, each counting its units done
    of a total; a new label begins a new step (a new bar, or a new line)."""

    def __init__(self, what):
        self.what, self.bar_class = what, tqdm_bar()
        self.bar, self.label, self.line_at, self.start = None, None, 0.0, time.perf_counter()

    def __call__(self, label, done, total, unit="steps"):
        if self.bar_class is not None:
            if label != self.label:
                self.close()
                self.bar = self.bar_class(total=total, desc=f"{self.what}: {label}", unit=unit,
                                          file=sys.stderr, leave=False)
            self.bar.update(done - self.bar.n)
        else:
            now = time.perf_counter()
            if label != self.label or now - self.line_at >= LINE_INTERVAL:
                self.line_at = now
                count = f", {done} of {total} {unit}" if total > 1 else ""
                print(f"{self.what}: {now - self.start:7.2f} s  {label}{count}", file=sys.stderr, flush=True)
        self.label = label

    def close(self):
        if self.bar is not None:
            self.bar.close()
            self.bar = None
