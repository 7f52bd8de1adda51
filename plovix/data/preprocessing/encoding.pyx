# cython: annotation_typing=False
"""Encoding of categorical features as numbers: ordinal codes, one-hot columns or target means."""

import numpy as np
import pandas as pd

from ...utils.constants import CATEGORICAL
from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..utils.preprocess import check_onehot_cardinality

ENCODING_METHODS = ("ordinal", "onehot", "target")


def _sorted_categories(values):
    present = [v for v in pd.unique(pd.Series(values, dtype=object)) if not _missing(v)]
    try:
        return sorted(present)
    except TypeError:  # categories of several kinds (numbers and words): order by text
        return sorted(present, key=lambda v: (type(v).__name__, str(v)))


def _missing(value):
    try:
        return bool(pd.isna(value))
    except (TypeError, ValueError):
        return False


def _plain(value):
    # categories are kept as plain Python values so that they survive a text round trip
    if isinstance(value, np.generic):
        return value.item()
    return value


class CategoricalEncoding:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_preprocess_encoding"
        self.fitted_ = False

    @strict_args
    def run(self, features: "Union[str, Tuple]" = None, dataset: str = "main",
            method: str = "ordinal", target: str = None):
        """Encodes categorical features as numbers.

        Parameters
        ----------
        features : str or tuple, default=None
            Feature names to encode. If None, every categorical feature of the dataset is
            encoded. Names that are not features of the dataset are ignored.
        dataset : {"main", "train", "test"}, default="main"
            The data to learn the categories (and, for "target", the target means) from.
        method : {"ordinal", "onehot", "target"}, default="ordinal"
            "ordinal" replaces the sorted categories by the codes 0..k-1 (missing values stay
            missing, an unseen category becomes missing). "onehot" replaces the feature by one
            0/1 column per category, named feature_category, in sorted order (an unseen or
            missing value gives all zeros); the target, sample-weight and prediction columns
            cannot be one-hot encoded. "target" replaces each category by the mean of the
            target over the split (an unseen category takes the overall mean); it cannot be
            inverted.
        target : str, default=None
            The numeric column whose means "target" uses; None means the dataset's target.

        Returns
        -------
        ValidationResult
            key "data_preprocess_encoding", data (the dataset name), inputs (the call's
            arguments) and value, per encoded feature, "fidx" (its position among the
            dataset's features), "encoder" (the category list, or for "target" the map from
            category to mean) and "feature_names_out" (the columns that replace it).
        """
        inputs = {"dataset": dataset, "features": features, "method": method, "target": target}
        if method not in ENCODING_METHODS:
            raise ValueError("Invalid method; must be one of %s."
                             % ", ".join('"%s"' % m for m in ENCODING_METHODS))
        ds = self.dataset
        names = ds.all_feature_names
        types = ds.all_feature_types
        if features is None:
            features = [n for n, t in zip(names, types) if t == CATEGORICAL]
        elif isinstance(features, str):
            features = [features]
        chosen = [n for n in names if n in features]
        if method == "onehot":
            roles = {ds.target_feature_name, ds.sample_weight_name, ds.prediction_name,
                     ds.prediction_proba_name} - {None}
            refused = [n for n in chosen if n in roles]
            if refused:
                raise ValueError("One-hot encoding would drop the role of %s; use \"ordinal\"."
                                 % ", ".join(refused))
        data = ds.get_data(dataset=dataset)
        target_values = None
        overall = None
        if method == "target":
            target = ds.target_feature_name if target is None else target
            if target is None or target not in names:
                raise ValueError("Target encoding needs a target column of the dataset.")
            target_values = pd.to_numeric(pd.Series(data[:, names.index(target)]),
                                          errors="coerce")
            if target_values.isna().all():
                raise ValueError("Target encoding needs a numeric target column.")
            overall = float(target_values.mean())
        config = {}
        names_out = []
        for fidx, name in enumerate(names):
            if name not in chosen:
                names_out.append(name)
                continue
            column = data[:, fidx]
            categories = [_plain(v) for v in _sorted_categories(column)]
            if method == "ordinal":
                encoder = categories
                out = [name]
            elif method == "onehot":
                check_onehot_cardinality(name, len(categories))
                encoder = categories
                out = ["%s_%s" % (name, c) for c in categories]
            else:
                frame = pd.DataFrame({"c": pd.Series(column, dtype=object),
                                      "t": target_values.values})
                means = {}
                for category in categories:
                    mask = frame["c"].map(lambda v, c=category: not _missing(v) and v == c)
                    mean = frame.loc[mask, "t"].mean()
                    means[category] = overall if pd.isna(mean) else float(mean)
                encoder = {"categories": categories, "means": [means[c] for c in categories],
                           "default": overall}
                out = [name]
            config[name] = {"fidx": fidx, "encoder": encoder, "feature_names_out": list(out)}
            names_out.extend(out)
        self.method = method
        self.config = config
        self.all_feature_names_in_ = list(names)
        self.all_feature_names_out_ = names_out
        self.fitted_ = True
        return ValidationResult(key=self.key, data=ds.name, inputs=inputs, value=config)

    def _layout(self, data):
        if isinstance(data, pd.DataFrame):
            return data.reindex(columns=self.all_feature_names_in_).reset_index(drop=True)
        return pd.DataFrame(np.asarray(data), columns=self.all_feature_names_in_)

    def transform(self, data):
        """One data frame per encoded feature, holding the columns that replace it."""
        table = self._layout(data)
        out = {}
        for name, item in self.config.items():
            column = table[name].astype(object)
            encoder = item["encoder"]
            if self.method == "ordinal":
                codes = {c: float(i) for i, c in enumerate(encoder)}
                values = column.map(lambda v: np.nan if _missing(v) else codes.get(v, np.nan))
                out[name] = pd.DataFrame({name: values.astype(float).values})
            elif self.method == "onehot":
                block = {}
                for category, col in zip(encoder, item["feature_names_out"]):
                    block[col] = column.map(
                        lambda v, c=category: 0.0 if _missing(v) else float(v == c)).values
                out[name] = pd.DataFrame(block, columns=item["feature_names_out"])
            else:
                means = dict(zip(encoder["categories"], encoder["means"]))
                default = encoder["default"]
                values = column.map(lambda v: np.nan if _missing(v) else means.get(v, default))
                out[name] = pd.DataFrame({name: values.astype(float).values})
        return out

    def inverse_transform(self, transformed_data):
        """Categories back from codes or one-hot columns; target means cannot be inverted."""
        out = {}
        if self.method == "target":
            return out
        table = transformed_data
        if not isinstance(table, pd.DataFrame):
            table = pd.DataFrame(np.asarray(table), columns=self.all_feature_names_out_)
        table = table.reset_index(drop=True)
        for name, item in self.config.items():
            encoder = item["encoder"]
            if self.method == "ordinal":
                codes = pd.to_numeric(table[name], errors="coerce").values

                def back(code):
                    if np.isnan(code):
                        return np.nan
                    index = int(round(code))
                    return encoder[index] if 0 <= index < len(encoder) else np.nan

                out[name] = pd.DataFrame({name: pd.Series([back(c) for c in codes],
                                                          dtype=object)})
            else:
                block = table[item["feature_names_out"]].apply(pd.to_numeric, errors="coerce")
                values = block.to_numpy(dtype=float)
                result = []
                for row in values:
                    if row.size == 0 or not np.nanmax(row, initial=0.0) > 0:
                        result.append(np.nan)
                    else:
                        result.append(encoder[int(np.nanargmax(row))])
                out[name] = pd.DataFrame({name: pd.Series(result, dtype=object)})
        return out
