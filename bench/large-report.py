#!/usr/bin/env python3
"""Writes the tables and the picture of bench/large.sh from its results.tsv.

    python3 bench/large-report.py results.tsv large.md large.png

The tables: bytes of every tool on every input, then per input the bytes, CPU and wall seconds
of both directions and the peak resident memory. The picture: for every tool, the compressed size
of the inputs together (per cent of their size) against its speed (input megabytes per CPU
second over those inputs), compression on the left and decompression on the right; an input that
some tool did not finish (a time bound) is left out of every point, and the title says so.
"""
import csv
import sys


def load(path):
    rows = {}
    order_inputs, order_tools = [], []
    with open(path, newline="") as f:
        for r in csv.reader(f, delimiter="\t"):
            if not r or r[0] == "input":
                continue
            name, insize, tool = r[0], int(r[1]), r[2]
            rows[(name, tool)] = dict(insize=insize, bytes=r[3], ccpu=r[4], cwall=r[5], cpeak=r[6],
                                      dcpu=r[7], dwall=r[8], dpeak=r[9], status=r[10])
            if name not in order_inputs:
                order_inputs.append(name)
            if tool not in order_tools:
                order_tools.append(tool)
    known = ["manpages.txt", "include.tar", "python.tar", "elf.tar", "mixed.tar", "changelogs.txt"]
    order_inputs.sort(key=lambda n: known.index(n) if n in known else len(known))
    return rows, order_inputs, order_tools


def mb(kb):
    return "-" if kb in ("", "-") else f"{int(kb) / 1024:.0f}"


def cell_bytes(r):
    if r is None:
        return ""
    return f"{int(r['bytes']):,}" if r["status"] == "ok" else r["status"]


def tables(rows, inputs, tools):
    out = []
    sizes = {n: next(r["insize"] for (i, _), r in rows.items() if i == n) for n in inputs}
    out.append("Compressed bytes (fewer is better); one thread each:\n")
    out.append("| tool | " + " | ".join(f"{n}, {sizes[n] / 1e6:.1f} MB" for n in inputs) + " |")
    out.append("|---|" + "---:|" * len(inputs))
    for t in tools:
        out.append(f"| {t} | " + " | ".join(cell_bytes(rows.get((n, t))) for n in inputs) + " |")
    out.append("")
    # CPU time against PPMd of the same order and memory (where both were measured).
    pairs = [(a, b) for a, b in (("tavik", "PPMd o6 16 MB"), ("tavik -O7 -M:50", "PPMd o8 32 MB"))
             if a in tools and b in tools]
    if pairs:
        out.append("CPU seconds, compression / decompression, and the ratio tavik / PPMd:\n")
        out.append("| input | " + " | ".join(f"{a} | {b} | ratio" for a, b in pairs) + " |")
        out.append("|---|" + "---|---|---|" * len(pairs))
        for n in inputs:
            cells = []
            for a, b in pairs:
                ra, rb = rows.get((n, a)), rows.get((n, b))
                if not ra or not rb or ra["status"] != "ok" or rb["status"] != "ok":
                    cells.append(" | | ")
                    continue
                q = [float(ra[k]) / max(float(rb[k]), 1e-3) for k in ("ccpu", "dcpu")]
                cells.append(f"{ra['ccpu']} / {ra['dcpu']} | {rb['ccpu']} / {rb['dcpu']} | "
                             f"{q[0]:.2f} / {q[1]:.2f}")
            out.append(f"| {n} | " + " | ".join(cells) + " |")
        out.append("")
    for n in inputs:
        out.append(f"### {n} ({sizes[n]:,} bytes)\n")
        out.append("| tool | bytes | bits per byte | c CPU s | c wall s | c peak MB "
                   "| d CPU s | d wall s | d peak MB | status |")
        out.append("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
        for t in tools:
            r = rows.get((n, t))
            if r is None:
                continue
            bpb = f"{int(r['bytes']) * 8 / sizes[n]:.3f}" if r["status"] == "ok" else "-"
            out.append(f"| {t} | {cell_bytes(r)} | {bpb} | {r['ccpu']} | {r['cwall']} | {mb(r['cpeak'])} "
                       f"| {r['dcpu']} | {r['dwall']} | {mb(r['dpeak'])} | {r['status']} |")
        out.append("")
    return "\n".join(out)


def picture(rows, inputs, tools, path):
    import math

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    # The inputs every tool finished, so that every point sums the same bytes.
    drawn = [t for t in tools if any(rows.get((n, t), {}).get("status") == "ok" for n in inputs)]
    common = [n for n in inputs if all(rows.get((n, t), {}).get("status") == "ok" for t in drawn)]
    left_out = [n for n in inputs if n not in common]
    fig, axes = plt.subplots(1, 2, figsize=(13, 7.6), sharey=True)
    # One colour and mark per tool, named in the legend below the two panels.
    colours = plt.get_cmap("tab20")
    markers = [("tavik extended", "D"), ("tavik", "o"), ("tvk", "*"), ("PPMd", "s"), ("xz", "^"),
               ("zstd", "v"), ("bzip3", "P"), ("zpaq", "X"), ("", "h")]
    for ax, direction, title in ((axes[0], "c", "compression"), (axes[1], "d", "decompression")):
        points = []
        for t in drawn:
            done = [rows[(n, t)] for n in common]
            insize = sum(r["insize"] for r in done)
            outsize = sum(int(r["bytes"]) for r in done)
            cpu = sum(float(r[direction + "cpu"]) for r in done)
            points.append((t, insize / 1e6 / max(cpu, 1e-3), outsize * 100 / insize))
        if not points:
            continue
        for k, (t, x, y) in enumerate(points):
            marker = next(m for prefix, m in markers if t.startswith(prefix))
            ax.scatter([x], [y], s=70, marker=marker, color=colours(k % 20), edgecolors="black",
                       linewidths=0.4, zorder=3, label=t)
        ax.set_xscale("log")
        ax.set_xlabel(f"{title} speed, MB of input per CPU second (log scale)")
        ax.set_title(f"{title}, one thread")
        ax.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel("compressed size, % of the input (all inputs together; lower is better)")
    note = f" (left out, not finished by every tool: {', '.join(left_out)})" if left_out else ""
    fig.suptitle("Large inputs: " + ", ".join(common) + note)
    handles, labels = axes[0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=4, fontsize=9, frameon=False)
    fig.tight_layout(rect=(0, 0.03 + 0.028 * ((len(labels) + 3) // 4), 1, 1))
    fig.savefig(path, dpi=110)


def main():
    rows, inputs, tools = load(sys.argv[1])
    with open(sys.argv[2], "w") as f:
        f.write(tables(rows, inputs, tools) + "\n")
    if len(sys.argv) > 3:
        picture(rows, inputs, tools, sys.argv[3])


if __name__ == "__main__":
    main()
