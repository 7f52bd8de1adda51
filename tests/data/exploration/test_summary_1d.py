import math

import numpy as np
import pandas as pd
import pytest

from plovix.data.exploration.explore1d import MISSING_LABEL, Explore1D
from plovix.data.exploration.summary import DataSummary


def test_summary_tables_per_type(toy):
    res = DataSummary(toy).run()
    assert list(res.table) == ["summary", "numerical", "categorical", "mixed", "date"]
    assert list(res.value) == ["features", "summary"]
    overview = res.table["summary"]
    assert list(overview.index) == [0] and overview.loc[0, "numerical"] == 3 and overview.loc[0, "date"] == 1
    num = res.table["numerical"]
    assert list(num.index) == ["a", "b", "c"] and num.index.name == "name"
    assert (num.loc["a", "missing"], num.loc["a", "inf"]) == (1, 1)
    cat = res.table["categorical"]
    assert "categories" not in cat.columns and "categories" in res.value["features"]["cat"]
    assert cat.loc["cat", "missing"] == 1
    assert "categories" in res.table["mixed"].columns and "counts" not in res.table["mixed"].columns
    assert res.table["date"].loc["when", "range_days"] == 39.0


def test_summary_without_mixed_and_date_has_fixed_empty_tables(make_dataset):
    frame = pd.DataFrame({"x": [1.0, 2.0, np.nan], "k": ["a", "b", "a"], "odd": [1, 2, 3]})
    res = DataSummary(make_dataset(frame, ["numerical", "categorical", "unknown"])).run()
    assert set(res.value["features"]) == {"x", "k"}
    mixed, date = res.table["mixed"], res.table["date"]
    assert mixed.empty and date.empty and mixed.index.name == date.index.name == "name"
    assert list(mixed.columns) == ["missing", "inf", "unique", "mean", "std", "min", "25%", "median", "75%",
                                   "max", "categories"]
    assert list(date.columns) == ["missing", "unique", "min", "max", "range_days"]
    # the empty forms have the columns a filled table would have
    assert list(res.table["numerical"].columns) == list(mixed.columns[:-1])


def _bars(res):
    series = res.options["series"][0]
    return series["x_value"], [d["value"] if isinstance(d, dict) else d for d in series["data"]]


def test_categorical_shares_in_value_order(make_dataset):
    ds = make_dataset(pd.DataFrame({"g": [2, 1, 2, 3]}), ["categorical"])
    for plot_type in ("density", "histogram", "whatever"):
        res = Explore1D(ds).run(feature="g", plot_type=plot_type)
        assert _bars(res) == (["1", "2", "3"], [0.25, 0.5, 0.25])
    assert res.options["title"]["text"] == "Histogram of g"
    assert res.options["yAxis"][0]["name"] == "Percentage"


def test_missing_categories_are_counted_as_their_own_bar(toy):
    labels, heights = _bars(Explore1D(toy).run(feature="cat"))
    assert labels[-1] == MISSING_LABEL and heights[-1] == pytest.approx(1 / 40)
    assert sum(heights) == pytest.approx(1.0)


@pytest.mark.parametrize("plot_type,title,yname", [("density", "Density of a", "Density"),
                                                   ("histogram", "Histogram of a", "Counts")])
def test_numerical_charts(toy, plot_type, title, yname):
    opts = Explore1D(toy).run(feature="a", plot_type=plot_type, bins=25).options
    assert opts["title"]["text"] == title and opts["yAxis"][0]["name"] == yname
    assert opts["yAxis"][0]["axisLine"] == {"show": False}
    assert opts["xAxis"][0]["name"] == "a" and opts["xAxis"][0]["axisLabel"]["rotate"] == 20
    if plot_type == "histogram":
        assert len(opts["series"][0]["data"]) == 25


def test_unsupported_plot_type_and_feature_types(toy):
    with pytest.raises(ValueError, match="plot_type"):
        Explore1D(toy).run(feature="a", plot_type="violin")
    with pytest.raises(ValueError, match=r"^mix is of type mixed, which cannot be visualized using explore1d\.$"):
        Explore1D(toy).run(feature="mix")


def test_durations_are_summarised_as_nanoseconds():
    from plovix.data.dataset_store import DatasetStore

    rng = np.random.default_rng(4)
    spans = pd.to_timedelta(rng.integers(0, 10 ** 6, 300), unit="s").to_series().reset_index(drop=True)
    spans[[3, 8]] = pd.NaT
    ds = DatasetStore(name="spans")
    ds.load_dataframe(pd.DataFrame({"wait": spans, "y": rng.normal(size=300)}))
    record = DataSummary(ds).run().value["features"]["wait"]
    ns = (spans.dropna() / pd.Timedelta(1, "ns")).to_numpy()
    assert record["type"] == "numerical" and record["missing"] == 2
    assert record["mean"] == pytest.approx(ns.mean()) and record["max"] == ns.max()
    assert record["25%"] == pytest.approx(np.percentile(ns, 25))


@pytest.fixture
def loaded():
    """A dataset loaded from a frame of measurements, codes and text (pandas' own string storage), split."""
    from plovix.data.dataset_store import DatasetStore

    rng = np.random.default_rng(4)
    n = 3000
    x = rng.normal(size=n)
    x[rng.random(n) < 0.05] = np.nan
    frame = pd.DataFrame({
        "x": x, "big": rng.normal(size=n) * 1e300,
        "code": rng.integers(0, 4, n),
        "word": pd.Series(rng.choice(["north", "south", "east"], size=n, p=[0.5, 0.3, 0.2]), dtype="str"),
        "y": rng.integers(0, 2, n),
    })
    frame.loc[::50, "word"] = None
    frame = pd.concat([frame, frame.iloc[:40]], ignore_index=True)  # 40 repeated rows
    ds = DatasetStore(name="summary-road")
    ds.load_dataframe(frame)
    ds.set_random_split(test_ratio=0.25, random_state=1)
    return ds, frame


def _expected_record(column):
    present = column.dropna()
    if pd.api.types.is_float_dtype(column.dtype):
        # pandas on the values divided by a power of two (exactly), whose squares stay finite
        scale = 2.0 ** math.frexp(present.abs().max())[1]
        small = present / scale
        q = small.quantile([0.25, 0.5, 0.75]) * scale
        return {"missing": column.isna().sum(), "unique": present.nunique(), "mean": small.mean() * scale,
                "std": small.std() * scale, "min": present.min(), "25%": q[0.25], "median": q[0.5],
                "75%": q[0.75], "max": present.max()}
    counts = present.value_counts()
    # most frequent first, ties by ascending value
    ranked = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))
    return {"missing": column.isna().sum(), "unique": present.nunique(), "categories": [v for v, _ in ranked],
            "counts": [c for _, c in ranked]}


@pytest.mark.parametrize("split", ["main", "train", "test"])
def test_summary_of_a_loaded_split_matches_pandas(loaded, split):
    ds, frame = loaded
    rows = {"main": np.arange(len(frame)), "train": ds.feature_schema.raw_train_idx,
            "test": ds.feature_schema.raw_test_idx}[split]
    part = frame.iloc[rows]
    res = ds.summary(dataset=split)
    for name in frame.columns:
        record = res.value["features"][name]
        for key, expected in _expected_record(part[name]).items():
            if key == "categories":
                assert record[key] == expected, (name, key)
            else:
                assert record[key] == pytest.approx(expected, rel=1e-12), (name, key)
    overview = res.value["summary"]
    assert overview["missing_cells"] == part.isna().sum().sum()
    assert overview["duplicate_rows"] == part.duplicated().sum()


def test_summary_follows_a_text_column_replaced_after_loading(loaded):
    ds, frame = loaded
    ds.summary()
    ds.data["word"] = pd.Series(["west"] * len(frame), dtype="str")
    record = ds.summary().value["features"]["word"]
    assert record["categories"] == ["west"] and record["counts"] == [len(frame)] and record["missing"] == 0
