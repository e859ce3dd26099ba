"""The README's examples, run as doctests so that they cannot drift."""

from __future__ import annotations

import doctest
import re
from pathlib import Path

ROOT = Path(__file__).parents[2]


def test_readme_examples_run(monkeypatch):
    text = (ROOT / "README.md").read_text()
    blocks = re.findall(r"^```pycon\n(.*?)^```$", text, flags=re.M | re.S)
    assert len(blocks) >= 5
    # One session: later blocks use the names of earlier ones, as a reader would.
    monkeypatch.chdir(ROOT)
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    globs: dict = {}
    report: list[str] = []
    for number, block in enumerate(blocks, 1):
        test = parser.get_doctest(block, globs, f"README block {number}", "README.md", 0)
        runner.run(test, out=report.append, clear_globs=False)
        globs = test.globs
    assert runner.failures == 0, "".join(report)
