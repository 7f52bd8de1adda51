"""UMAP embedding of chosen features, with a component scatter drawn from the same engine."""

from typing import List, Optional, Tuple, Union

import numpy as np
import pandas as pd

from ..utils.preprocess import clean_nan_inf, projection_matrix, sample_rows
from .explore_pca import component_scatter
from ...utils.constants import CATEGORICAL, NUMERICAL
from ...utils.helper import strict_args
from ...utils.results import ValidationResult


class ExploreUMAP:
    """Embeds chosen features of one split in a few dimensions with UMAP."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_explore_umap"

    @strict_args
    def visualize_umap_scatter(self, pca_data, x_component_idx: int = 0, y_component_idx: int = 1,
                              z_component_idx: int = 2, feature_color: str = None, sample_method: str = "random",
                              sample_size: Optional[int] = 1000, random_state: int = 0):
        """Draws three embedding components as a three-dimensional scatter chart.

        Parameters
        ----------
        pca_data : 2-D array
            The embedding, one row per data row (the values of the table of the latest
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
            key "data_explore_umap", data (the dataset name), inputs (the call's arguments and
            the axis names) and options (the chart).
        """
        return component_scatter(self, pca_data, "C", "Component Scatter Plot", x_component_idx, y_component_idx,
                                 z_component_idx, feature_color, sample_method, sample_size, random_state)

    @strict_args
    def run(self, features: "Union[Tuple, List]" = None, n_neighbors: int = 15, n_components: int = 3,
            metric: str = "euclidean", dataset: str = "main", sample_size: int = None,
            categorical_encoding: str = "ordinal", random_state: int = 0):
        """Embeds features in a low-dimensional space with UMAP.

        The features are prepared as for the PCA exploration: categorical features encoded,
        numerical features standardised, mixed and date features left out, rows with a
        missing or infinite value in a selected feature dropped.

        Parameters
        ----------
        features : tuple or list of str, default=None
            The features to embed; None uses every feature.

        n_neighbors : int, default=15
            The size of the local neighbourhood UMAP looks at.

        n_components : int, default=3
            The number of embedding dimensions (at most the number of encoded columns).

        metric : str, default="euclidean"
            The distance used by UMAP.

        dataset : {"main", "train", "test"}, default="main"
            The data split to use.

        sample_size : int, default=None
            The largest number of rows drawn at random; None uses every row.

        categorical_encoding : {"ordinal", "onehot"}, default="ordinal"
            The encoding of categorical features ("onehot" drops the first category).

        random_state : int, default=0
            The seed of the row sample.

        Returns
        -------
        ValidationResult
            key "data_explore_umap", data (the dataset name), inputs (the call's arguments)
            and table (the embedding, columns "D1", "D2", ...). The object keeps the embedded
            rows, so that `visualize_umap_scatter` can colour the embedding by any feature.
        """
        inputs = {"categorical_encoding": categorical_encoding, "dataset": dataset, "features": features,
                  "metric": metric, "n_components": n_components, "n_neighbors": n_neighbors,
                  "random_state": random_state, "sample_size": sample_size}
        names = self.dataset.all_feature_names
        types = self.dataset.all_feature_types
        if features is None:
            features = names
        features = list(features)
        selected = [names.index(f) for f in features]
        cat_idx = [i for i in selected if types[i] == CATEGORICAL]
        num_idx = [i for i in selected if types[i] == NUMERICAL]
        data = self.dataset.get_data(dataset=dataset)
        rows = sample_rows(data.shape[0], sample_size, random_state)
        data = clean_nan_inf(data[rows], clean_features=selected)
        matrix, _ = projection_matrix(data, names, cat_idx, num_idx, categorical_encoding)
        from umap import UMAP

        k = matrix.shape[1] if matrix.shape[1] < n_components else n_components
        projector = UMAP(n_components=k, n_neighbors=n_neighbors, metric=metric, n_jobs=1)
        embedding = projector.fit_transform(matrix)
        # the rows behind the embedding, row for row, with every column of the split:
        # the component scatter reads colours from them by feature position
        self.original_data = data
        table = pd.DataFrame(embedding, columns=["D%d" % (i + 1) for i in range(embedding.shape[1])])
        return ValidationResult(key=self.key, data=self.dataset.name, inputs=inputs, table=table)
