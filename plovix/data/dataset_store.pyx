# cython: annotation_typing=False
"""The dataset object: data, description and splits of its base class, and the data tools.

Annotations here are declared types for the argument checks and for introspection; floats are
converted explicitly after the check.
"""

import numpy as np

from ..utils.helper import add_docs, plain_annotations, strict_args
from .base import DataSetBase
from .data_tests.drift_check import DriftCheckTest
from .exploration.base import DataExplorer
from .exploration.explore1d import Explore1D
from .exploration.explore2d import Explore2D
from .exploration.explore3d import Explore3D
from .exploration.explore_correlation import ExploreCorrelation
from .exploration.explore_pca import ExplorePCA
from .exploration.explore_umap import ExploreUMAP
from .exploration.summary import DataSummary
from .feature_selection.base import FeatureSelection
from .feature_selection.boostperm import FeatureSelectBoostPerm
from .feature_selection.correlation import FeatureSelectCORR
from .feature_selection.rcit import FeatureSelectRCIT
from .outlier_detection.base import OutlierDetection
from .outlier_detection.cblof import ODCBLOF
from .outlier_detection.isolation_forest import ODIsolationForest
from .outlier_detection.pca import ODPCA
from .preprocessing.base import Preprocessing
from .preprocessing.binning import NumericalBinning
from .preprocessing.encoding import CategoricalEncoding
from .preprocessing.gapfill import DataImputation
from .preprocessing.scaling import NumericalScaling
from .subsampling.base import SubSampling
from .subsampling.random import SubsampleRandom


class DatasetStore(DataSetBase):

    @strict_args
    def __init__(self, name: str = "dataset", experiment_name: str = "default"):
        DataSetBase.__init__(self, name=name, experiment_name=experiment_name)
        self.__explorer = DataExplorer(dataset=self)
        self.__preprocessing = Preprocessing(dataset=self)
        self.__feature_selection = FeatureSelection(dataset=self)
        self.__outlier_detection = OutlierDetection(dataset=self)
        self.__subsampling = SubSampling(dataset=self)
        self.__data_testing = DriftCheckTest(dataset=self)
        self._init_mlflow_settings()
        self.plot = self.explore1d

    # exploration --------------------------------------------------------------------------------

    @add_docs(DataSummary.run.__doc__)
    @strict_args
    def summary(self, dataset: str = "main"):
        return self.__explorer.summary(dataset=dataset)

    @add_docs(Explore1D.run.__doc__)
    @strict_args
    def explore1d(self, feature: str, dataset: str = "main", plot_type: str = "density",
                  bins: int = 10, sample_size: int = None, random_state: int = 0):
        return self.__explorer.explore1d(feature=feature, dataset=dataset, plot_type=plot_type,
                                         bins=bins, sample_size=sample_size,
                                         random_state=random_state)

    @add_docs(Explore2D.run.__doc__)
    @strict_args
    def explore2d(self, feature_x: str, feature_y: str, feature_color: str = None,
                  dataset: str = "main", sample_size: int = None, smoother_order: int = None,
                  random_state: int = 0):
        return self.__explorer.explore2d(feature_x=feature_x, feature_y=feature_y,
                                         feature_color=feature_color, dataset=dataset,
                                         sample_size=sample_size, smoother_order=smoother_order,
                                         random_state=random_state)

    @add_docs(Explore3D.run.__doc__)
    @strict_args
    def explore3d(self, feature_x: str, feature_y: str, feature_z: str, feature_color: str = None,
                  dataset: str = "main", sample_size: int = 1000, random_state: int = 0):
        return self.__explorer.explore3d(feature_x=feature_x, feature_y=feature_y,
                                         feature_z=feature_z, feature_color=feature_color,
                                         dataset=dataset, sample_size=sample_size,
                                         random_state=random_state)

    @add_docs(ExploreCorrelation.run.__doc__)
    @strict_args
    def explore_correlation(self, features: "Union[Tuple, List]" = None, dataset: str = "main",
                            method: str = "pearson", sample_size: int = None,
                            random_state: int = 0):
        return self.__explorer.explore_correlation(features=features, dataset=dataset,
                                                   method=method, sample_size=sample_size,
                                                   random_state=random_state)

    @add_docs(ExplorePCA.run.__doc__)
    @strict_args
    def explore_pca(self, features: "Union[Tuple, List]" = None, n_components: int = None,
                    dataset: str = "main", sample_size: int = None,
                    categorical_encoding: str = "ordinal", random_state: int = 0):
        return self.__explorer.explore_pca(features=features, n_components=n_components,
                                           dataset=dataset, sample_size=sample_size,
                                           categorical_encoding=categorical_encoding,
                                           random_state=random_state)

    @add_docs(ExploreUMAP.run.__doc__)
    @strict_args
    def explore_umap(self, features: "Union[Tuple, List]" = None, n_neighbors: int = 15,
                     n_components: int = 2, metric: str = "euclidean", dataset: str = "main",
                     sample_size: int = None, categorical_encoding: str = "ordinal",
                     random_state: int = 0):
        return self.__explorer.explore_umap(features=features, n_neighbors=n_neighbors,
                                            n_components=n_components, metric=metric,
                                            dataset=dataset, sample_size=sample_size,
                                            categorical_encoding=categorical_encoding,
                                            random_state=random_state)

    # feature selection --------------------------------------------------------------------------

    @add_docs(FeatureSelectCORR.run.__doc__)
    @strict_args
    def feature_select_corr(self, dataset: str = "train", method: str = "pearson",
                            threshold: float = 0.2, random_state: int = 0):
        threshold = float(threshold)
        return self.__feature_selection.feature_select_corr(
            dataset=dataset, method=method, threshold=threshold, random_state=random_state)

    @add_docs(FeatureSelectBoostPerm.run.__doc__)
    @strict_args
    def feature_select_boostperm(self, dataset: str = "train", n_repeats: int = 10,
                                 threshold: float = 0.1, random_state: int = 0):
        threshold = float(threshold)
        return self.__feature_selection.feature_select_boostperm(
            dataset=dataset, n_repeats=n_repeats, threshold=threshold, random_state=random_state)

    @add_docs(FeatureSelectRCIT.run.__doc__)
    @strict_args
    def feature_select_rcit(self, dataset: str = "train", threshold: float = 1e-6,
                            n_fourier: int = 25, n_fourier2: int = 5, n_forwards: int = 2,
                            random_state: int = 0):
        threshold = float(threshold)
        return self.__feature_selection.feature_select_rcit(
            dataset=dataset, threshold=threshold, n_fourier=n_fourier, n_fourier2=n_fourier2,
            n_forwards=n_forwards, random_state=random_state)

    # outlier detection --------------------------------------------------------------------------

    @add_docs(ODPCA.run.__doc__)
    @strict_args
    def detect_outlier_pca(self, dataset: str = "main", threshold: float = 0.99,
                           cumulative_variance_threshold: float = 0.9, method: str = "mahalanobis",
                           sparse_pca: "bool" = False, alpha: float = 1.0, random_state: int = 0):
        threshold, alpha = float(threshold), float(alpha)
        cumulative_variance_threshold = float(cumulative_variance_threshold)
        return self.__outlier_detection.detect_outlier_pca(
            dataset=dataset, threshold=threshold,
            cumulative_variance_threshold=cumulative_variance_threshold, method=method,
            sparse_pca=sparse_pca, alpha=alpha, random_state=random_state)

    @add_docs(ODIsolationForest.run.__doc__)
    @strict_args
    def detect_outlier_isolation_forest(self, dataset: str = "main", threshold: float = 0.99,
                                        n_estimators: int = 100):
        threshold = float(threshold)
        return self.__outlier_detection.detect_outlier_isolation_forest(
            dataset=dataset, threshold=threshold, n_estimators=n_estimators)

    @add_docs(ODCBLOF.run.__doc__)
    @strict_args
    def detect_outlier_cblof(self, dataset: str = "main", threshold: float = 0.99,
                             method: str = "kmeans", n_clusters: int = 10,
                             cluster_threshold: float = 0.1, use_weights: "bool" = False,
                             random_state: int = 0):
        threshold, cluster_threshold = float(threshold), float(cluster_threshold)
        return self.__outlier_detection.detect_outlier_cblof(
            dataset=dataset, threshold=threshold, method=method, n_clusters=n_clusters,
            cluster_threshold=cluster_threshold, use_weights=use_weights,
            random_state=random_state)

    # subsampling and drift ----------------------------------------------------------------------

    @add_docs(SubsampleRandom.run.__doc__)
    @strict_args
    def subsample_random(self, dataset: str = "main", sample_size: "[int, float]" = 0.2,
                         shuffle: "bool" = True, stratify: str = None, random_state: int = 0):
        return self.__subsampling.subsample_random(
            dataset=dataset, sample_size=sample_size, shuffle=shuffle, stratify=stratify,
            random_state=random_state)

    @add_docs(DriftCheckTest.run.__doc__)
    @strict_args
    def drift_check_test(self, dataset1: str = "train", dataset2: str = "test",
                         sample_idx1: "Union[Tuple[int], np.ndarray]" = None,
                         sample_idx2: "Union[Tuple[int], np.ndarray]" = None,
                         name1: str = None, name2: str = None, distance_metric: str = "PSI",
                         psi_method: str = "uniform", psi_bins: int = 10):
        return self.__data_testing.run(
            dataset1=dataset1, dataset2=dataset2, sample_idx1=sample_idx1,
            sample_idx2=sample_idx2, name1=name1, name2=name2, distance_metric=distance_metric,
            psi_method=psi_method, psi_bins=psi_bins)

    # preprocessing ------------------------------------------------------------------------------

    @add_docs(DataImputation.run.__doc__)
    @strict_args
    def impute_missing(self, features: "Union[str, Tuple]" = None, dataset: str = "main",
                       method: str = "mean", fill_value: "Union[int, float, str]" = None,
                       missing_values: "Union[int, float, str]" = np.nan,
                       special_values: "Union[int, float, str, list, tuple]" = None,
                       add_indicators: "bool" = True):
        self.__preprocessing.impute_missing(
            features=features, dataset=dataset, method=method, fill_value=fill_value,
            missing_values=missing_values, special_values=special_values,
            add_indicators=add_indicators)

    @add_docs(NumericalScaling.run.__doc__)
    @strict_args
    def scale_numerical(self, features: "Union[str, Tuple]" = None, dataset: str = "main",
                        method: str = "minmax", minmax_range: "Optional[tuple]" = (0, 1),
                        n_quantiles: int = 1000):
        self.__preprocessing.scale_numerical(
            features=features, dataset=dataset, method=method, minmax_range=minmax_range,
            n_quantiles=n_quantiles)

    @add_docs(NumericalBinning.run.__doc__)
    @strict_args
    def bin_numerical(self, features: "Union[str, Tuple]" = None, dataset: str = "main",
                      method: str = "uniform", bins: "Union[int, Dict]" = 10):
        self.__preprocessing.bin_numerical(features=features, dataset=dataset, method=method,
                                           bins=bins)

    @add_docs(CategoricalEncoding.run.__doc__)
    @strict_args
    def encode_categorical(self, features: "Union[str, Tuple]" = None, dataset: str = "main",
                           method: str = "ordinal", target: str = None):
        self.__preprocessing.encode_categorical(features=features, dataset=dataset,
                                                method=method, target=target)

    def get_preprocessor(self):
        """Get preprocessor.

        Returns
        -------
        Preprocessing
            The dataset's preprocessing tool, which holds the recorded steps.
        """
        return self.__preprocessing

    def preprocess(self):
        """Preprocess the internal raw data and extra data based on existing settings."""
        self.__preprocessing.preprocess(self.to_df(raw_data=True))
        self._preprocess_data()

    def _preprocess_data(self):
        """Preprocess raw data and extra raw data (if exist)."""
        for name in self.get_extra_data_list():
            converted = self.__preprocessing.transform(self.raw_extra_data[name])
            self._set_extra_data(name=name, data=converted)

    def reset_preprocess(self):
        """Remove all previous preprocess steps."""
        self.__preprocessing.reset()
        self._set_data()
        self._set_extra_data()

    def transform(self, data):
        """Convert raw data to preprocessed data.

        Parameters
        ----------
        data : pandas.DataFrame
            A data frame in raw form, for instance the dataset's `raw_data`.

        Returns
        -------
        pandas.DataFrame
            The data frame in preprocessed form.
        """
        return self.__preprocessing.transform(data)

    def inverse_transform(self, data):
        """Convert preprocessed data to raw data.

        Parameters
        ----------
        data : pandas.DataFrame
            A data frame in preprocessed form, for instance the dataset's `data`.

        Returns
        -------
        pandas.DataFrame
            The data frame in raw form.
        """
        return self.__preprocessing.inverse_transform(data)

    @strict_args
    def save_preprocessing(self, path_or_buf: "Union[str, Path]", run_id: str):
        """Save the preprocessing steps to file.

        Parameters
        ----------
        path_or_buf : str or Path
            The path of the file.
        run_id : str
            The run id of mlflow.
        """
        if path_or_buf is None:
            name = str(self.name)
            # the default file lies in the working folder: a name must not lead elsewhere
            if "/" in name or "\\" in name or ".." in name:
                raise ValueError("The dataset name '%s' cannot name a file in the working "
                                 "folder; give path_or_buf." % name)
            full_path = "./" + name + ".pkl"
        else:
            full_path = str(path_or_buf) + ".pkl"
        from ..utils.mlflow import copy_run_file

        self.__preprocessing.save(full_path)
        # into the run's folder of the current store, whatever location the run recorded
        copy_run_file(self._client().get_run(run_id).info, full_path)

    @plain_annotations
    def load_preprocessing(self, path_or_buf: "Union[str, Path]"):
        """Load preprocessing steps from a saved file.

        The file should have been created by `save_preprocessing`, for example
        ``ds.load_preprocessing("path/to/preprocessing.pkl")``. The loaded steps act only after
        `preprocess` is called.

        Parameters
        ----------
        path_or_buf : str or Path
            The path of the file.
        """
        self.__preprocessing.load(path_or_buf)
