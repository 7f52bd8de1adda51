"""The dispatcher: which unwrapper a model gets, with which settings, and what it refuses."""

import numpy as np
import pytest

from plovix.testsuite.interpret.fanova.ensemble_trees import InterpretEnsembleTree


def fake(class_name, **params):
    """A model known by its class name only, with the parameters given."""
    cls = type(class_name, (), {"get_params": lambda self: dict(params)})
    return cls()


def build(model, **kwargs):
    return InterpretEnsembleTree(model, feature_names=["a"], feature_types=["numerical"], **kwargs)


def unwrapper(dispatcher):
    return dispatcher.__dict__["__unp__"]


@pytest.mark.parametrize("class_name, depth, expected, has_tolerance", [
    ("PxCatBoostRegressor", 2, "InterpretCATBoost", True),
    ("PxXGBClassifier", 1, "InterpretXGBoot", True),
    ("PxNetTreeClassifier", 1, "InterpretNetTree", False),
    ("PxRandomForestRegressor", 2, "InterpretRFRegressor", True),
    ("PxRandomForestClassifier", 2, "InterpretRFClassifier", True),
    ("PxGradientBoostingRegressor", 2, "InterpretGBDTRegressor", True),
    ("PxGradientBoostingClassifier", 2, "InterpretGBDTClassifier", True),
])
def test_rows_of_the_table(class_name, depth, expected, has_tolerance):
    made = unwrapper(build(fake(class_name, max_depth=depth), tolerance=1, sample_size=7, purification=0))
    assert type(made).__name__ == expected
    assert made.sample_size == 7 and made.purification == 0
    if has_tolerance:
        assert made.tolerance == 1.0 and type(made.tolerance) is float
    else:
        assert not hasattr(made, "tolerance")


@pytest.mark.parametrize("linear, expected", [
    (True, "InterpretLGBMLinear"), (False, "InterpretLGBM"), (None, "InterpretLGBM"), ("absent", "InterpretLGBM")])
def test_lightgbm_chooses_by_linear_trees(linear, expected):
    params = {"max_depth": 2} if linear == "absent" else {"max_depth": 2, "linear_trees": linear}
    made = unwrapper(build(fake("PxLGBMRegressor", **params)))
    assert type(made).__name__ == expected
    assert hasattr(made, "tolerance") == (expected == "InterpretLGBM")


@pytest.mark.parametrize("class_name, depth, message", [
    ("PxCatBoostClassifier", 3, "Does not support max_depth > 2."),
    ("PxXGBRegressor", None, "Does not support max_depth > 2."),
    ("PxLGBMRegressor", -1, "Does not support max_depth > 2."),
    ("PxLGBMClassifier", 3, "Does not support max_depth > 2."),
    ("PxRandomForestRegressor", None, "Does not support max_depth > 2."),
    ("PxGradientBoostingRegressor", 5, "Does not support max_depth > 2."),
    ("PxGradientBoostingClassifier", 3, "Does not support max_depth > 2."),
    ("PxGLMLeafBoostClassifier", 2, "Does not support max_depth > 1."),
    ("PxNetTreeRegressor", 2, "Does not support max_depth > 1."),
    ("XGBRegressor", 2, "Not supported estimator."),
])
def test_refusals(class_name, depth, message):
    model = fake(class_name, max_depth=depth, linear_trees=True)
    with pytest.raises(ValueError) as info:
        build(model)
    assert str(info.value) == message


def test_subclass_under_another_name_is_refused():
    from plovix.models.wrappers.builtin.xgboost import PxXGBRegressor

    class MyXGB(PxXGBRegressor):
        pass
    with pytest.raises(ValueError, match=r"^Not supported estimator\.$"):
        build(MyXGB(max_depth=2))


@pytest.mark.parametrize("sample_size", [1000.0, True, None, np.int64(5)])
def test_sample_size_must_be_an_int(sample_size):
    with pytest.raises(TypeError, match="sample_size"):
        build(fake("NothingKnown"), sample_size=sample_size)


def test_tolerance_without_float_conversion():
    with pytest.raises(TypeError):
        build(fake("PxXGBRegressor", max_depth=2), tolerance="x")


def test_forwarding():
    dispatcher = build(fake("PxRandomForestRegressor", max_depth=2))
    made = unwrapper(dispatcher)
    assert dispatcher.effects_ is made.effects_
    assert dispatcher._predict_effect.__self__ is made
    with pytest.raises(AttributeError):
        dispatcher.no_such_attribute
    bare = InterpretEnsembleTree.__new__(InterpretEnsembleTree)
    with pytest.raises(AttributeError, match="effects_"):
        bare.effects_


def test_glm_row_without_its_unwrapper_gives_a_clear_error():
    import importlib.util

    if importlib.util.find_spec("plovix.testsuite.interpret.fanova.tree_linear.extractor.glmleafboost"):
        made = unwrapper(build(fake("PxGLMLeafBoostRegressor", max_depth=1)))
        assert type(made).__name__ == "InterpretBGLMTree" and made.sample_size == 1000
    else:
        with pytest.raises(ImportError, match="InterpretBGLMTree"):
            build(fake("PxGLMLeafBoostRegressor", max_depth=1))
