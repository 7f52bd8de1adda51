"""Loading a 1,000,000 x 50 frame and summarising it, against pandas describing the same frame.

plovix: `DatasetStore.load_dataframe` then `summary(dataset="main")`. The peer: pandas
`describe(include="all")`, `nunique()` and the three most frequent values of every text
column, the numbers the summary gives. Both run in turn, A B A B, on 1 thread and on 8
(the kernels' setting; pandas runs as it does); the figures are medians, the ratio is the
peer's time over ours per pair (above 1: plovix is faster), with the machine's load. The
values are then checked against pandas': counts, means, deviations, quartiles, extremes,
distinct counts and the top values. Pin the cores for steadier figures:

    taskset -c 0-7 python benchmarks/load_summary.py [--rows 1000000] [--cols 50] [--repeat 5]
"""

import argparse
import statistics
import time

import numpy as np
import pandas as pd

from _peak import load
from memory import make_frame
from plovix.data.dataset_store import DatasetStore
from plovix.utils.constants import CATEGORICAL, NUMERICAL
from plovix.utils.threads import set_num_threads


def ours(ds, frame):
    ds.load_dataframe(frame)
    return ds.summary(dataset="main")


def text_columns(frame):
    return [c for c in frame.columns if not pd.api.types.is_numeric_dtype(frame[c].dtype)]


def peer(frame):
    described = frame.describe(include="all")
    distinct = frame.nunique()
    tops = {c: frame[c].value_counts().head(3) for c in text_columns(frame)}
    return described, distinct, tops


def timed(func):
    start = time.perf_counter()
    out = func()
    return time.perf_counter() - start, out


def paired(ds, frame, threads, repeat):
    """Median seconds of plovix and of the peer, and the median of the per-pair ratios."""
    set_num_threads(threads)
    try:
        ours(ds, frame)  # warm-up: first calls load modules and fault pages in
        peer(frame)
        mine, theirs, result = [], [], None
        for _ in range(repeat):
            t_a, result = timed(lambda: ours(ds, frame))
            t_b, _ = timed(lambda: peer(frame))
            mine.append(t_a)
            theirs.append(t_b)
    finally:
        set_num_threads(None)
    ratios = [b / a for a, b in zip(mine, theirs)]
    return statistics.median(mine), statistics.median(theirs), statistics.median(ratios), result


def close(a, b):
    return (np.isnan(a) and np.isnan(b)) or abs(a - b) <= 1e-9 * max(abs(a), abs(b), 1e-300)


def check(result, frame):
    """The summary's numbers against pandas' on the same frame: the differences found."""
    described, distinct, _ = peer(frame)
    features = result.value["features"]
    wrong = []
    for name, record in features.items():
        column = frame[name]
        if record["unique"] != distinct[name]:
            wrong.append("%s unique %s != %s" % (name, record["unique"], distinct[name]))
        if record["type"] == NUMERICAL:
            present = int(column.notna().sum())
            if len(frame) - record["missing"] != present:
                wrong.append("%s count" % name)
            for ours_key, their_key in (("mean", "mean"), ("std", "std"), ("min", "min"), ("25%", "25%"),
                                        ("median", "50%"), ("75%", "75%"), ("max", "max")):
                if not close(record[ours_key], float(described.loc[their_key, name])):
                    wrong.append("%s %s %r != %r" % (name, ours_key, record[ours_key],
                                                    described.loc[their_key, name]))
        elif record["type"] == CATEGORICAL:
            top = column.value_counts().head(3)
            mine = [(record["top%d" % k], record["top%d-counts" % k]) for k in (1, 2, 3)][:len(top)]
            if mine != [(v.item() if hasattr(v, "item") else v, int(c)) for v, c in top.items()]:
                wrong.append("%s top values %r" % (name, mine))
    return wrong


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--cols", type=int, default=50)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    frame = make_frame(args.rows, args.cols)
    ds = DatasetStore(name="load_summary")
    print(load())
    print("frame: %d rows x %d columns (%s), %.0f MB"
          % (args.rows, args.cols, ", ".join("%d %s" % (n, t) for t, n in frame.dtypes.astype(str).value_counts().items()),
             frame.memory_usage(deep=True).sum() / 2 ** 20))
    for threads in (1, 8):
        t_ours, t_peer, ratio, result = paired(ds, frame, threads, args.repeat)
        print("%d thread%s: load + summary %.3f s, pandas describe + nunique + top 3 %.3f s: %.2fx %s"
              % (threads, "" if threads == 1 else "s", t_ours, t_peer, ratio,
                 "(at least 1.0x: met)" if ratio >= 1.0 else "(below 1.0x)"))
        wrong = check(result, frame)
        print("  values against pandas: %s" % ("equal to round-off" if not wrong else "; ".join(wrong[:10])))
    print(load())


if __name__ == "__main__":
    main()
