"""Tree ensembles unwrapped into intercept + main effects + interactions, family by family."""

import numpy as np
import pytest

from plovix.models.glmtree.glmleafboost import PxGLMLeafBoostClassifier, PxGLMLeafBoostRegressor
from plovix.models.wrappers.builtin.catboost import PxCatBoostClassifier, PxCatBoostRegressor
from plovix.models.wrappers.builtin.gradientboosting import PxGradientBoostingClassifier, PxGradientBoostingRegressor
from plovix.models.wrappers.builtin.lightgbm import PxLGBMClassifier, PxLGBMRegressor
from plovix.models.wrappers.builtin.nettree import PxNetTreeClassifier, PxNetTreeRegressor
from plovix.models.wrappers.builtin.randomforest import PxRandomForestClassifier, PxRandomForestRegressor
from plovix.models.wrappers.builtin.xgboost import PxXGBClassifier, PxXGBRegressor
from plovix.testsuite.interpret.fanova.ensemble_trees import InterpretEnsembleTree
from plovix.testsuite.interpret.fanova.tree_constant.extractor.catboost import InterpretCATBoost
from plovix.testsuite.interpret.fanova.tree_constant.extractor.gradientboosting import InterpretGBDTClassifier
from plovix.testsuite.interpret.fanova.tree_constant.utils import search_nodes

from .conftest import raw_output as _raw

NAMES = ["a", "b", "c", "d"]
TYPES = ["numerical"] * 4
RNG = np.random.RandomState(0)
X = RNG.randn(240, 4)
X[:, 3] = np.round(X[:, 3], 1)  # ties: many rows sit exactly on split thresholds
Y_REG = X[:, 0] + X[:, 1] * X[:, 2] + 0.5 * X[:, 3] + 0.3 * RNG.randn(240)
Y_CLS = (Y_REG > 0.2).astype(int)


FAMILIES = {
    "gbdt": (PxGradientBoostingRegressor, PxGradientBoostingClassifier,
             dict(n_estimators=15, max_depth=2, random_state=0)),
    "rf": (PxRandomForestRegressor, PxRandomForestClassifier, dict(n_estimators=8, max_depth=2, random_state=0)),
    "xgb": (PxXGBRegressor, PxXGBClassifier, dict(n_estimators=15, max_depth=2, n_jobs=1)),
    "lgbm": (PxLGBMRegressor, PxLGBMClassifier, dict(n_estimators=15, max_depth=2, verbose=-1, n_jobs=1)),
    "lgbm_linear": (PxLGBMRegressor, PxLGBMClassifier,
                    dict(n_estimators=15, max_depth=2, verbose=-1, n_jobs=1, linear_tree=True)),
    "catboost": (PxCatBoostRegressor, PxCatBoostClassifier,
                 dict(iterations=15, max_depth=2, verbose=0, thread_count=1, allow_writing_files=False)),
    "nettree": (PxNetTreeRegressor, PxNetTreeClassifier, dict(n_estimators=4, nn_epochs=10)),
    "glmleafboost": (PxGLMLeafBoostRegressor, PxGLMLeafBoostClassifier, dict(n_estimators=4, min_samples_leaf=20)),
}


def _fitter(rows):
    """Fits each (family, task) once on the first `rows` rows of X."""
    cache = {}

    def get(family, task):
        if (family, task) not in cache:
            reg, cls, params = FAMILIES[family]
            model = (reg if task == "regression" else cls)(**params)
            cache[(family, task)] = model.fit(X[:rows], (Y_REG if task == "regression" else Y_CLS)[:rows])
        return cache[(family, task)]
    return get


@pytest.fixture(scope="module")
def fitted():
    return _fitter(len(X))


@pytest.fixture(scope="module")
def fitted_on_half():
    return _fitter(120)


def _sum_of_effects(unwrapper, X):
    total = np.full(X.shape[0], unwrapper.intercept_)
    for table in unwrapper.effects_.values():
        for item in table.values():
            total = total + unwrapper._predict_effect(fidx=item["fidx"], X=X)
    return total


@pytest.mark.parametrize("family", list(FAMILIES))
@pytest.mark.parametrize("task", ["regression", "classification"])
@pytest.mark.parametrize("purification", [False, True])
def test_effects_add_up_to_the_raw_output(fitted, family, task, purification):
    model = fitted(family, task)
    unwrapper = InterpretEnsembleTree(model, feature_names=NAMES, feature_types=TYPES, purification=purification,
                                      sample_size=200)
    unwrapper.fit(X)
    raw = np.asarray(_raw(model, X), dtype=np.float64)
    got = _sum_of_effects(unwrapper, X)
    assert np.max(np.abs(got - raw)) <= 1e-6 * max(1.0, np.max(np.abs(raw)))
    assert isinstance(unwrapper.intercept_, float)
    for name, item in unwrapper.effects_["interaction"].items():
        a, b = item["fidx"]
        assert a < b and name == NAMES[a] + " & " + NAMES[b]


@pytest.mark.parametrize("family", ["gbdt", "xgb", "lgbm", "catboost", "rf"])
def test_purified_constant_effects_are_centred(fitted, family):
    model = fitted(family, "regression")
    unwrapper = InterpretEnsembleTree(model, feature_names=NAMES, feature_types=TYPES, tolerance=1e-4,
                                      sample_size=200)
    unwrapper.fit(X)
    sample = X[np.random.RandomState(0).choice(240, 200, replace=False)]
    for item in unwrapper.effects_["main_effect"].values():
        assert abs(np.mean(unwrapper._predict_effect(fidx=item["fidx"][0], X=sample))) < 1e-9
    for item in unwrapper.effects_["interaction"].values():
        values = unwrapper._predict_effect(fidx=item["fidx"], X=sample)
        for col, splits in ((item["fidx"][0], item["splits1"]), (item["fidx"][1], item["splits2"])):
            cells = unwrapper._cells(splits, sample[:, col])
            for k in np.unique(cells):
                assert abs(values[cells == k].mean()) < 10 * 1e-4


def test_xgboost_rows_exactly_at_float32_thresholds(fitted):
    model = fitted("xgb", "regression")
    unwrapper = InterpretEnsembleTree(model, feature_names=NAMES, feature_types=TYPES, purification=False)
    unwrapper.fit(X)
    rows = np.repeat(X[:1], 0, axis=0)
    for item in unwrapper.effects_["main_effect"].values():
        j = item["fidx"][0]
        for t in item["splits"][1:-1]:
            row = X[0].copy()
            row[j] = t
            rows = np.vstack([rows, row, np.nextafter(row, -np.inf)])
    raw = _raw(model, rows)
    np.testing.assert_allclose(_sum_of_effects(unwrapper, rows), raw, rtol=1e-6, atol=1e-6)


def _thresholds(unwrapper, model):
    """(column, threshold) of every cut the model routes on."""
    if hasattr(model, "net_"):
        cuts = model.net_.split_threshold.detach().cpu().numpy().ravel()
        return list(zip(model.split_feature_indice_list_, cuts.astype(np.float64)))
    out = set()
    for table in unwrapper.effects_.values():
        for item in table.values():
            keys = ["splits"] if "splits" in item else ["splits1", "splits2"]
            for j, key in zip(item["fidx"], keys):
                out.update((int(j), float(t)) for t in item[key][1:-1])
    return sorted(out)


def _threshold_rows(cuts, base):
    """Copies of held-out rows with one value put at a cut: the cut, its 32-bit rounding,
    and the neighbours of both in double and in 32-bit precision."""
    rows = []
    for j, t in cuts:
        t32 = np.float32(t)
        for v in (t, np.nextafter(t, -np.inf), np.nextafter(t, np.inf), float(t32),
                  np.nextafter(float(t32), -np.inf), np.nextafter(float(t32), np.inf),
                  float(np.nextafter(t32, np.float32(-np.inf))), float(np.nextafter(t32, np.float32(np.inf)))):
            row = base[len(rows) % len(base)].copy()
            row[j] = v
            rows.append(row)
    return np.array(rows)


@pytest.mark.parametrize("family", list(FAMILIES))
@pytest.mark.parametrize("task", ["regression", "classification"])
def test_held_out_rows_and_rows_at_every_threshold_unwrap_exactly(fitted_on_half, family, task):
    model = fitted_on_half(family, task)
    unwrapper = InterpretEnsembleTree(model, feature_names=NAMES, feature_types=TYPES, sample_size=100)
    unwrapper.fit(X[:120])
    held_out = X[120:]
    cuts = _thresholds(unwrapper, model)
    assert cuts
    for rows in (held_out, _threshold_rows(cuts, held_out)):
        raw = np.asarray(_raw(model, rows), dtype=np.float64)
        assert np.max(np.abs(_sum_of_effects(unwrapper, rows) - raw)) <= 1e-6 * max(1.0, np.max(np.abs(raw)))


def test_gradient_boosting_intercepts():
    y = np.zeros(240, dtype=int)
    y[:60] = 1
    for loss, expected in (("log_loss", np.log(0.25 / 0.75)), ("exponential", 0.5 * np.log(0.25 / 0.75))):
        model = PxGradientBoostingClassifier(n_estimators=3, max_depth=1, loss=loss).fit(X, y)
        records, intercept = InterpretGBDTClassifier(model, NAMES, TYPES)._leaf_flatting()
        assert intercept == pytest.approx(expected)
    assert round(float(np.log(0.25 / 0.75)), 4) == -1.0986


def test_catboost_scale_and_bias_enter_the_unwrapping(fitted):
    model = PxCatBoostRegressor(iterations=5, max_depth=2, verbose=0, thread_count=1,
                                allow_writing_files=False).fit(X, Y_REG)
    model.estimator.set_scale_and_bias(2.5, 0.75)
    unwrapper = InterpretEnsembleTree(model, feature_names=NAMES, feature_types=TYPES, purification=False)
    unwrapper.fit(X)
    np.testing.assert_allclose(_sum_of_effects(unwrapper, X), _raw(model, X), rtol=1e-9, atol=1e-9)


class FakeCatBoost:
    """Oblivious trees given by hand: one tree of depth 2 splitting feature 0 twice."""

    def __init__(self, splits, values):
        self._splits = splits
        self._values = np.asarray(values, dtype=float)
        self.tree_count_ = len(splits)
        counts = [2 ** len(s) for s in splits]

        class Inner:
            def _get_tree_leaf_counts(self):
                return counts
        self._object = Inner()

    def get_leaf_values(self):
        return self._values

    def _get_tree_splits(self, i, pool):
        return ["%d, bin=%s" % (j, b) for j, b in self._splits[i]]

    def get_borders(self):
        return {0: [3.0, 4.9999999, 5.0], 3: [0.5]}

    def get_scale_and_bias(self):
        return 1.0, 0.0


def test_catboost_leaf_boxes_by_hand():
    model = FakeCatBoost([[(0, 5), (0, 3)], []], [1.0, 2.0, 3.0, 4.0, 10.0])
    records, intercept = InterpretCATBoost(model, NAMES, TYPES)._leaf_flatting()
    boxes = [(r["splits"]["f0"]["lower"], r["splits"]["f0"]["upper"], r["values"]) for r in records]
    assert boxes == [(-np.inf, 3.0, 1.0), (3.0, 5.0, 3.0), (5.0, np.inf, 4.0)]
    assert intercept == 10.0  # the single-leaf tree


def test_search_nodes_on_a_fitted_tree():
    from sklearn.tree import DecisionTreeRegressor

    tree = DecisionTreeRegressor(max_depth=3, random_state=0).fit(X, Y_REG).tree_
    arrays = {"value": tree.value, "feature": tree.feature, "threshold": tree.threshold,
              "children_left": tree.children_left, "children_right": tree.children_right}
    first = search_nodes(tree=arrays, node_id=0, rule={}, lr=0.5)
    again = search_nodes(tree=arrays, node_id=0, rule={}, lr=0.5)
    assert first == again
    t = tree.threshold[0]
    rows = np.vstack([X[:50], X[:1]])
    rows[-1, tree.feature[0]] = t  # exactly at the root threshold: goes left
    total = np.zeros(len(rows))
    for r in first:
        inside = np.ones(len(rows), dtype=bool)
        for key, b in r["splits"].items():
            x = rows[:, int(key[1:])].astype(np.float32)
            inside &= (x > b["lower"]) & (x <= b["upper"])
        total += np.where(inside, r["values"], 0.0)
    np.testing.assert_allclose(total, 0.5 * DecisionTreeRegressor.predict(
        DecisionTreeRegressor(max_depth=3, random_state=0).fit(X, Y_REG), rows), rtol=1e-12)
    assert len(first) == tree.n_leaves


def test_refusals_of_the_unwrappers(fitted):
    deep = PxGradientBoostingRegressor(n_estimators=2, max_depth=3).fit(X, Y_REG)
    with pytest.raises(ValueError, match=r"^Does not support max_depth > 2\.$"):
        InterpretEnsembleTree(deep, feature_names=NAMES, feature_types=TYPES)
    three = np.where(X[:, 0] > 0, 0, np.where(X[:, 1] > 0, 1, 2))
    multi = PxGradientBoostingClassifier(n_estimators=2, max_depth=1).fit(X, three)
    with pytest.raises(ValueError, match="Multi-class models are not supported."):
        InterpretEnsembleTree(multi, feature_names=NAMES, feature_types=TYPES).fit(X)
    with pytest.raises(ValueError, match="Only binary classification is supported for interpretation."):
        multi.extract_model_info(X, NAMES, TYPES)
    model = fitted("gbdt", "regression")
    unwrapper = InterpretEnsembleTree(model, feature_names=NAMES, feature_types=TYPES)
    unwrapper.fit(X)
    np.testing.assert_array_equal(unwrapper._predict_effect(fidx=[2, 0], X=X[:5]), np.zeros(5))
    np.testing.assert_array_equal(unwrapper._predict_effect(fidx=9, X=X[:5]), np.zeros(5))


def test_three_feature_leaves_are_refused():
    from plovix.testsuite.interpret.fanova.tree_constant.base import InterpretConstantTreeBase

    class Deep(InterpretConstantTreeBase):
        def _leaf_flatting(self):
            box = {"f%d" % j: {"upper": 0.0, "lower": -np.inf} for j in range(3)}
            return [{"splits": box, "values": 1.0}], 0

    with pytest.raises(ValueError, match=r"Does not support max_depth > 2\."):
        Deep(model=None, feature_names=NAMES, feature_types=TYPES).fit(X)


def test_lightgbm_single_leaf_trees_reach_the_intercept():
    # rows too few for any split: every tree is one leaf
    model = PxLGBMRegressor(n_estimators=3, max_depth=2, min_child_samples=500, verbose=-1, n_jobs=1,
                            linear_tree=True).fit(X, Y_REG)
    unwrapper = InterpretEnsembleTree(model, feature_names=NAMES, feature_types=TYPES)
    unwrapper.fit(X)
    assert unwrapper.effects_["interaction"] == {}
    np.testing.assert_allclose(_sum_of_effects(unwrapper, X), _raw(model, X), rtol=1e-9)


class Untouchable:
    """A model whose every attribute access fails."""

    def __getattribute__(self, name):
        if name in ("__class__", "__dict__"):
            return object.__getattribute__(self, name)
        raise RuntimeError("read %s" % name)


def test_constructors_compute_nothing():
    from plovix.testsuite.interpret.fanova.tree_constant.extractor.lightgbm import InterpretLGBM
    from plovix.testsuite.interpret.fanova.tree_constant.extractor.randomforest import InterpretRFClassifier
    from plovix.testsuite.interpret.fanova.tree_constant.extractor.xgboost import InterpretXGBoot
    from plovix.testsuite.interpret.fanova.tree_linear.extractor.lightgbm import InterpretLGBMLinear
    from plovix.testsuite.interpret.fanova.tree_linear.extractor.nettree import InterpretNetTree

    for cls in (InterpretLGBM, InterpretRFClassifier, InterpretXGBoot, InterpretCATBoost, InterpretGBDTClassifier):
        cls(model=Untouchable(), feature_names=NAMES, feature_types=TYPES, purification=True, tolerance=0.001,
            sample_size=10)
    for cls in (InterpretLGBMLinear, InterpretNetTree):
        cls(model=Untouchable(), feature_names=NAMES, feature_types=TYPES, purification=True, sample_size=10)


def test_residual_effects_come_from_the_unwrapping(fitted):
    from plovix.testsuite.diagnose.residual_interpret import effect_contributions

    model = fitted("xgb", "regression")
    effects = effect_contributions(model, X, NAMES)
    assert [k for k in effects if len(k) == 1] == [(n,) for n in NAMES]
    total = sum(effects.values())
    raw = _raw(model, X)
    # centred effects: they add up to the margin less its constant
    np.testing.assert_allclose(total - total.mean(), raw - raw.mean(), rtol=1e-6, atol=1e-6)


@pytest.fixture(scope="module")
def builtin_samples():
    from plovix.data.utils.loading import load_builtin_data

    housing = load_builtin_data("CaliforniaHousing").iloc[:400]
    credit = load_builtin_data("SimuCredit").iloc[:400]
    return {"regression": (housing.drop(columns="MedHouseVal").to_numpy(np.float64),
                           housing["MedHouseVal"].to_numpy()),
            "classification": (credit.drop(columns="Status").to_numpy(np.float64), credit["Status"].to_numpy())}


@pytest.mark.parametrize("family", list(FAMILIES))
@pytest.mark.parametrize("task", ["regression", "classification"])
def test_builtin_samples_unwrap_exactly(builtin_samples, family, task):
    Xb, yb = builtin_samples[task]
    reg, cls, params = FAMILIES[family]
    if family == "nettree":
        # soft splits in feature units: a scale-free sample keeps them soft
        Xb = (Xb - Xb.mean(axis=0)) / Xb.std(axis=0)
    model = (reg if task == "regression" else cls)(**params).fit(Xb, yb)
    p = Xb.shape[1]
    names = ["x%d" % j for j in range(p)]
    unwrapper = InterpretEnsembleTree(model, feature_names=names, feature_types=["numerical"] * p)
    unwrapper.fit(Xb)
    raw = np.asarray(_raw(model, Xb), dtype=np.float64)
    assert np.max(np.abs(_sum_of_effects(unwrapper, Xb) - raw)) <= 1e-6 * np.max(np.abs(raw))


@pytest.mark.parametrize("cls, y", [(PxXGBRegressor, Y_REG), (PxXGBClassifier, Y_CLS)])
def test_dart_trees_enter_with_their_weights(cls, y):
    model = cls(booster="dart", rate_drop=0.3, n_estimators=12, max_depth=2, n_jobs=1, random_state=0).fit(
        X[:120], y[:120])
    unwrapper = InterpretEnsembleTree(model, feature_names=NAMES, feature_types=TYPES, sample_size=100)
    unwrapper.fit(X[:120])
    raw = np.asarray(_raw(model, X[120:]), dtype=np.float64)
    np.testing.assert_allclose(_sum_of_effects(unwrapper, X[120:]), raw, rtol=1e-6, atol=1e-6)


@pytest.mark.parametrize("family", list(FAMILIES))
def test_missing_and_infinite_values_are_refused_with_the_feature(fitted, family):
    model = fitted(family, "regression")
    unwrapper = InterpretEnsembleTree(model, feature_names=NAMES, feature_types=TYPES, sample_size=100)
    unwrapper.fit(X)
    item = next(iter(unwrapper.effects_["interaction"].values()), None) or \
        next(iter(unwrapper.effects_["main_effect"].values()))
    j = item["fidx"][-1]
    for bad in (np.nan, np.inf):
        rows = X[:6].copy()
        rows[4, j] = bad
        message = r"Feature '%s' holds 1 missing or infinite values \(first at row 4\)" % NAMES[j]
        with pytest.raises(ValueError, match=message):
            unwrapper._predict_effect(fidx=item["fidx"], X=rows)
        with pytest.raises(ValueError, match=message):
            unwrapper._predict_raw_effects(rows)
    if family != "nettree":
        # purification weighs the training rows by their cells (the neural tree draws its own)
        train = X.copy()
        train[4, j] = np.nan
        with pytest.raises(ValueError, match=r"Feature '%s' holds 1 missing" % NAMES[j]):
            InterpretEnsembleTree(model, feature_names=NAMES, feature_types=TYPES).fit(train)


def test_catboost_categorical_splits_are_refused():
    import pandas as pd
    from catboost import CatBoostRegressor

    frame = pd.DataFrame({"a": X[:, 0], "k": (X[:, 1] > 0).astype(int) + (X[:, 2] > 0).astype(int)})
    y = frame.a + frame.k
    common = dict(iterations=8, depth=2, verbose=0, thread_count=1, allow_writing_files=False, cat_features=[1],
                  random_seed=0)
    counters = CatBoostRegressor(**common).fit(frame, y)
    with pytest.raises(ValueError, match=r"^Categorical splits are not supported: tree \d+ splits on '\{1\}"):
        InterpretCATBoost(counters, ["a", "k"], TYPES[:2]).fit(frame.to_numpy(np.float64))
    one_hot = CatBoostRegressor(one_hot_max_size=10, **common).fit(frame, y)
    with pytest.raises(ValueError, match=r"^Categorical splits are not supported: the model has categorical "
                                         r"features \(columns 1\)\.$"):
        InterpretCATBoost(one_hot, ["a", "k"], TYPES[:2]).fit(frame.to_numpy(np.float64))
