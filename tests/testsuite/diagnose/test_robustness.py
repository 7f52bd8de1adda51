import numpy as np
import pytest

from plovix.testsuite.diagnose.robustness import RobustnessTest

from ..conftest import FnRegressor

DATA_INFO_KEYS = ["dataset1", "dataset2", "sample_idx1", "sample_idx2", "name1", "name2"]


def test_layout_levels_and_worst_rows(regression, reg_model):
    result = RobustnessTest(regression, reg_model).run(noise_levels=(0.1, 0.3), n_repeats=4, threshold=0.2)
    table = result.table
    assert table.shape == (4, 3) and list(table.columns) == [0.0, 0.1, 0.3]
    assert np.allclose(table[0.0], table[0.0].iloc[0])
    # more noise, more error
    assert table[0.0].mean() < table[0.1].mean() < table[0.3].mean()
    assert list(result.value) == [0.1, 0.3]
    entry = result.value[0.1]
    assert entry["score"] == pytest.approx(table[0.1].mean()) and len(entry["scores"]) == 4
    info = entry["data_info"]
    assert list(info) == DATA_INFO_KEYS
    n = regression.get_X_y_data("test")[0].shape[0]
    assert len(info["sample_idx1"]) == int(np.ceil(0.2 * n))
    assert sorted(info["sample_idx1"] + info["sample_idx2"]) == list(range(n))
    assert all(type(i) is int for i in info["sample_idx1"])
    assert result.inputs["noise_levels"] == (0.1, 0.3) and list(result.inputs) == sorted(result.inputs)
    assert result.options["series"][0]["type"] == "boxplot"


@pytest.mark.parametrize("method", ["normal", "quantile"])
def test_no_noise_or_ignored_inputs_keep_the_base_score(regression, reg_model, method):
    base = RobustnessTest(regression, reg_model).run(noise_levels=0, perturb_method=method, n_repeats=3)
    assert np.allclose(base.table.to_numpy(), base.table.iloc[0, 0])
    # x1 does not enter the model: perturbing it changes nothing
    x1 = RobustnessTest(regression, reg_model).run(noise_levels=1.0, perturb_features="x1",
                                                   perturb_method=method, n_repeats=3)
    assert np.allclose(x1.table.to_numpy(), x1.table.iloc[0, 0])


def test_same_seed_same_draws_and_all_features_alias(regression, reg_model):
    test = RobustnessTest(dataset=regression, model=reg_model)
    a = test.run(noise_levels=[0.2], n_repeats=3, random_state=5)
    b = test.run(noise_levels=[0.2], n_repeats=3, random_state=5, perturb_features="All Features")
    assert a.table.equals(b.table)
    X = regression.get_X_y_data("test")[0]
    p1 = test._repeat_perturb_pred(X=X, predict_func=reg_model.predict, n_repeats=3, perturb_features=None,
                                   perturb_method="normal", noise_level=0.2)
    p2 = test._repeat_perturb_pred(X=X, predict_func=reg_model.predict, n_repeats=3, perturb_features=None,
                                   perturb_method="normal", noise_level=0.2)
    assert p1.shape == (X.shape[0], 3) and np.array_equal(p1, p2)



def test_scores_and_worst_rows_against_copies_drawn_by_hand(regression):
    model = FnRegressor(lambda X: 2 * X[:, 0] + X[:, 2])
    levels = (0.3, 0.1, 0.3)  # a level again: the copies of one level leave nothing behind for the next
    result = RobustnessTest(regression, model).run(noise_levels=levels, perturb_features=("x0", "x1"),
                                                   n_repeats=3, threshold=0.1, random_state=4)
    X, y, _ = regression.get_X_y_data("test")
    X, y = X.astype(float), y.ravel()
    base = np.abs(y - model.predict(X))
    assert list(result.table.columns) == [0.0, 0.3, 0.1, 0.3]
    for position, level in enumerate(levels, start=1):
        rng = np.random.default_rng(4)
        # one copy after the other, every cell drawn, the unperturbed column moved by nothing
        scale = np.array([level * X[:, 0].std(), level * X[:, 1].std(), 0.0])
        preds = np.column_stack([model.predict(rng.standard_normal(X.shape) * scale + X) for _ in range(3)])
        np.testing.assert_allclose(result.table.iloc[:, position], ((preds - y[:, None]) ** 2).mean(axis=0),
                                   rtol=1e-12)
        loss = np.abs(y[:, None] - preds).mean(axis=1) - base
        worst = np.sort(np.argsort(-loss, kind="stable")[:int(np.ceil(0.1 * len(y)))])
        assert result.value[level]["data_info"]["sample_idx1"] == worst.tolist()


@pytest.mark.parametrize("values", [[3.0, 1.0, 3.0, np.nan, 2.0, 3.0, -np.inf, np.nan], [np.nan] * 5, [1.0] * 6])
def test_worst_rows_are_the_head_of_the_stable_ranking(values):
    from plovix.testsuite.utils.single_tools import rank_desc, top_desc

    for k in range(len(values) + 2):
        assert top_desc(values, k).tolist() == sorted(rank_desc(values)[:k].tolist())

def test_categorical_cells_keep_their_categories(regression):
    seen = []
    model = FnRegressor(lambda X: seen.append(np.unique(X[:, 2])) or X[:, 0])
    RobustnessTest(regression, model).run(noise_levels=0.5, perturb_features="c", n_repeats=2)
    assert set(np.concatenate(seen)) <= {0.0, 1.0, 2.0}


@pytest.mark.parametrize("kwargs, error, text", [
    ({"noise_levels": ()}, ValueError, "at least one level"),
    ({"noise_levels": (-0.1,)}, ValueError, "not negative"),
    ({"perturb_method": "uniform"}, ValueError, "perturb_method must be 'normal' or 'quantile'."),
    ({"perturb_features": "zz"}, ValueError, "Feature 'zz' is not in the provided feature_names list."),
    ({"n_repeats": True}, TypeError, "Argument 'n_repeats' has incorrect type (expected int, got bool)"),
    ({"threshold": "a"}, TypeError, "must be real number"),
])
def test_refusals(regression, reg_model, kwargs, error, text):
    with pytest.raises(error) as info:
        RobustnessTest(regression, reg_model).run(**kwargs)
    assert text in str(info.value)


def test_quantile_moves_stay_in_the_observed_range(regression):
    seen = []
    model = FnRegressor(lambda X: seen.append(X[:, 0].copy()) or X[:, 0])
    X = regression.get_X_y_data("test")[0]
    RobustnessTest(regression, model).run(noise_levels=0.5, perturb_method="quantile", perturb_features="x0",
                                          n_repeats=2)
    moved = np.concatenate(seen)
    assert moved.min() >= X[:, 0].min() and moved.max() <= X[:, 0].max()
    assert not np.allclose(seen[-1][:X.shape[0]], X[:, 0])


@pytest.mark.parametrize("metric", ["ACC", "AUC"])
def test_classifier_scores_labels_or_probabilities(classification, clf_model, metric):
    result = RobustnessTest(classification, clf_model).run(metric=metric, noise_levels=(0.5, 1.0), n_repeats=3)
    base = result.table[0.0].iloc[0]
    assert result.value[1.0]["score"] < base and result.value[1.0]["base_score"] == base
    assert result.options["yAxis"][0]["name"] == metric
