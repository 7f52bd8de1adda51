"""The exploration dispatcher: one fresh engine per call, built on the dataset."""

from . import explore1d as _explore1d
from . import explore2d as _explore2d
from . import explore3d as _explore3d
from . import explore_correlation as _explore_correlation
from . import explore_pca as _explore_pca
from . import explore_umap as _explore_umap
from . import summary as _summary


class DataExplorer:
    """Runs the data summary and the explorations on `dataset`."""

    def __init__(self, dataset):
        self.dataset = dataset

    def summary(self, dataset="main"):
        return _summary.DataSummary(self.dataset).run(dataset=dataset)

    def explore1d(self, feature, dataset="main", plot_type="density", bins=10, sample_size=None,
                  random_state=0):
        return _explore1d.Explore1D(self.dataset).run(
            feature=feature, dataset=dataset, plot_type=plot_type, bins=bins,
            sample_size=sample_size, random_state=random_state)

    def explore2d(self, feature_x, feature_y, feature_color=None, dataset="main", sample_size=None,
                  smoother_order=None, random_state=0):
        # no sample_method: the engine's own default applies
        return _explore2d.Explore2D(self.dataset).run(
            feature_x=feature_x, feature_y=feature_y, feature_color=feature_color,
            dataset=dataset, sample_size=sample_size, smoother_order=smoother_order,
            random_state=random_state)

    def explore3d(self, feature_x, feature_y, feature_z, feature_color=None, dataset="main",
                  sample_size=1000, random_state=0):
        return _explore3d.Explore3D(self.dataset).run(
            feature_x=feature_x, feature_y=feature_y, feature_z=feature_z,
            feature_color=feature_color, dataset=dataset, sample_size=sample_size,
            random_state=random_state)

    def explore_correlation(self, features=None, dataset="main", method="pearson",
                            sample_size=None, random_state=0):
        return _explore_correlation.ExploreCorrelation(self.dataset).run(
            features=features, dataset=dataset, method=method, sample_size=sample_size,
            random_state=random_state)

    def explore_pca(self, features=None, n_components=None, dataset="main", sample_size=None,
                    categorical_encoding="ordinal", random_state=0):
        return _explore_pca.ExplorePCA(self.dataset).run(
            features=features, n_components=n_components, dataset=dataset,
            sample_size=sample_size, categorical_encoding=categorical_encoding,
            random_state=random_state)

    def explore_umap(self, features=None, n_neighbors=15, n_components=2, metric="euclidean",
                     dataset="main", sample_size=None, categorical_encoding="ordinal",
                     random_state=0):
        return _explore_umap.ExploreUMAP(self.dataset).run(
            features=features, n_neighbors=n_neighbors, n_components=n_components,
            metric=metric, dataset=dataset, sample_size=sample_size,
            categorical_encoding=categorical_encoding, random_state=random_state)
