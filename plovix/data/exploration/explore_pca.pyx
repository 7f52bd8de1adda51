"""Principal components of chosen features, with the loadings chart and a component scatter."""

from typing import List, Optional, Tuple, Union

import numpy as np
import pandas as pd
from sklearn.decomposition import PCA

import vistana
from vistana.plot.utils import auto_round_num

from ..utils.preprocess import clean_nan_inf, projection_matrix, sample_rows
from ...utils.constants import CATEGORICAL, NUMERICAL
from ...utils.helper import strict_args
from ...utils.results import ValidationResult


def component_scatter(engine, pca_data, axis_prefix, title, x_component_idx, y_component_idx, z_component_idx,
                      feature_color, sample_method, sample_size, random_state):
    """Three components of a projection as a 3-D scatter; colours come from the engine's latest rows."""
    x_name = axis_prefix + str(x_component_idx + 1)
    y_name = axis_prefix + str(y_component_idx + 1)
    z_name = axis_prefix + str(z_component_idx + 1)
    inputs = {"feature_color": feature_color, "pca_data": pca_data, "random_state": random_state,
              "sample_method": sample_method, "sample_size": sample_size,
              "x_component_idx": x_component_idx, "x_name": x_name, "y_component_idx": y_component_idx,
              "y_name": y_name, "z_component_idx": z_component_idx, "z_name": z_name}
    scores = np.asarray(pca_data)
    rows = sample_rows(scores.shape[0], sample_size, random_state, sample_method)
    x = scores[rows, x_component_idx]
    y = scores[rows, y_component_idx]
    z = scores[rows, z_component_idx]
    if feature_color is None:
        chart = vistana.scatter3Dplot(x=x, y=y, z=z, sampling=False)
    else:
        ic = engine.dataset.all_feature_names.index(feature_color)
        kind = engine.dataset.all_feature_types[ic]
        color = engine.original_data[rows, ic]
        if kind == NUMERICAL:
            color = color.astype(float)
            chart = vistana.scatter3Dplot(x=x, y=y, z=z, sampling=False, samples_color=color)
            chart.set_visualmap(map_min=float(np.nanmin(color)), map_max=float(np.nanmax(color)),
                                calculable=True, title=feature_color, precision=auto_round_num(color))
        elif kind == CATEGORICAL:
            chart = vistana.scatter3Dplot(x=x, y=y, z=z, sampling=False, label=color)
            chart.set_legend(title=feature_color)
        else:
            raise ValueError("Unsupported feature_type for coloring variable " + feature_color)
    chart.set_xaxis(axis_name=x_name, lim=None)
    chart.set_yaxis(axis_name=y_name, lim=None)
    chart.set_zaxis(axis_name=z_name, lim=None)
    chart.grid.boxWidth = 120
    chart.grid.boxHeight = 120
    chart.grid.boxDepth = 120
    chart.set_title(title)
    chart.set_tooltip(precision=4)
    return ValidationResult(key=engine.key, data=engine.dataset.name, inputs=inputs, options=chart.render())


class ExplorePCA:
    """Projects chosen features of one split onto their principal components."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_explore_pca"

    @staticmethod
    def _visualize_pca_loadings(components, feature_names, n_components, explained_variance):
        """Loadings heat map beside the explained-variance bars, as one rendered chart."""
        labels = ["PC%d" % k for k in range(1, n_components + 1)]
        heat = vistana.heatmap(components, col_names=feature_names, row_names=labels)
        heat.set_title("PCA Loadings")
        heat.set_tooltip(precision=4)
        # the axis reads in percent: ratios drawn as they are would read as 0.42 %
        bars = vistana.barplot(x=labels, y=100.0 * np.asarray(explained_variance, dtype=float))
        bars.set_xaxis(axis_name="Components")
        bars.set_yaxis(axis_name="Explained Variance (%)")
        bars.set_tooltip(precision=4)
        chart = vistana.SubPlots([bars, heat], subplots_grid=[10, 10],
                                 subplots_position=[[[1, 10], [7, 10]], [[1, 10], [0, 6]]])
        chart.set_title("PCA Loadings")
        chart.set_toolbox(tool_list=["saveAsImage"])
        chart.set_visualmap(calculable=True)
        return chart.render()

    @strict_args
    def visualize_pca_scatter(self, pca_data, x_component_idx: int = 0, y_component_idx: int = 1,
                              z_component_idx: int = 2, feature_color: str = None, sample_method: str = "random",
                              sample_size: Optional[int] = 1000, random_state: int = 0):
        """Draws three principal components as a three-dimensional scatter chart.

        Parameters
        ----------
        pca_data : 2-D array
            The component scores, one row per data row (the values of the table of the latest
            `run` of this object when colouring).

        x_component_idx, y_component_idx, z_component_idx : int, default=0, 1, 2
            The components on the x, y and z axes, counted from 0.

        feature_color : str, default=None
            A feature of the dataset that colours the points, read from the rows of the
            latest `run`: numerical features through a colour scale, categorical ones by
            category.

        sample_method : str, default="random"
            How rows are drawn when there are more than `sample_size`; "random" is the only
            method.

        sample_size : int, default=1000
            The largest number of points; None draws every row.

        random_state : int, default=0
            The seed of the row sample.

        Returns
        -------
        ValidationResult
            key "data_explore_pca", data (the dataset name), inputs (the call's arguments and
            the axis names) and options (the chart).
        """
        return component_scatter(self, pca_data, "PC", "PC Scatter Plot", x_component_idx, y_component_idx,
                                 z_component_idx, feature_color, sample_method, sample_size, random_state)

    @strict_args
    def run(self, features: "Union[Tuple, List]" = None, n_components: int = None, dataset: str = "main",
            sample_size: int = None, categorical_encoding: str = "ordinal", random_state: int = 0):
        """Projects features onto their principal components.

        Categorical features are encoded (not standardised), numerical features standardised;
        mixed and date features take no part. Rows with a missing or infinite value in a
        selected feature are left out.

        Parameters
        ----------
        features : tuple or list of str, default=None
            The features to project; None uses every feature.

        n_components : int, default=None
            The number of components; None gives as many as there are selected features (at
            most the number of encoded columns).

        dataset : {"main", "train", "test"}, default="main"
            The data split to use.

        sample_size : int, default=None
            The largest number of rows drawn at random; None uses every row.

        categorical_encoding : {"ordinal", "onehot"}, default="ordinal"
            The encoding of categorical features ("onehot" drops the first category).

        random_state : int, default=0
            The seed of the row sample and of the decomposition.

        Returns
        -------
        ValidationResult
            key "data_explore_pca", data (the dataset name), inputs (the call's arguments),
            table (the scores, columns "PC1", "PC2", ...) and options (the loadings heat map
            with the explained-variance bars). The object keeps the projected rows, so that
            `visualize_pca_scatter` can colour the scores by any feature.
        """
        inputs = {"categorical_encoding": categorical_encoding, "dataset": dataset, "features": features,
                  "n_components": n_components, "random_state": random_state, "sample_size": sample_size}
        names = self.dataset.all_feature_names
        types = self.dataset.all_feature_types
        if features is None:
            features = names
        if n_components is None:
            n_components = len(features)
        features = list(features)
        selected = [names.index(f) for f in features]
        cat_idx = [i for i in selected if types[i] == CATEGORICAL]
        num_idx = [i for i in selected if types[i] == NUMERICAL]
        data = self.dataset.get_data(dataset=dataset)
        rows = sample_rows(data.shape[0], sample_size, random_state)
        data = clean_nan_inf(data[rows], clean_features=selected)
        matrix, out_names = projection_matrix(data, names, cat_idx, num_idx, categorical_encoding)
        k = matrix.shape[1] if matrix.shape[1] < n_components else n_components
        projector = PCA(n_components=k, random_state=random_state)
        scores = projector.fit_transform(matrix)
        # the rows behind the scores, row for row, with every column of the split:
        # the component scatter reads colours from them by feature position
        self.original_data = data
        table = pd.DataFrame(scores, columns=["PC%d" % (i + 1) for i in range(scores.shape[1])])
        options = self._visualize_pca_loadings(components=projector.components_, feature_names=out_names,
                                               n_components=projector.n_components,
                                               explained_variance=projector.explained_variance_ratio_)
        return ValidationResult(key=self.key, data=self.dataset.name, inputs=inputs, table=table, options=options)
