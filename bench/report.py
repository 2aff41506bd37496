#!/usr/bin/env python3
"""Prints the comparison table from the JSON output of the bench_peers programs.

Usage: report.py RESULT.json...   (Google Benchmark --benchmark_out files)

Each figure is the best of the repetitions: the highest MB/s (or items/s).
Ratios are this library's figure over the peer's, so above 1.0 means faster.
"""
import json
import sys

DOCS = ["canada", "citm_catalog", "twitter"]
LIB = "vormak"

# group -> (title, unit, [(peer, goal or None)])
GROUPS = [
    ("to_tree", "JSON text to binary tree, MB/s of input", [
        ("rapidjson_sax_msgpack", 1.0), ("rapidjson_dom", None), ("jsonc", 10.0),
        ("simdjson_dom", None), ("rapidjson_sax_blob_writers", None)]),
    ("decode_fast", "Bare decoder, fast path (usePreciseFloat=0), MB/s of input", [
        ("rapidjson_sax", 1.0)]),
    ("decode_precise", "Bare decoder, precise path (usePreciseFloat=1), MB/s of input", [
        ("rapidjson_sax_full_precision", 1.0)]),
    ("to_json", "Binary tree to JSON text, MB/s of output", [
        ("rapidjson_writer", 1.0), ("jsonc", None)]),
    ("encode", "Encoder over one in-memory tree, MB/s of the JSON input", [
        ("rapidjson_writer", 1.0)]),
]

EXTRA_ROWS = {"to_tree": ["vormak_reused_blob"], "to_json": ["vormak_exact"]}

# How each row runs its library, shown beside its figures. RapidJSON parses
# with its default flags unless the row says otherwise; the sources of the
# writer rows are built once, untimed, with the document's exact values.
SETTINGS = {
    ("to_tree", "vormak"): "blob_put_json, correctly rounded, new blob",
    ("to_tree", "vormak_reused_blob"): "blob_put_json, buffer kept between runs",
    ("to_tree", "rapidjson_sax_msgpack"): "Reader, default flags",
    ("to_tree", "rapidjson_dom"): "Document::Parse, default flags",
    ("to_tree", "jsonc"): "json_tokener_parse",
    ("to_tree", "simdjson_dom"): "dom::parser, reused",
    ("to_tree", "rapidjson_sax_blob_writers"): "Reader, default flags, blob_put_*",
    ("decode_fast", "vormak"): "usePreciseFloat=0",
    ("decode_fast", "rapidjson_sax"): "Reader, default flags",
    ("decode_precise", "vormak"): "usePreciseFloat=1",
    ("decode_precise", "rapidjson_sax_full_precision"): "Reader, kParseFullPrecisionFlag",
    ("to_json", "vormak"): "blob_field_to_json",
    ("to_json", "rapidjson_writer"): "Writer over a Document (parsed untimed, full precision)",
    ("to_json", "jsonc"): "JSON_C_TO_STRING_PLAIN",
    ("encode", "vormak"): "JSON_EncodeObject, 15 decimal places",
    ("encode", "rapidjson_writer"): "Writer over the same tree",
}


def setting(group, lib):
    return SETTINGS.get((group, lib), "")


def load(paths):
    """name -> {"best": float, "kind": "bytes"|"items"} or {"error": msg}."""
    runs = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate":
                continue
            name = b.get("run_name", b["name"]).split("/iterations:")[0]
            if b.get("error_occurred"):
                runs.setdefault(name, {"error": b.get("error_message", "error")})
                continue
            entry = runs.get(name)
            if entry is None or "error" in entry:
                entry = runs[name] = {"best": 0.0, "counters": {}}
            if "bytes_per_second" in b:
                entry["best"] = max(entry["best"], b["bytes_per_second"])
                entry["kind"] = "bytes"
            elif "items_per_second" in b:
                entry["best"] = max(entry["best"], b["items_per_second"])
                entry["kind"] = "items"
            for key in ("input_bytes", "output_bytes", "peak_bytes", "capacity",
                        "copied_per_byte"):
                if key in b:
                    entry["counters"][key] = b[key]
    return runs


def mbps(runs, name):
    r = runs.get(name)
    if r is None:
        return None, "not run"
    if "error" in r:
        return None, r["error"].split(":")[0]
    return r["best"] / 1e6, None


def cell(value, why):
    return f"{value:.0f}" if value is not None else f"({why})"


def ratio_cell(a, b, goal):
    if a is None or b is None or b == 0:
        return "-"
    r = a / b
    mark = ""
    if goal is not None:
        mark = " ok" if r >= goal else f" (goal {goal:g})"
    return f"{r:.2f}{mark}"


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    out += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(out)


def speed_groups(runs):
    parts = []
    for group, title, peers in GROUPS:
        libs = [LIB] + EXTRA_ROWS.get(group, []) + [p for p, _ in peers]
        rows = []
        for lib in libs:
            rows.append([lib] + [cell(*mbps(runs, f"{group}/{lib}/{d}")) for d in DOCS] +
                        [setting(group, lib)])
        for peer, goal in peers:
            rows.append([f"**ratio {LIB} / {peer}**"] + [
                ratio_cell(mbps(runs, f"{group}/{LIB}/{d}")[0],
                           mbps(runs, f"{group}/{peer}/{d}")[0], goal) for d in DOCS] + [""])
        parts.append(f"### {title}\n\n" + table(["MB/s"] + DOCS + ["setting"], rows))
    return parts


def build_group(runs):
    cols = [f"{k}_{m}" for m in ("reused", "fresh") for k in ("int", "string", "real")]
    def ns(lib, col):
        v, why = mbps(runs, f"build/{lib}/{col}")
        return (1e3 / v if v else None), why
    rows = []
    for lib in (LIB, "msgpack"):
        rows.append([lib] + [(f"{n:.1f}" if n is not None else f"({why})")
                             for n, why in (ns(lib, c) for c in cols)])
    cost = [f"**cost {LIB} / msgpack**"]
    for c, col in enumerate(cols):
        a, b = ns(LIB, col)[0], ns("msgpack", col)[0]
        if a is None or b is None:
            cost.append("-")
            continue
        r = a / b
        goal = "" if col.startswith("real") else (" ok" if r <= 1.5 else " (goal 1.5)")
        cost.append(f"{r:.2f}{goal}")
    rows.append(cost)
    return ("### Building, ns per item (4096 items per run; reused: buffer kept, "
            "fresh: new buffer each run)\n\n" + table(["ns/item"] + cols, rows))


def counters(runs, name):
    r = runs.get(name)
    return r.get("counters", {}) if r and "error" not in r else {}


def memory_group(runs):
    def kb(v):
        return f"{v / 1e3:.0f}" if v else "-"
    size_rows = []
    for d in DOCS:
        blob = counters(runs, f"memory/to_tree/{LIB}/{d}")
        pack = counters(runs, f"memory/to_tree/rapidjson_sax_msgpack/{d}")
        dom = counters(runs, f"memory/to_tree/rapidjson_dom/{d}")
        text = blob.get("input_bytes") or pack.get("input_bytes")
        size_rows.append([d, kb(text), kb(blob.get("output_bytes")), kb(pack.get("output_bytes")),
                          kb(dom.get("output_bytes"))])
    parts = ["### Size, kB\n\n" + table(
        ["document", "JSON text", "blob", "msgpack", "RapidJSON DOM pool"], size_rows)]

    convs = [("to_tree", [LIB, "rapidjson_sax_msgpack", "rapidjson_dom", "jsonc", "simdjson_dom"]),
             ("to_json", [LIB, "rapidjson_writer", "jsonc"]),
             ("encode", [LIB, "rapidjson_writer"])]
    rows = []
    for conv, libs in convs:
        for lib in libs:
            rows.append([f"{conv} {lib}"] + [
                kb(counters(runs, f"memory/{conv}/{lib}/{d}").get("peak_bytes")) for d in DOCS] +
                [setting(conv, lib)])
    goal = ["**blob_put_json: (peak - blob) / input** (goal <= 3)"]
    for d in DOCS:
        c = counters(runs, f"memory/to_tree/{LIB}/{d}")
        if c.get("peak_bytes") and c.get("input_bytes"):
            r = (c["peak_bytes"] - c.get("capacity", c.get("output_bytes", 0))) / c["input_bytes"]
            goal.append(f"{r:.2f}" + (" ok" if r <= 3 else ""))
        else:
            goal.append("-")
    rows.append(goal + [""])
    parts.append("### Peak heap memory per conversion, kB (result included)\n\n" +
                 table(["conversion"] + DOCS + ["setting"], rows))
    return parts


def scale_group(runs):
    sizes = ["1MB", "4MB", "9MB"]
    ways = ["put_json", "put_json_interleaved", "appends", "appends_interleaved", "to_json"]
    rows = []
    for w in ways:
        vals = [mbps(runs, f"scale/{w}/{s}") for s in sizes]
        got = [v for v, _ in vals if v]
        spread = "-"
        if len(got) == len(sizes):
            r = max(got) / min(got)  # largest over smallest time per MB
            spread = f"{r:.2f}" + (" ok" if r <= 1.3 else " (goal 1.3)")
        rows.append([w] + [cell(v, why) for v, why in vals] + [spread])
    return ("### Scale, MB/s of blob (time per MB spread: slowest / fastest size)\n\n" +
            table(["MB/s"] + sizes + ["spread"], rows))


def copying_group(runs):
    sizes = ["1MB", "4MB", "9MB"]
    rows = []
    for w in ["to_json", "put_json", "appends"]:
        vals = [mbps(runs, f"copying/{w}/{s}") for s in sizes]
        got = [v for v, _ in vals if v]
        spread = "-"
        if len(got) == len(sizes):
            r = max(got) / min(got)
            spread = f"{r:.2f}" + (" ok" if r <= 1.3 else " (goal 1.3)")
        copied = [counters(runs, f"copying/{w}/{s}").get("copied_per_byte") for s in sizes]
        rows.append([w] + [cell(v, why) for v, why in vals] + [spread] +
                    [" / ".join(f"{c:.2f}" if c is not None else "-" for c in copied)])
    return ("### Growth under a realloc that always copies, MB/s of blob (time per MB "
            "spread: slowest / fastest size)\n\n" +
            table(["MB/s"] + sizes + ["spread", "bytes copied per byte"], rows))


def main(paths):
    runs = load(paths)
    parts = speed_groups(runs)
    parts.append(build_group(runs))
    if any(n.startswith("memory/") for n in runs):
        parts += memory_group(runs)
    if any(n.startswith("scale/") for n in runs):
        parts.append(scale_group(runs))
    if any(n.startswith("copying/") for n in runs):
        parts.append(copying_group(runs))
    print("\n\n".join(parts))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
