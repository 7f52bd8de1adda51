import json

import pytest

from plovix.data.feature_schema import DataFeatureSchema, Feature
from plovix.utils.constants import CATEGORICAL, CLASSIFICATION, MIXED, NUMERICAL, REGRESSION

ROLE_MSG = ("This feature is already assigned to be {held}.Please reset {held} to be None or "
            "another feature before setting it as {new} feature.")


def make(types=(NUMERICAL, CATEGORICAL, NUMERICAL), names=("a", "b", "y"), **kw):
    return DataFeatureSchema(feature_names=list(names), feature_types=list(types), **kw)


def test_feature_dictionary_and_flags():
    f = Feature(0, "a", NUMERICAL)
    assert f.is_feature()
    assert list(f.to_dict().items()) == [
        ("id", 0), ("name", "a"), ("type", NUMERICAL), ("active", True), ("target", False),
        ("sample_weight", False), ("prediction", False), ("prediction_proba", False)]
    assert f.to_dict(light=False) == f.to_dict()
    f.deactivate()
    f.set_as_target()
    assert f.is_active() and not f.is_feature()
    f.remove_as_target()
    assert f.is_active() and f.is_feature()
    g = Feature(1, "t", NUMERICAL, target=1)
    assert g.is_target() == 1 and g.to_dict()["target"] == 1 and not g.is_feature()


@pytest.mark.parametrize("args, named", [
    ((True, "a", NUMERICAL), "id"), ((None, "a", NUMERICAL), "id"),
    ((0, None, NUMERICAL), "name"), ((0, "a", None), "type"),
])
def test_feature_refuses_wrong_types(args, named):
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % named):
        Feature(*args)


def test_feature_set_type():
    f = Feature(0, "a", "odd")
    assert not (f.is_numerical() or f.is_categorical() or f.is_mixed())
    with pytest.raises(ValueError, match="Invalid feature type, must be numerical or categorical"):
        f.set_type("odd")
    assert f.type == "odd"
    f.set_type(MIXED)
    assert f.is_mixed()


def test_names_and_types_road():
    s = make()
    assert s.all_feature_names == ["a", "b", "y"]
    assert s.feature_names == ["a", "b"] and s.feature_indices == [0, 1]
    assert s.feature_types == [NUMERICAL, CATEGORICAL]
    assert s.feature_names_numerical == ["a"] and s.feature_names_categorical == ["b"]
    assert s.feature_names_mixed == []
    assert (s.target_feature_name, s.target_feature_index, s.target_feature_type) == \
        ("y", 2, NUMERICAL)
    assert s.task_type == REGRESSION and s.sample_weight_index is None
    assert s.has_features() and s.has_target() and not s.has_prediction()
    # the target's type decides, whatever task type was passed
    assert make(types=(NUMERICAL, CATEGORICAL, CATEGORICAL), task_type=REGRESSION).task_type \
        == CLASSIFICATION
    assert make(types=(NUMERICAL, CATEGORICAL, MIXED)).task_type is None


def test_repeated_and_short_names():
    s = DataFeatureSchema(feature_names=["a", "b", "a"], feature_types=[NUMERICAL] * 3)
    assert s.all_feature_names == ["a", "b"] and s.get_feature("a").id == 2
    with pytest.raises(ValueError, match="Invalid feature name"):
        DataFeatureSchema(feature_names=["a", "b"], feature_types=[NUMERICAL])
    with pytest.raises(TypeError, match="feature_names"):
        DataFeatureSchema()
    with pytest.raises(TypeError, match="'version'"):
        make(version=True)
    assert make(version=None).version is None


# mover, argument, the role it already holds, the role being set
REFUSALS = [
    ("set_target_feature", "p", "prediction", "target"),
    ("set_target_feature", "q", "prediction_proba", "target"),
    ("set_target_feature", "w", "sample_weight", "target"),
    ("set_sample_weight", "p", "prediction", "sample_weight"),
    ("set_sample_weight", "q", "prediction_proba", "sample_weight"),
    ("set_sample_weight", "y", "target", "sample_weight"),
    ("set_prediction", "w", "sample_weight", "prediction"),
    ("set_prediction", "q", "prediction_proba", "prediction"),
    ("set_prediction", "y", "target", "prediction"),
    ("set_prediction_proba", "p", "prediction", "prediction_proba"),
    ("set_prediction_proba", "w", "sample_weight", "prediction_proba"),
    ("set_prediction_proba", "y", "target", "prediction_proba"),
]


@pytest.fixture
def roles():
    s = DataFeatureSchema(feature_names=["a", "w", "p", "q", "y"],
                          feature_types=[NUMERICAL, NUMERICAL, NUMERICAL, NUMERICAL,
                                         CATEGORICAL])
    s.set_sample_weight("w")
    s.set_prediction("p")
    s.set_prediction_proba("q")
    return s


@pytest.mark.parametrize("mover, feature, held, new", REFUSALS)
def test_refused_move_changes_nothing(roles, mover, feature, held, new):
    before = roles.to_dict()
    with pytest.raises(ValueError) as info:
        getattr(roles, mover)(feature)
    assert str(info.value) == ROLE_MSG.format(held=held, new=new)
    assert roles.to_dict() == before
    assert (roles.target_feature_name, roles.sample_weight_name, roles.prediction_name,
            roles.prediction_proba_name) == ("y", "w", "p", "q")


@pytest.mark.parametrize("mover", ["set_target_feature", "set_sample_weight", "set_prediction",
                                   "set_prediction_proba"])
def test_unknown_name_keeps_the_holder(roles, mover):
    before = roles.to_dict()
    with pytest.raises(ValueError, match="Invalid feature name"):
        getattr(roles, mover)("typo")
    with pytest.raises(TypeError, match="'feature'"):
        getattr(roles, mover)(3)
    assert roles.to_dict() == before


def test_moves_and_task_type():
    s = make()
    s.set_target_feature("b")
    assert s.feature_names == ["a", "y"] and s.task_type == CLASSIFICATION
    s.set_task_type(REGRESSION)
    s.get_feature("y").deactivate()
    s.set_target_feature("y")
    assert s.get_feature("y").is_active() and s.task_type == REGRESSION
    s.set_feature_type("y", CATEGORICAL)
    assert s.task_type == REGRESSION
    s.set_target_feature("y")
    assert s.task_type == CLASSIFICATION
    s.set_target_feature(None)
    assert s.target_feature_name is None and not s.has_target()
    with pytest.raises(TypeError):
        s.target_feature_index
    s.set_prediction_proba("a")
    s.set_prediction_proba("b")
    assert s.prediction_proba_name == "b" and not s.get_feature("a").is_prediction_proba()


def test_active_and_inactive_features():
    s = make()
    s.set_active_features(["a"])
    assert s.feature_names == ["a"] and s.target_feature_name == "y"
    assert not s.get_feature("y").is_active()
    s.set_active_features([])
    assert not s.has_features()
    with pytest.raises(TypeError, match="'features'"):
        s.set_active_features(("a",))
    with pytest.raises(RuntimeError, match="Cannot set target feature as inactive features"):
        s.set_inactive_features(["a", "y"])
    assert not s.get_feature("b").is_active()
    s.set_inactive_features(("a",))
    assert s.feature_names == ["b"] and s.get_feature("y").is_active()


@pytest.mark.parametrize("setter, value, named", [
    ("set_name", None, "name"), ("set_version", True, "version"), ("set_tags", [], "tags"),
    ("set_task_type", None, "task"), ("set_description", 1, "description"),
])
def test_plain_setters_refuse_types(setter, value, named):
    with pytest.raises(TypeError, match="'%s'" % named):
        getattr(make(), setter)(value)


def test_dictionary_round_trip_shares_stored_objects():
    s = make(tags={"k": {"nested": 1}}, train_idx=[0, 2])
    s.set_target_feature(None)
    s.get_feature("b").deactivate()
    d = s.to_dict()
    assert list(d) == ["name", "description", "tags", "version", "features", "feature_names",
                       "feature_types", "train_idx", "test_idx", "inactive_sample_idx",
                       "inactive_sample_idx_train", "inactive_sample_idx_test", "task_type"]
    rebuilt = DataFeatureSchema(**d)
    assert rebuilt.to_dict() == d and rebuilt.target_feature_name is None
    assert rebuilt.task_type == REGRESSION and rebuilt.features["b"].is_active() is False
    d["tags"]["k"] = 2
    d["feature_names"].append("zz")
    assert s.tags == {"k": 2} and s.all_feature_names == ["a", "b", "y"]


@pytest.mark.parametrize("document, check", [
    ({"features": {}}, lambda s: s.all_feature_names == [] and s.version == 1 and s.name is None),
    ({"feature_names": ["a", "y"], "feature_types": [NUMERICAL, CATEGORICAL]},
     lambda s: s.target_feature_name == "y" and s.task_type == CLASSIFICATION),
])
def test_from_json(tmp_path, document, check):
    path = tmp_path / "schema.json"
    path.write_text(json.dumps(document))
    assert check(DataFeatureSchema.from_json(path))


@pytest.mark.parametrize("text, error, match", [
    ('{"features": {}, "version": 2.5}', TypeError, "'version'"),
    ('{"features": {}, "bogus": 1}', TypeError, "bogus"),
    ("null", TypeError, "must be a mapping"),
])
def test_from_json_refusals(tmp_path, text, error, match):
    path = tmp_path / "schema.json"
    path.write_text(text)
    with pytest.raises(error, match=match):
        DataFeatureSchema.from_json(str(path))


def test_repr_html_escapes_data_text():
    s = DataFeatureSchema(name="<b>x</b>", feature_names=["<script>alert(1)</script>", "y"],
                          feature_types=[NUMERICAL, NUMERICAL], tags={"t": "<i>&"})
    page = s._repr_html_()
    assert "<script>" not in page and "<b>x" not in page and "<i>" not in page
    assert "&lt;script&gt;" in page and "&lt;b&gt;x&lt;/b&gt;" in page
