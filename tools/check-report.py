#!/usr/bin/env python3
"""Checks a report page as headless Chromium drew it against the run's own trace.

Usage: check-report.py DOM.html TRACE.jsonl

DOM.html is the document after the page's script ran (chromium --dump-dom); TRACE.jsonl the
same run's trace (morwick-sim --trace). Every lane must be there, and each lane must hold one
stretch per episode the trace tells of: a key lock, a suspend, a clock shown, a dial-up
connection, a Wi-Fi radio switched on, a thread of the program; and every stretch must carry,
for hovering, the trace line that began it. Exit 0 when all hold.
"""
import html.parser
import json
import sys

LANES = ["power", "backlight", "keylock", "wifi", "wifi-traffic", "dialup", "dialup-traffic",
         "clock", "leds", "threads", "boxes", "battery"]


class Drawn(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.lane = None
        self.depth = 0
        self.lanes = {}      # lane -> declared count
        self.rects = {}      # lane -> [state of each drawn stretch]
        self.curves = {}     # series -> number of points
        self.body = {}
        self.untipped = 0    # stretches whose hover text does not say what began them

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "body":
            self.body = a
        if tag == "g" and "lane" in (a.get("class") or "").split():
            self.lane = a.get("data-lane")
            self.depth = 0
            self.lanes[self.lane] = int(a.get("data-count", "0"))
            self.rects.setdefault(self.lane, [])
        elif self.lane is not None and tag == "g":
            self.depth += 1
        if self.lane and tag == "rect" and "seg" in (a.get("class") or "").split():
            self.rects[self.lane].append(a.get("data-state"))
            tip = a.get("data-tip") or ""
            if "begun by: " not in tip:
                self.untipped += 1
        if tag == "polyline" and a.get("data-series"):
            points = (a.get("points") or "").split()
            self.curves[a["data-series"]] = len(points)

    def handle_endtag(self, tag):
        if tag == "g" and self.lane is not None:
            if self.depth == 0:
                self.lane = None
            else:
                self.depth -= 1


def episodes(trace_path):
    counts = {"keylock": 0, "suspend": 0, "clock": 0, "dialup": 0, "wifi": 0, "threads": 0}
    programs = set()
    radio = False
    with open(trace_path, encoding="utf-8") as f:
        for text in f:
            line = json.loads(text)
            if line.get("kind") != "event":
                continue
            event = line.get("event")
            if event == "key-lock" and line.get("locked") is True:
                counts["keylock"] += 1
            elif event == "suspend":
                counts["suspend"] += 1
            elif event == "clock" and line.get("shown") is True:
                counts["clock"] += 1
            elif event == "dialup" and line.get("up") is True:
                counts["dialup"] += 1
            elif event in ("wlan-power", "wlan-radio"):
                on = line.get("on") is True
                if on and not radio:
                    counts["wifi"] += 1
                radio = on
            elif event == "process-start" and str(line.get("path", "")).lower() == "\\windows\\morwick.exe":
                programs.add(line.get("pid"))
            elif event == "thread-start" and line.get("pid") in programs:
                counts["threads"] += 1
    return counts


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    drawn = Drawn()
    with open(sys.argv[1], encoding="utf-8") as f:
        drawn.feed(f.read())
    expected = episodes(sys.argv[2])
    problems = []
    if drawn.body.get("data-ready") != "true":
        problems.append("the page's script did not finish drawing")
    for lane in LANES:
        if lane not in drawn.lanes:
            problems.append("lane %s missing" % lane)
    for lane, declared in drawn.lanes.items():
        if lane != "battery" and len(drawn.rects.get(lane, [])) != declared:
            problems.append("lane %s: %d stretches drawn, %d in the data"
                            % (lane, len(drawn.rects.get(lane, [])), declared))
    got = {
        "keylock": len(drawn.rects.get("keylock", [])),
        "suspend": drawn.rects.get("power", []).count("suspend"),
        "clock": len(drawn.rects.get("clock", [])),
        "dialup": len(drawn.rects.get("dialup", [])),
        "wifi": len(drawn.rects.get("wifi", [])),
        "threads": len(drawn.rects.get("threads", [])),
    }
    for name, count in expected.items():
        if got[name] != count:
            problems.append("%s: %d stretches drawn, %d episodes in the trace" % (name, got[name], count))
    if drawn.untipped:
        problems.append("%d stretches without the trace line that began them" % drawn.untipped)
    for series in ("with", "without"):
        if drawn.curves.get(series, 0) < 2:
            problems.append("battery curve %s not drawn" % series)
    for p in problems:
        print("check-report: " + p, file=sys.stderr)
    if problems:
        return 1
    print("check-report: %d lanes; %s" % (len(drawn.lanes),
          ", ".join("%s %d" % (k, v) for k, v in sorted(got.items()))))
    print("check-report: page script drew in %s ms, page ready %s ms after navigation began"
          % (drawn.body.get("data-draw-ms"), drawn.body.get("data-ready-ms")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
