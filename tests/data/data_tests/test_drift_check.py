import numpy as np
import pytest

from plovix.data.data_tests.drift_check import DriftCheckTest
from plovix.utils.constants import CATEGORICAL, NUMERICAL


class _Dataset:
    """The members the drift check reads, over fixed train and test splits."""

    name = "toy"
    feature_names = ["a", "b"]
    feature_types = [NUMERICAL, CATEGORICAL]
    target_feature_name = "y"
    target_feature_type = NUMERICAL

    def __init__(self):
        rng = np.random.default_rng(0)
        self.splits = {}
        for split, shift, n in (("train", 0.0, 120), ("test", 2.0, 80)):
            x = np.column_stack([rng.normal(shift, 1, n), rng.integers(0, 3, n)])
            self.splits[split] = (x, rng.normal(size=(n, 1)))
        self.calls = []

    def get_X_y_data(self, dataset):
        self.calls.append(dataset)
        x, y = self.splits[dataset]
        return x, y, None


def test_defaults_compare_train_with_test():
    ds = _Dataset()
    res = DriftCheckTest(ds).run()
    assert ds.calls == ["train", "test"]
    assert res.key == "drift_check" and res.data == "toy"
    assert res.inputs == {"dataset1": "train", "dataset2": "test", "distance_metric": "PSI", "name1": None,
                          "name2": None, "psi_bins": 10, "psi_method": "uniform", "sample_idx1": None,
                          "sample_idx2": None}
    scores = res.value["Distance_Scores"]
    # the features then the target; the shifted feature leads
    assert set(scores) == {"a", "b", "y"} and next(iter(scores)) == "a"
    assert list(res.table.index) == list(scores) and list(res.table["Distance_Scores"]) == list(scores.values())
    assert res.options["density"]["a"]["legend"]["data"] == ["train", "test"]


def test_row_subsets_of_one_split_with_labels():
    ds = _Dataset()
    x, y = ds.splits["train"]
    low = np.flatnonzero(x[:, 0] < 0)
    high = tuple(int(i) for i in np.flatnonzero(x[:, 0] >= 0))
    res = DriftCheckTest(ds).run(dataset1="train", dataset2="train", sample_idx1=low, sample_idx2=high,
                                 name1="Worst", name2="Base", distance_metric="KS")
    # KS of two disjoint halves of one column is 1
    assert res.value["Distance_Scores"]["a"] == pytest.approx(1.0)
    assert res.inputs["sample_idx1"] is low
    assert res.options["density"]["y"]["legend"]["data"] == ["Worst", "Base"]


def test_only_first_sample_subset():
    ds = _Dataset()
    res = DriftCheckTest(ds).run(dataset1="test", dataset2="test", sample_idx1=np.arange(10), name1="head",
                                 distance_metric="WD1")
    assert all(v >= 0 for v in res.value["Distance_Scores"].values())


@pytest.mark.parametrize("kwargs", [{"dataset2": "train"}, {"name1": "test"}, {"name1": "x", "name2": "x"}])
def test_equal_labels_are_refused_before_reading(kwargs):
    ds = _Dataset()
    with pytest.raises(ValueError, match="name1 and name2 should be different."):
        DriftCheckTest(ds).run(**kwargs)
    assert ds.calls == []


@pytest.mark.parametrize("kwargs, name", [({"psi_bins": 10.0}, "psi_bins"), ({"dataset1": None}, "dataset1"),
                                          ({"name1": 3}, "name1"), ({"distance_metric": None}, "distance_metric")])
def test_wrong_types_are_refused(kwargs, name):
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        DriftCheckTest(_Dataset()).run(**kwargs)


def test_durations_of_a_dataset_drift_as_numbers():
    import pandas as pd

    from plovix.data.dataset_store import DatasetStore
    from plovix.testsuite.utils.distance_utils import get_data_distance

    rng = np.random.default_rng(6)
    n = 3000
    frame = pd.DataFrame({"wait": pd.to_timedelta(rng.integers(0, 10 ** 6, n), unit="s"),
                          "x": rng.normal(size=n), "y": rng.normal(size=n)})
    ds = DatasetStore(name="spans")
    ds.load_dataframe(frame)
    ds.set_random_split(test_ratio=0.5, random_state=1)
    scores = ds.drift_check_test().value["Distance_Scores"]
    # two random halves: no drift, and the same score as the durations' nanoseconds give
    ns = (frame["wait"] / pd.Timedelta(1, "ns")).to_numpy()
    train, test = ds.get_X_y_data("train")[0], ds.get_X_y_data("test")[0]
    rows = {s: np.flatnonzero(np.isin(frame["x"].to_numpy(), np.asarray(m[:, 1], dtype=float)))
            for s, m in (("train", train), ("test", test))}
    expected, _ = get_data_distance(X=ns[rows["train"], None], Y=ns[rows["test"], None])
    assert scores["wait"] < 0.05
    assert scores["wait"] == pytest.approx(expected["X0"], rel=1e-12)


def test_a_dataset_with_text_columns_drifts_without_a_matrix_of_objects():
    import gc
    import tracemalloc

    import pandas as pd

    from plovix.data.dataset_store import DatasetStore
    from plovix.testsuite.utils.distance_utils import get_data_distance

    rng = np.random.default_rng(3)
    n = 40000
    frame = pd.DataFrame({"x%d" % j: rng.normal(size=n) for j in range(8)})
    frame["code"] = rng.integers(0, 4, n)
    frame["region"] = rng.choice(np.array(["north", "south", "east"], dtype=object), size=n)
    frame["y"] = rng.normal(size=n)
    ds = DatasetStore(name="memory")
    ds.load_dataframe(frame)
    ds.set_random_split(test_ratio=0.2, random_state=0)
    size = frame.memory_usage(deep=True).sum()
    gc.collect()
    tracemalloc.start()
    try:
        res = ds.drift_check_test(distance_metric="KS")
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 2.0 * size  # the samples as objects alone would be about 3x the frame
    # the scores of the samples as get_X_y_data gives them
    samples = []
    for split in ("train", "test"):
        x, y, _ = ds.get_X_y_data(dataset=split)
        samples.append(np.hstack([x, y]))
    expected, _ = get_data_distance(X=samples[0], Y=samples[1], feature_names=list(frame.columns),
                                    feature_types=list(ds.feature_types) + [ds.target_feature_type],
                                    distance_metric="KS")
    assert res.value["Distance_Scores"] == expected


def test_wd1_at_the_ends_of_the_double_range():
    from scipy.stats import wasserstein_distance

    ds = _Dataset()
    # values at both ends and none between: one step spans more than a double holds
    big = np.concatenate([np.full(30, 1e308), np.full(10, -1e308)])
    ds.splits = {"train": (np.column_stack([big, big % 3]), big[:, None]),
                 "test": (np.column_stack([big[::-1] * 0.5, big % 3]), big[:, None])}
    scores = DriftCheckTest(ds).run(dataset1="train", dataset2="train", sample_idx1=np.arange(40),
                                    sample_idx2=np.arange(40), name1="one", name2="again",
                                    distance_metric="WD1").value["Distance_Scores"]
    # a sample and itself
    assert scores["a"] == 0.0 and scores["y"] == 0.0
    scores = DriftCheckTest(ds).run(distance_metric="WD1").value["Distance_Scores"]
    # computed on values scaled down by 1e300, scaled back
    expected = wasserstein_distance(big / 1e300, big * 0.5 / 1e300) * 1e300
    assert np.isfinite(scores["a"]) and scores["a"] == pytest.approx(expected, rel=1e-12)
