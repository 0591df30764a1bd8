#!/usr/bin/env python3
"""Checks a report page as headless Chromium drew it against the run's own trace and the tool's
own figures.

Usage: check-report.py DOM.html TRACE.jsonl ENERGY.txt [--compare COMPARE-DOM.html COMPARE.txt]

DOM.html is the document after the page's script ran (chromium --dump-dom); TRACE.jsonl the
same run's trace (morwick-sim --trace); ENERGY.txt what `run --energy` printed for it. Every lane
must be there, for the run and for the run without the program, and each lane of the run must
hold one stretch per episode the trace tells of: a key lock, a suspend, a clock shown, a dial-up
connection, a Wi-Fi radio switched on, a thread of the program; every stretch must carry, for
hovering, the trace line that began it; every colour drawn must be in the lane's legend; the
battery scale must run from 0 % to 100 %, no lower; the battery life on the page must be the
tool's, word for word, and each "empty at" the tool gives must be marked on the curve. With
--compare, the page `compare --report` drew must hold the table `compare` printed, row for row.
Exit 0 when all hold.
"""
import html.parser
import json
import re
import sys

LANES = ["power", "backlight", "keylock", "wifi", "wifi-traffic", "dialup", "dialup-traffic",
         "clock", "leds", "threads", "boxes"]
# The run without the program has none of the program's own lanes.
WITHOUT_LANES = [lane for lane in LANES if lane not in ("threads", "boxes")]


class Drawn(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.lane = None     # (run, lane) of the group being read
        self.depth = 0
        self.lanes = {}      # (run, lane) -> declared count
        self.rects = {}      # (run, lane) -> [state of each drawn stretch]
        self.curves = {}     # series -> number of points
        self.body = {}
        self.untipped = 0    # stretches whose hover text does not say what began them
        self.legend = {}     # lane -> [state of each swatch]
        self.legend_lane = None
        self.text_of = None  # what the text being read is: "tick", "empty", or an element id
        self.texts = {"tick": [], "empty": [], "battery-life": [], "comparison": []}
        self.row = None      # the comparison row being read

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        classes = (a.get("class") or "").split()
        if tag == "body":
            self.body = a
        if tag == "div" and "legend-lane" in classes:
            self.legend_lane = a.get("data-lane")
            self.legend[self.legend_lane] = []
        if tag == "span" and "swatch" in classes and self.legend_lane:
            self.legend[self.legend_lane].append(a.get("data-state"))
        if tag == "g" and "lane" in classes:
            self.lane = (a.get("data-run", "with"), a.get("data-lane"))
            self.depth = 0
            self.lanes[self.lane] = int(a.get("data-count", "0"))
            self.rects.setdefault(self.lane, [])
        elif self.lane is not None and tag == "g":
            self.depth += 1
        if self.lane and tag == "rect" and "seg" in classes:
            self.rects[self.lane].append(a.get("data-state"))
            tip = a.get("data-tip") or ""
            if "begun by: " not in tip:
                self.untipped += 1
        if tag == "polyline" and a.get("data-series"):
            points = (a.get("points") or "").split()
            self.curves[a["data-series"]] = len(points)
        if tag == "text" and self.lane and self.lane[1] == "battery":
            if "empty-mark" in classes:
                self.text_of = "empty"
            elif "tick" in classes:
                self.text_of = "tick"
        if a.get("id") == "battery-life":
            self.text_of = "battery-life"
        if tag == "tr" and "comparison-row" in classes:
            self.row = []
        if tag == "td" and self.row is not None:
            self.row.append("")
            self.text_of = "cell"

    def handle_data(self, data):
        if self.text_of == "cell":
            self.row[-1] += data
        elif self.text_of:
            self.texts[self.text_of].append(data)

    def handle_endtag(self, tag):
        if tag in ("text", "div", "td"):
            self.text_of = None
        if tag == "div":
            self.legend_lane = None
        if tag == "tr" and self.row is not None:
            self.texts["comparison"].append(self.row)
            self.row = None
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


def read_page(path):
    drawn = Drawn()
    with open(path, encoding="utf-8") as f:
        drawn.feed(f.read())
    return drawn


def battery_life_lines(energy_text):
    """The tool's battery-life lines: from its heading to the table of charge."""
    lines = energy_text.splitlines()
    start = next((i for i, l in enumerate(lines) if l.startswith("battery life on this day")), None)
    if start is None:
        return None
    end = next(i for i in range(start + 1, len(lines)) if not lines[i].startswith("  "))
    return lines[start:end]


def check_page(drawn, trace_path, energy_path, problems):
    expected = episodes(trace_path)
    if drawn.body.get("data-ready") != "true":
        problems.append("the page's script did not finish drawing")
    for run, lanes in (("with", LANES + ["battery"]), ("without", WITHOUT_LANES)):
        for lane in lanes:
            if (run, lane) not in drawn.lanes:
                problems.append("lane %s missing (%s the program)" % (lane, run))
    for key, declared in drawn.lanes.items():
        if key[1] != "battery" and len(drawn.rects.get(key, [])) != declared:
            problems.append("lane %s (%s): %d stretches drawn, %d in the data"
                            % (key[1], key[0], len(drawn.rects.get(key, [])), declared))
    rects = lambda lane: drawn.rects.get(("with", lane), [])
    got = {
        "keylock": len(rects("keylock")),
        "suspend": rects("power").count("suspend"),
        "clock": len(rects("clock")),
        "dialup": len(rects("dialup")),
        "wifi": len(rects("wifi")),
        "threads": len(rects("threads")),
    }
    for name, count in expected.items():
        if got[name] != count:
            problems.append("%s: %d stretches drawn, %d episodes in the trace" % (name, got[name], count))
    if drawn.untipped:
        problems.append("%d stretches without the trace line that began them" % drawn.untipped)
    for series in ("with", "without"):
        if drawn.curves.get(series, 0) < 2:
            problems.append("battery curve %s not drawn" % series)

    # The legend: a line per lane, a swatch for every state drawn (a thread by its role).
    for lane in LANES:
        if lane not in drawn.legend:
            problems.append("no legend for lane %s" % lane)
            continue
        states = set()
        for run in ("with", "without"):
            for state in drawn.rects.get((run, lane), []):
                states.add(state.split(" (")[0] if lane == "threads" else state)
        missing = states - set(drawn.legend[lane])
        if missing:
            problems.append("lane %s: colours without a legend: %s" % (lane, sorted(missing)))

    # The battery scale: 0 % to 100 %, nothing below empty.
    ticks = [float(t.rstrip(" %")) for t in drawn.texts["tick"] if t.endswith(" %")]
    if not ticks or min(ticks) != 0 or max(ticks) != 100:
        problems.append("the battery scale is not 0 %% to 100 %%: %s" % ticks)

    with open(energy_path, encoding="utf-8") as f:
        energy = f.read()
    life = battery_life_lines(energy)
    shown = "".join(drawn.texts["battery-life"]).splitlines()
    if life is None:
        problems.append("the tool printed no battery life")
    elif shown != life:
        problems.append("battery life on the page %r, the tool's %r" % (shown, life))
    empties = re.findall(r"empty at ([0-9]+:[0-9]{2}\.[0-9]{3})", "\n".join(life or []))
    marks = "".join(drawn.texts["empty"])
    for moment in empties:
        if "empty at " + moment not in marks:
            problems.append("the curve does not say it is empty at %s" % moment)
    return got, ticks, len(empties)


def check_comparison(dom_path, table_path, problems):
    drawn = read_page(dom_path)
    with open(table_path, encoding="utf-8") as f:
        printed = [l for l in f.read().splitlines() if re.match(r"^ *[0-9]+ ", l)]
    rows = drawn.texts["comparison"]
    if len(rows) != len(printed) or not rows:
        problems.append("comparison: %d rows on the page, %d printed" % (len(rows), len(printed)))
        return 0
    for cells, line in zip(rows, printed):
        # Every cell of the page's row stands in the printed row, in order.
        at = 0
        for cell in cells:
            if cell.strip() == "":
                continue
            found = line.find(cell.strip(), at)
            if found < 0:
                problems.append("comparison: %r is not in the printed row %r" % (cell, line))
                break
            at = found + len(cell.strip())
    return len(rows)


def main():
    args = sys.argv[1:]
    compare = None
    if len(args) == 6 and args[3] == "--compare":
        compare = args[4:6]
        args = args[:3]
    if len(args) != 3:
        print(__doc__.strip().splitlines()[3], file=sys.stderr)
        return 2
    drawn = read_page(args[0])
    problems = []
    got, ticks, empties = check_page(drawn, args[1], args[2], problems)
    compared = check_comparison(*compare, problems) if compare else None
    for p in problems:
        print("check-report: " + p, file=sys.stderr)
    if problems:
        return 1
    print("check-report: %d lanes; %s" % (len(drawn.lanes),
          ", ".join("%s %d" % (k, v) for k, v in sorted(got.items()))))
    print("check-report: legend for every lane; battery scale %g %% to %g %%; battery life as "
          "the tool gives it, %d empty moment(s) marked" % (min(ticks), max(ticks), empties))
    if compared is not None:
        print("check-report: the comparison's %d rows as compare printed them" % compared)
    print("check-report: page script drew in %s ms, page ready %s ms after navigation began"
          % (drawn.body.get("data-draw-ms"), drawn.body.get("data-ready-ms")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
