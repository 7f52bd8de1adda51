import numpy as np
import pytest
from sklearn.model_selection import train_test_split

from plovix.data.subsampling.random import SubsampleRandom


def test_defaults_are_reproducible_and_local(rows_dataset):
    step = SubsampleRandom(rows_dataset)
    np.random.seed(123)
    before = np.random.get_state()[1].copy()
    res = step.run()
    assert np.array_equal(np.random.get_state()[1], before)  # the process-wide generator is untouched
    idx = res.value["sample_idx"]
    assert len(idx) == 20 and len(set(idx)) == 20 and idx.min() >= 0 and idx.max() < 100
    assert not np.all(np.diff(idx) > 0)  # random order
    np.testing.assert_array_equal(step.run().value["sample_idx"], idx)
    np.testing.assert_array_equal(idx, train_test_split(np.arange(100), test_size=0.2, random_state=0)[1])
    assert res.key == "subsample_random" and res.data == "rows"
    assert list(res.inputs.items()) == [("dataset", "main"), ("random_state", 0), ("sample_size", 0.2),
                                        ("shuffle", True), ("stratify", None)]


@pytest.mark.parametrize("kwargs, expected", [
    (dict(sample_size=15), 15),
    (dict(sample_size=None), 25),
    (dict(dataset="train", sample_size=0.25), 10),
])
def test_sizes(rows_dataset, kwargs, expected):
    idx = SubsampleRandom(rows_dataset).run(**kwargs).value["sample_idx"]
    assert len(idx) == expected
    if kwargs.get("dataset") == "train":
        assert idx.max() < 40


def test_no_shuffle_takes_the_last_rows(rows_dataset):
    idx = SubsampleRandom(rows_dataset).run(sample_size=0.02, shuffle=False).value["sample_idx"]
    assert idx.tolist() == [98, 99]


def test_stratified(rows_dataset):
    step = SubsampleRandom(rows_dataset)
    idx = step.run(stratify="group").value["sample_idx"]
    groups = rows_dataset.frame["group"].to_numpy()[idx]
    assert (groups == "p").sum() == 14 and (groups == "q").sum() == 6
    np.testing.assert_array_equal(step.run(stratify="nothing").value["sample_idx"],
                                  step.run().value["sample_idx"])
    with pytest.raises(ValueError):
        step.run(stratify="group", shuffle=False)


@pytest.mark.parametrize("kwargs, name", [
    (dict(random_state=None), "random_state"),
    (dict(random_state=True), "random_state"),
    (dict(dataset=None), "dataset"),
    (dict(stratify=1), "stratify"),
])
def test_argument_types(rows_dataset, kwargs, name):
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        SubsampleRandom(rows_dataset).run(**kwargs)
