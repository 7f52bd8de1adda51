# cython: annotation_typing=False
"""Description of the columns of a dataset: `Feature` for one column, `DataFeatureSchema` for all."""

import html
import json

import numpy as np

from ..utils.constants import CATEGORICAL, CLASSIFICATION, MIXED, NUMERICAL, REGRESSION
from ..utils.helper import strict_args

_TYPE_MESSAGE = "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
_ROLE_MESSAGE = ("This feature is already assigned to be {held}.Please reset {held} to be None "
                 "or another feature before setting it as {new} feature.")


class Feature:
    """One column: id, name, feature type, active flag and the four role flags."""

    @strict_args
    def __init__(self, id: int, name: str, type: str, active=True, target=False,
                 sample_weight=False, prediction=False, prediction_proba=False):
        self.__id = id
        self.__name = name
        self.__type = type
        self.__active = active
        self.__target = target
        self.__sample_weight = sample_weight
        self.__prediction = prediction
        self.__prediction_proba = prediction_proba

    @property
    def id(self):
        return self.__id

    @property
    def name(self):
        return self.__name

    @property
    def type(self):
        return self.__type

    def is_active(self) -> bool:
        return self.__active

    def is_target(self) -> bool:
        return self.__target

    def is_sample_weight(self) -> bool:
        return self.__sample_weight

    def is_prediction(self) -> bool:
        return self.__prediction

    def is_prediction_proba(self) -> bool:
        return self.__prediction_proba

    def is_feature(self) -> bool:
        """True for an active column that holds no role (a model input)."""
        if not self.is_active():
            return False
        if self.is_target() or self.is_prediction_proba() or self.is_prediction() \
                or self.is_sample_weight():
            return False
        return True

    def is_numerical(self) -> bool:
        return self.__type == NUMERICAL

    def is_categorical(self) -> bool:
        return self.__type == CATEGORICAL

    def is_mixed(self) -> bool:
        return self.__type == MIXED

    def to_dict(self, light=True) -> dict:
        """The eight-key feature dictionary (the constructor's keyword arguments)."""
        if light:
            pass
        return {
            "id": self.__id,
            "name": self.__name,
            "type": self.__type,
            "active": self.__active,
            "target": self.__target,
            "sample_weight": self.__sample_weight,
            "prediction": self.__prediction,
            "prediction_proba": self.__prediction_proba,
        }

    def set_as_target(self):
        self.__active = True
        self.__target = True

    def set_as_sample_weight(self):
        self.__active = True
        self.__sample_weight = True

    def set_as_prediction(self):
        self.__active = True
        self.__prediction = True

    def set_as_prediction_proba(self):
        self.__active = True
        self.__prediction_proba = True

    def remove_as_target(self):
        self.__target = False

    def remove_as_sample_weight(self):
        self.__sample_weight = False

    def remove_as_prediction(self):
        self.__prediction = False

    def remove_as_prediction_proba(self):
        self.__prediction_proba = False

    def remove_all_tags(self):
        self.__target = False
        self.__sample_weight = False
        self.__prediction = False
        self.__prediction_proba = False

    def activate(self):
        self.__active = True

    def deactivate(self):
        self.__active = False

    @strict_args
    def set_type(self, type_value: str):
        """Change the feature type to NUMERICAL, CATEGORICAL or MIXED."""
        if type_value != NUMERICAL and type_value != CATEGORICAL and type_value != MIXED:
            raise ValueError("Invalid feature type, must be numerical or categorical")
        self.__type = type_value


class DataFeatureSchema:
    """Feature types, roles, split indices, inactive samples and task type of one dataset."""

    @strict_args
    def __init__(self, name: str = None, description: str = None, features: dict = None,
                 feature_names: list = None, feature_types: list = None, tags: dict = None,
                 train_idx=None, test_idx=None, inactive_sample_idx=None,
                 inactive_sample_idx_train=None, inactive_sample_idx_test=None,
                 task_type: str = None, version=1):
        if version is not None and type(version) is not int:
            raise TypeError(_TYPE_MESSAGE % ("version", "int", type(version).__name__))
        self.__features = {}
        self.__target_feature = None
        self.__sample_weight_feature = None
        self.__prediction_feature = None
        self.__prediction_proba_feature = None
        self.__name = name
        self.__description = description
        self.__tags = tags
        self.__version = version
        self.__raw_train_idx = train_idx
        self.__raw_test_idx = test_idx
        self.__inactive_sample_idx = inactive_sample_idx
        self.__inactive_sample_idx_train = inactive_sample_idx_train
        self.__inactive_sample_idx_test = inactive_sample_idx_test
        self.__task_type = task_type
        if isinstance(features, dict):
            self._init_from_dict(features)
        else:
            self._init_from_scratch(feature_names, feature_types)

    # construction -------------------------------------------------------------------------------

    def _init_from_dict(self, features):
        self.__features = {}
        self.__target_feature = None
        self.__sample_weight_feature = None
        self.__prediction_feature = None
        self.__prediction_proba_feature = None
        for key, item in features.items():
            if item["sample_weight"]:
                self.__sample_weight_feature = key
            if item["target"]:
                self.__target_feature = key
            if item["prediction"]:
                self.__prediction_feature = key
            if item["prediction_proba"]:
                self.__prediction_proba_feature = key
            self.__features[key] = Feature(**item)

    @strict_args
    def _init_from_scratch(self, feature_names: list, feature_types: list):
        self.__features = {}
        self.__target_feature = None
        self.__sample_weight_feature = None
        self.__prediction_feature = None
        self.__prediction_proba_feature = None
        for i, (fname, ftype) in enumerate(zip(feature_names, feature_types)):
            self.__features[fname] = Feature(i, str(fname), str(ftype))
        self.set_target_feature(feature_names[-1])

    @strict_args
    def _validate_feature_name_(self, feature_name: str):
        if feature_name not in self.all_feature_names:
            raise ValueError("Invalid feature name")

    @strict_args
    def get_feature(self, name: str) -> Feature:
        """The stored `Feature` of a column name."""
        self._validate_feature_name_(name)
        return self.__features[name]

    # task type ----------------------------------------------------------------------------------

    def is_regression(self):
        return self.__task_type == REGRESSION

    def is_classification(self):
        return self.__task_type == CLASSIFICATION

    # stored fields ------------------------------------------------------------------------------

    @property
    def name(self):
        return self.__name

    @property
    def version(self):
        return self.__version

    @property
    def description(self):
        return self.__description

    @property
    def tags(self):
        return self.__tags

    @property
    def task_type(self):
        return self.__task_type

    @property
    def features(self):
        return self.__features

    @property
    def raw_train_idx(self):
        return self.__raw_train_idx

    @property
    def raw_test_idx(self):
        return self.__raw_test_idx

    @property
    def inactive_sample_idx(self):
        return self.__inactive_sample_idx

    @property
    def inactive_sample_idx_train(self):
        return self.__inactive_sample_idx_train

    @property
    def inactive_sample_idx_test(self):
        return self.__inactive_sample_idx_test

    # feature lists ------------------------------------------------------------------------------

    @property
    def all_feature_names(self) -> list:
        return list(self.__features.keys())

    @property
    def all_feature_types(self) -> list:
        return [f.type for f in self.__features.values()]

    @property
    def feature_indices(self) -> list:
        return [f.id for f in self.__features.values() if f.is_feature()]

    @property
    def feature_names(self) -> list:
        return [k for k, f in self.__features.items() if f.is_feature()]

    @property
    def feature_types(self) -> list:
        return [f.type for f in self.__features.values() if f.is_feature()]

    @property
    def feature_names_numerical(self) -> list:
        return [k for k, f in self.__features.items() if f.is_feature() and f.is_numerical()]

    @property
    def feature_names_categorical(self) -> list:
        return [k for k, f in self.__features.items() if f.is_feature() and f.is_categorical()]

    @property
    def feature_names_mixed(self) -> list:
        return [k for k, f in self.__features.items() if f.is_feature() and f.is_mixed()]

    # role lookups -------------------------------------------------------------------------------

    @property
    def target_feature_index(self) -> int:
        return self.get_feature(self.__target_feature).id

    @property
    def target_feature_name(self) -> str:
        return self.__target_feature

    @property
    def target_feature_type(self) -> str:
        return self.get_feature(self.__target_feature).type

    @property
    def sample_weight_index(self) -> int:
        if not self.has_sample_weight():
            return None
        return self.get_feature(self.__sample_weight_feature).id

    @property
    def sample_weight_name(self) -> str:
        return self.__sample_weight_feature

    @property
    def prediction_name(self) -> str:
        return self.__prediction_feature

    @property
    def prediction_proba_name(self) -> str:
        return self.__prediction_proba_feature

    def has_features(self):
        return len(self.feature_indices) >= 1

    def has_target(self):
        return self.__target_feature is not None

    def has_sample_weight(self):
        return self.__sample_weight_feature is not None

    def has_prediction(self):
        return self.__prediction_feature is not None

    def has_prediction_proba(self):
        return self.__prediction_proba_feature is not None

    # plain setters ------------------------------------------------------------------------------

    @strict_args
    def set_name(self, name: str):
        self.__name = name

    @strict_args
    def set_version(self, version: int):
        self.__version = version

    @strict_args
    def set_description(self, description: str):
        self.__description = description

    @strict_args
    def set_tags(self, tags: dict):
        self.__tags = tags

    def set_train_idx(self, train_idx):
        self.__raw_train_idx = train_idx

    def set_test_idx(self, test_idx):
        self.__raw_test_idx = test_idx

    def set_inactive_sample_idx(self, inactive_sample_idx):
        self.__inactive_sample_idx = inactive_sample_idx

    def set_inactive_sample_idx_train(self, inactive_sample_idx_train):
        self.__inactive_sample_idx_train = inactive_sample_idx_train

    def set_inactive_sample_idx_test(self, inactive_sample_idx_test):
        self.__inactive_sample_idx_test = inactive_sample_idx_test

    @strict_args
    def set_task_type(self, task: str):
        self.__task_type = task

    @strict_args
    def set_feature_type(self, feature: str, feature_type: str):
        """Change the type of one column; roles and task type stay."""
        self.get_feature(feature).set_type(feature_type)

    @strict_args
    def set_active_features(self, features: list):
        """Listed columns become active, every other column inactive (roles are kept)."""
        for key in self.__features:
            if key in features:
                self.get_feature(key).activate()
            else:
                self.get_feature(key).deactivate()

    def set_inactive_features(self, features):
        """Listed columns become inactive, every other column active."""
        if self.__target_feature in features:
            raise RuntimeError("Cannot set target feature as inactive features")
        if self.__sample_weight_feature in features:
            raise RuntimeError("Cannot set sample_weight feature as inactive features")
        for key in self.__features:
            if key in features:
                self.get_feature(key).deactivate()
            else:
                self.get_feature(key).activate()

    # role movers --------------------------------------------------------------------------------

    def _check_role_move(self, feature, new_role, checks):
        # Everything is checked before the current holder loses the role, so a
        # refused move leaves the schema as it was.
        item = self.get_feature(feature)
        for held in checks:
            if getattr(item, "is_" + held)():
                raise ValueError(_ROLE_MESSAGE.format(held=held, new=new_role))
        return item

    def _take_role(self, feature, new_role, checks, holder):
        """The checked new holder of `new_role` (None for none), once `holder` has lost it."""
        item = None
        if feature is not None:
            item = self._check_role_move(feature, new_role, checks)
        if holder is not None:
            getattr(self.get_feature(holder), "remove_as_" + new_role)()
        return item

    @strict_args
    def set_target_feature(self, feature: str = None):
        """Move the target role to `feature` (None: no target); the task type follows its type."""
        item = self._take_role(feature, "target", ("prediction", "prediction_proba", "sample_weight"),
                               self.__target_feature)
        self.__target_feature = None
        if item is None:
            return
        item.set_as_target()
        self.__target_feature = feature
        ftype = self.__features[feature].type
        if ftype == NUMERICAL:
            self.__task_type = REGRESSION
        elif ftype == CATEGORICAL:
            self.__task_type = CLASSIFICATION

    @strict_args
    def set_sample_weight(self, feature: str = None):
        """Move the sample-weight role to `feature` (None: no sample weight)."""
        item = self._take_role(feature, "sample_weight", ("prediction", "prediction_proba", "target"),
                               self.__sample_weight_feature)
        self.__sample_weight_feature = None
        if item is None:
            return
        item.set_as_sample_weight()
        self.__sample_weight_feature = feature

    @strict_args
    def set_prediction(self, feature: str = None):
        """Move the prediction role to `feature` (None: no prediction column)."""
        item = self._take_role(feature, "prediction", ("sample_weight", "prediction_proba", "target"),
                               self.__prediction_feature)
        self.__prediction_feature = None
        if item is None:
            return
        item.set_as_prediction()
        self.__prediction_feature = feature

    @strict_args
    def set_prediction_proba(self, feature: str = None):
        """Move the prediction-probability role to `feature` (None: no such column)."""
        item = self._take_role(feature, "prediction_proba", ("prediction", "sample_weight", "target"),
                               self.__prediction_proba_feature)
        self.__prediction_proba_feature = None
        if item is None:
            return
        item.set_as_prediction_proba()
        self.__prediction_proba_feature = feature

    # dictionary and JSON form -------------------------------------------------------------------

    def features_to_dict(self) -> dict:
        out = {}
        for key, item in self.__features.items():
            out[key] = item.to_dict()
        return out

    def to_dict(self):
        """The schema dictionary: the constructor's keyword arguments."""
        return {
            "name": self.__name,
            "description": self.__description,
            "tags": self.__tags,
            "version": self.__version,
            "features": self.features_to_dict(),
            "feature_names": self.all_feature_names,
            "feature_types": self.all_feature_types,
            "train_idx": self.raw_train_idx,
            "test_idx": self.raw_test_idx,
            "inactive_sample_idx": self.inactive_sample_idx,
            "inactive_sample_idx_train": self.inactive_sample_idx_train,
            "inactive_sample_idx_test": self.inactive_sample_idx_test,
            "task_type": self.task_type,
        }

    @classmethod
    def from_json(cls, path):
        """Build a schema from a JSON description file holding a schema dictionary."""
        with open(path, "r") as handle:
            document = json.load(handle)
        return cls(**document)

    def _repr_html_(self):
        # Every text in the page comes from data (names, tags, descriptions), so all of it
        # is escaped.
        content = self.to_dict()
        rows = []
        for key, value in content.items():
            if key == "features":
                continue
            rows.append("<tr><th>%s</th><td>%s</td></tr>"
                        % (html.escape(str(key)), html.escape(_short_text(value))))
        head = "".join("<th>%s</th>" % html.escape(k) for k in
                       ("id", "name", "type", "active", "target", "sample_weight",
                        "prediction", "prediction_proba"))
        body = []
        for item in content["features"].values():
            body.append("<tr>" + "".join("<td>%s</td>" % html.escape(str(v))
                                         for v in item.values()) + "</tr>")
        return ("<div><table><tbody>%s</tbody></table>"
                "<table><thead><tr>%s</tr></thead><tbody>%s</tbody></table></div>"
                % ("".join(rows), head, "".join(body)))


def _short_text(value, limit=200):
    if isinstance(value, np.ndarray):
        value = value.tolist()
    text = str(value)
    if len(text) > limit:
        text = text[:limit] + " ..."
    return text
