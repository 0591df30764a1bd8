#!/usr/bin/env python3
"""Drives a report page in headless Chromium through chromedriver (the W3C WebDriver protocol,
spoken with the standard library): zooming in narrows the time range and widens the stretches,
dragging moves along the run, and hovering a stretch shows the trace line that began it.

Usage: report-interact.py PAGE.html
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.session = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        url = self.base + (path if self.session is None else "/session/" + self.session + path)
        request = urllib.request.Request(url, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=60) as answer:
            return json.loads(answer.read())["value"]

    def script(self, source, *args):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    page = os.path.abspath(sys.argv[1])
    port = free_port()
    profile = tempfile.mkdtemp()
    driver_process = subprocess.Popen(["chromedriver", "--port=%d" % port],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    problems = []
    try:
        d = Driver(port)
        for _ in range(100):
            try:
                d.call("GET", "/status")
                break
            except OSError:
                time.sleep(0.1)
        args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--window-size=1600,900"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        caps = {"capabilities": {"alwaysMatch": {"browserName": "chrome",
                                                 "goog:chromeOptions": {"args": args,
                                                                        "binary": shutil.which("chromium")}}}}
        d.session = d.call("POST", "/session", caps)["sessionId"]
        d.call("POST", "/url", {"url": "file://" + page})
        for _ in range(100):
            if d.script("return document.body.dataset.ready") == "true":
                break
            time.sleep(0.1)
        measure = """
            const r = [...document.querySelectorAll('g[data-lane="keylock"] rect.seg')]
                .filter(e => e.getAttribute('display') !== 'none');
            return {range: document.getElementById('range').textContent, shown: r.length,
                    width: r.length ? Math.max(...r.map(e => +e.getAttribute('width'))) : 0};"""
        # Every label of the time axis and the battery scale lies inside the chart, however the
        # view is set: none cut at an edge.
        cut = """
            const box = document.getElementById('chart').getBoundingClientRect();
            return [...document.querySelectorAll('#axis text, #battery text')]
                .filter(t => t.getAttribute('display') !== 'none')
                .map(t => [t.textContent, t.getBoundingClientRect()])
                .filter(([, b]) => b.width > 0 && (b.left < box.left - 0.5 || b.right > box.right + 0.5))
                .map(([text]) => text);"""
        views = {}
        whole = d.script(measure)
        views["the whole run"] = d.script(cut)
        d.script("document.getElementById('zoomIn').click(); document.getElementById('zoomIn').click();")
        zoomed = d.script(measure)
        views["zoomed in"] = d.script(cut)
        if not (zoomed["range"] != whole["range"] and zoomed["width"] > 3 * whole["width"]
                and zoomed["shown"] < whole["shown"]):
            problems.append("zooming in did not narrow the view: %s then %s" % (whole, zoomed))
        # A wheel turn at the pointer zooms too; a drag to the left moves later in the run.
        before = d.script(measure)["range"]
        d.script("""const svg = document.getElementById('chart'), box = svg.getBoundingClientRect();
            svg.dispatchEvent(new WheelEvent('wheel', {deltaY: -100, clientX: box.left + 600,
                                                       clientY: box.top + 50, cancelable: true}));""")
        wheeled = d.script(measure)["range"]
        if wheeled == before:
            problems.append("the wheel did not zoom")
        d.script("""const svg = document.getElementById('chart'), box = svg.getBoundingClientRect();
            svg.dispatchEvent(new MouseEvent('mousedown', {clientX: box.left + 800, clientY: box.top + 50, bubbles: true}));
            window.dispatchEvent(new MouseEvent('mousemove', {clientX: box.left + 400, clientY: box.top + 50}));
            window.dispatchEvent(new MouseEvent('mouseup', {}));""")
        dragged = d.script(measure)["range"]
        views["dragged"] = d.script(cut)
        # Two hours from the start: the axis has a tick on each edge.
        d.script("window.morwickReport.setView(0, 7200000);")
        views["a view with a tick on each edge"] = d.script(cut)
        for view, labels in views.items():
            if labels:
                problems.append("labels cut at the chart's edge in %s: %s" % (view, labels))
        if dragged == wheeled:
            problems.append("dragging did not move along the run")
        # Hover the first key lock in view with the real pointer.
        d.script("document.getElementById('whole').click();")
        element = d.call("POST", "/element", {"using": "css selector",
                                               "value": 'g[data-lane="keylock"] rect.seg'})
        key = [k for k in element if k.startswith("element")][0]
        d.call("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                "parameters": {"pointerType": "mouse"}, "actions": [
                    {"type": "pointerMove", "origin": {key: element[key]}, "x": 0, "y": 0}]}]})
        tip = d.script("const t = document.getElementById('tip'); return [t.style.display, t.textContent];")
        if tip[0] != "block" or "begun by: trace line " not in tip[1] or "key-lock" not in tip[1]:
            problems.append("hovering a key lock did not show the line that began it: %r" % (tip,))
        d.call("DELETE", "")
    finally:
        driver_process.terminate()
        driver_process.wait()
        shutil.rmtree(profile, ignore_errors=True)
    for p in problems:
        print("report-interact: " + p, file=sys.stderr)
    if problems:
        return 1
    print("report-interact: zoom (buttons and wheel), drag and hover work; no label cut at an edge")
    return 0


if __name__ == "__main__":
    sys.exit(main())
