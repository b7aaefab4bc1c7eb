#!/usr/bin/env python3
"""Writes the four local pages of the benchmark corpus into a folder: editor.html, document.html,
dashboard.html and desktop.html (the desktop uses wallpaper.jpg beside it). Usage: corpus_pages.py <folder>
<source file shown in the editor>. Everything is fixed or drawn from a seeded generator, so the pages are the same on
every run."""
import html
import math
import random
import re
import sys

folder, source_path = sys.argv[1], sys.argv[2]
rng = random.Random(2026)
FONT = "font-family: 'DejaVu Sans', sans-serif;"
MONO = "font-family: 'DejaVu Sans Mono', monospace;"

KEYWORDS = r"\b(namespace|const|auto|return|for|if|else|while|static_cast|struct|class|int|int64_t|uint8_t|uint32_t|" \
           r"uint64_t|size_t|double|float|bool|void|std|using|constexpr|inline|switch|case|default|break|continue)\b"


def highlight(line):
    text = html.escape(line)
    if text.lstrip().startswith("//"):
        return f'<span style="color:#6a9955">{text}</span>'
    text = re.sub(r"(&quot;[^&]*&quot;)", r'<span style="color:#ce9178">\1</span>', text)
    text = re.sub(r"\b(\d+(\.\d+)?f?)\b", r'<span style="color:#b5cea8">\1</span>', text)
    text = re.sub(KEYWORDS, r'<span style="color:#569cd6">\1</span>', text)
    text = re.sub(r"\b([a-z][A-Za-z0-9]*)(\()", r'<span style="color:#dcdcaa">\1</span>\2', text)
    return text


def editor():
    lines = open(source_path, encoding="utf-8").read().splitlines()[60:130]
    tree = "".join(
        f'<div style="padding:3px 0 3px {12 + 14 * depth}px;{"background:#37373d;" if name == "MedianCutPalette.cpp" else ""}">'
        f'<span style="color:{colour}">&#9632;</span> {name}</div>'
        for depth, name, colour in [(0, "src", "#c5c5c5"), (1, "core", "#c5c5c5"), (1, "imaging", "#c5c5c5"),
                                    (2, "ImageEncoder.cpp", "#519aba"), (2, "ImageEncoder.h", "#a074c4"),
                                    (2, "MedianCutPalette.cpp", "#519aba"), (2, "MedianCutPalette.h", "#a074c4"),
                                    (2, "PngQuantizer.cpp", "#519aba"), (2, "PngWriter.cpp", "#519aba"),
                                    (1, "platform", "#c5c5c5"), (0, "tests", "#c5c5c5"), (0, "bench", "#c5c5c5"),
                                    (0, "CMakeLists.txt", "#e37933"), (0, "README.md", "#42a5f5")])
    code = "".join(
        f'<div><span style="display:inline-block;width:48px;color:#858585;text-align:right;margin-right:18px">{n + 61}</span>'
        f'{highlight(line)}</div>' for n, line in enumerate(lines))
    return f"""<!doctype html><html><body style="margin:0;background:#1e1e1e;color:#d4d4d4;{FONT}font-size:13px">
<div style="height:30px;background:#3c3c3c;color:#ccc;line-height:30px;padding-left:80px">MedianCutPalette.cpp - qiro</div>
<div style="display:flex;height:calc(100vh - 52px)">
<div style="width:48px;background:#333"></div>
<div style="width:260px;background:#252526;padding-top:8px">{tree}</div>
<div style="flex:1;overflow:hidden">
<div style="height:35px;background:#2d2d2d;display:flex">
<div style="background:#1e1e1e;padding:9px 18px;border-top:1px solid #0078d4">MedianCutPalette.cpp</div>
<div style="padding:9px 18px;color:#969696">PngQuantizer.cpp</div></div>
<div style="{MONO}font-size:14px;line-height:19px;white-space:pre;padding-top:6px">{code}</div></div>
<div style="width:110px;background:#1e1e1e;border-left:1px solid #333;opacity:.6"></div></div>
<div style="height:22px;background:#007acc;color:#fff;line-height:22px;padding-left:12px;font-size:12px">
main &nbsp; Ln 88, Col 17 &nbsp; Spaces: 4 &nbsp; UTF-8 &nbsp; C++</div></body></html>"""


WORDS = ("the image palette colour screen capture region pixel export window layer quality file encoder folder "
         "history preset text recognition shadow border gradient background annotation arrow blur highlight user "
         "setting shortcut display").split()


def sentence():
    words = [rng.choice(WORDS) for _ in range(rng.randint(8, 18))]
    return " ".join(words).capitalize() + "."


def document():
    paragraphs = "".join(f"<p>{' '.join(sentence() for _ in range(rng.randint(3, 6)))}</p>" for _ in range(9))
    rows = "".join(f"<tr><td>{rng.choice(WORDS).title()}</td><td>{rng.randint(10, 999)}</td>"
                   f"<td>{rng.randint(1, 99)}.{rng.randint(0, 9)} %</td></tr>" for _ in range(6))
    return f"""<!doctype html><html><body style="margin:0;background:#e8eaed;{FONT}">
<div style="height:64px;background:#fff;border-bottom:1px solid #dadce0;display:flex;align-items:center;padding-left:24px">
<div style="width:28px;height:36px;background:#4285f4;border-radius:3px"></div>
<div style="margin-left:14px;font-size:18px;color:#202124">Export formats - notes</div></div>
<div style="width:816px;margin:24px auto;background:#fff;box-shadow:0 1px 3px rgba(60,64,67,.3);padding:72px 96px;
font-family:'DejaVu Serif',serif;font-size:15px;line-height:1.6;color:#202124">
<h1 style="{FONT}font-size:26px;color:#1a1a1a">Choosing an export format</h1>
{paragraphs[:len(paragraphs) // 2]}
<table style="border-collapse:collapse;width:100%;{FONT}font-size:13px;margin:18px 0">
<tr style="background:#f1f3f4"><th style="text-align:left;padding:6px">Format</th><th style="text-align:left">Size (KB)</th>
<th style="text-align:left">Share</th></tr>{rows}</table>
<h2 style="{FONT}font-size:19px">Palette and lossless files</h2>{paragraphs[len(paragraphs) // 2:]}</div></body></html>"""


def line_chart(width, height, series):
    paths = []
    for colour, seed in series:
        local = random.Random(seed)
        value, points = height / 2, []
        for i in range(40):
            value = min(height - 10, max(10, value + local.uniform(-18, 18)))
            points.append(f"{i * width / 39:.1f},{value:.1f}")
        paths.append(f'<polyline fill="none" stroke="{colour}" stroke-width="2.5" points="{" ".join(points)}"/>')
        paths.append(f'<polygon fill="{colour}" fill-opacity="0.12" points="0,{height} {" ".join(points)} {width},{height}"/>')
    grid = "".join(f'<line x1="0" x2="{width}" y1="{y}" y2="{y}" stroke="#e5e7eb"/>' for y in range(0, height, 40))
    return f'<svg width="{width}" height="{height}">{grid}{"".join(paths)}</svg>'


def bar_chart(width, height):
    bars = "".join(
        f'<rect x="{i * 34 + 6}" y="{height - h}" width="22" height="{h}" rx="3" fill="url(#bar)"/>'
        for i, h in enumerate(rng.randint(30, height - 10) for _ in range(width // 34)))
    return (f'<svg width="{width}" height="{height}"><defs><linearGradient id="bar" x1="0" y1="0" x2="0" y2="1">'
            f'<stop offset="0" stop-color="#6366f1"/><stop offset="1" stop-color="#06b6d4"/></linearGradient></defs>{bars}</svg>')


def pie_chart(radius):
    shares, start, parts = [35, 25, 20, 12, 8], -math.pi / 2, []
    colours = ["#f97316", "#22c55e", "#3b82f6", "#eab308", "#a855f7"]
    for share, colour in zip(shares, colours):
        end = start + 2 * math.pi * share / 100
        x1, y1 = radius + radius * math.cos(start), radius + radius * math.sin(start)
        x2, y2 = radius + radius * math.cos(end), radius + radius * math.sin(end)
        large = 1 if end - start > math.pi else 0
        parts.append(f'<path d="M{radius},{radius} L{x1:.1f},{y1:.1f} A{radius},{radius} 0 {large} 1 {x2:.1f},{y2:.1f} Z" fill="{colour}"/>')
        start = end
    return f'<svg width="{2 * radius}" height="{2 * radius}">{"".join(parts)}<circle cx="{radius}" cy="{radius}" r="{radius * 0.55}" fill="#fff"/></svg>'


def dashboard():
    card = "background:#fff;border-radius:12px;box-shadow:0 4px 14px rgba(15,23,42,.08);padding:18px;"
    stats = "".join(f'<div style="{card}flex:1"><div style="color:#64748b;font-size:13px">{name}</div>'
                    f'<div style="font-size:30px;font-weight:bold;color:#0f172a">{value}</div>'
                    f'<div style="color:{"#16a34a" if up else "#dc2626"};font-size:12px">{"+" if up else "-"}{rng.randint(1, 30)}.{rng.randint(0, 9)} %</div></div>'
                    for name, value, up in [("Captures", "12,480", True), ("Exports", "8,115", True),
                                            ("Recognised texts", "2,904", False), ("Average size", "214 KB", True)])
    rows = "".join(f'<tr style="border-top:1px solid #f1f5f9"><td style="padding:8px">{rng.choice(WORDS).title()} '
                   f'{rng.choice(WORDS)}</td><td>{rng.randint(100, 9999)}</td><td><div style="width:120px;height:6px;'
                   f'background:#e2e8f0;border-radius:3px"><div style="width:{rng.randint(5, 100)}%;height:6px;'
                   f'background:#6366f1;border-radius:3px"></div></div></td></tr>' for _ in range(7))
    return f"""<!doctype html><html><body style="margin:0;background:#f1f5f9;{FONT}color:#0f172a;display:flex">
<div style="width:230px;height:100vh;background:linear-gradient(180deg,#1e1b4b,#312e81);color:#c7d2fe;padding:22px;box-sizing:border-box">
<div style="font-size:20px;color:#fff;margin-bottom:28px">&#9673; Insights</div>
{"".join(f'<div style="padding:10px 12px;border-radius:8px;{"background:rgba(255,255,255,.12);color:#fff;" if i == 0 else ""}">{n}</div>'
         for i, n in enumerate(["Overview", "Captures", "Exports", "Recognition", "Storage", "Settings"]))}</div>
<div style="flex:1;padding:26px;box-sizing:border-box">
<div style="display:flex;gap:18px">{stats}</div>
<div style="display:flex;gap:18px;margin-top:18px">
<div style="{card}flex:2"><div style="font-weight:bold;margin-bottom:10px">Exports per day</div>
{line_chart(980, 300, [("#6366f1", 1), ("#06b6d4", 2), ("#f43f5e", 3)])}</div>
<div style="{card}flex:1;text-align:center"><div style="font-weight:bold;margin-bottom:10px;text-align:left">Formats</div>
{pie_chart(140)}</div></div>
<div style="display:flex;gap:18px;margin-top:18px">
<div style="{card}flex:1"><div style="font-weight:bold;margin-bottom:10px">Captures per hour</div>{bar_chart(760, 220)}</div>
<div style="{card}flex:1"><div style="font-weight:bold">Top presets</div><table style="width:100%;font-size:13px;border-collapse:collapse">{rows}</table></div>
</div></div></body></html>"""


def window(x, y, w, h, title, body, dark=False):
    bg, fg, bar = ("#1f2430", "#d8dee9", "#2b3140") if dark else ("#fafafa", "#222", "#e9e9e9")
    return (f'<div style="position:absolute;left:{x}px;top:{y}px;width:{w}px;height:{h}px;background:{bg};color:{fg};'
            f'border-radius:10px;overflow:hidden;box-shadow:0 18px 50px rgba(0,0,0,.45),0 0 0 1px rgba(0,0,0,.2)">'
            f'<div style="height:34px;background:{bar};display:flex;align-items:center;padding:0 12px;font-size:13px">'
            f'<span style="color:#ff5f57">&#9679;</span>&nbsp;<span style="color:#febc2e">&#9679;</span>&nbsp;'
            f'<span style="color:#28c840">&#9679;</span><span style="margin:auto">{title}</span></div>{body}</div>')


def desktop():
    terminal = "".join(f'<div><span style="color:#a3be8c">user@host</span>:<span style="color:#81a1c1">~/src</span>$ '
                       f'{html.escape(cmd)}</div><div style="color:#9aa5b8">{html.escape(out)}</div>'
                       for cmd, out in [("ls -la", "total 48 drwxr-xr-x 7 user user 4096 bench src tests"),
                                        ("git status", "On branch main, nothing to commit"),
                                        ("make -j4", "[100%] Built target qiro"),
                                        ("du -sh captures", "1.2G captures")])
    files = "".join(f'<div style="width:96px;text-align:center;font-size:12px;margin:10px">'
                    f'<div style="width:56px;height:46px;margin:0 auto 6px;border-radius:6px;background:linear-gradient({rng.randint(0, 360)}deg,'
                    f'#{rng.randint(0, 0xFFFFFF):06x},#{rng.randint(0, 0xFFFFFF):06x})"></div>{rng.choice(WORDS)}-{i}.png</div>'
                    for i in range(15))
    notes = "".join(f"<p>{sentence()}</p>" for _ in range(5))
    return f"""<!doctype html><html><body style="margin:0;width:100vw;height:100vh;overflow:hidden;{FONT}
background:url(wallpaper.jpg) center/cover">
<div style="position:absolute;top:0;left:0;right:0;height:28px;background:rgba(20,20,24,.72);color:#eee;font-size:13px;
line-height:28px;padding:0 14px">Activities<span style="position:absolute;left:50%">Wed 15:04</span></div>
{window(120, 110, 760, 430, "Terminal", f'<div style="{MONO}font-size:13px;padding:12px;line-height:1.5">{terminal}</div>', dark=True)}
{window(980, 180, 820, 520, "Pictures", f'<div style="display:flex;flex-wrap:wrap;padding:12px">{files}</div>')}
{window(380, 600, 640, 380, "Notes", f'<div style="padding:10px 18px;font-size:14px;line-height:1.5">{notes}</div>')}
<div style="position:absolute;bottom:10px;left:50%;transform:translateX(-50%);height:62px;width:520px;border-radius:16px;
background:rgba(255,255,255,.25);box-shadow:0 6px 24px rgba(0,0,0,.3);display:flex;align-items:center;justify-content:space-evenly">
{"".join(f'<div style="width:44px;height:44px;border-radius:11px;background:linear-gradient(135deg,{a},{b})"></div>'
         for a, b in [("#60a5fa", "#2563eb"), ("#34d399", "#059669"), ("#fbbf24", "#d97706"), ("#f472b6", "#db2777"),
                      ("#a78bfa", "#7c3aed"), ("#94a3b8", "#475569")])}</div></body></html>"""


for name, make in [("editor", editor), ("document", document), ("dashboard", dashboard), ("desktop", desktop)]:
    with open(f"{folder}/{name}.html", "w", encoding="utf-8") as f:
        f.write(make())
