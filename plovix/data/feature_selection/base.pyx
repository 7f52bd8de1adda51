"""The feature-selection dispatcher: one fresh engine per call, built on the dataset."""

from . import boostperm as _boostperm
from . import correlation as _correlation
from . import rcit as _rcit


class FeatureSelection:
    """Runs the feature selections on `dataset`."""

    def __init__(self, dataset):
        self.dataset = dataset

    def feature_select_corr(self, dataset="train", method="pearson", threshold=0.2,
                            random_state=0):
        return _correlation.FeatureSelectCORR(self.dataset).run(
            dataset=dataset, method=method, threshold=threshold, random_state=random_state)

    def feature_select_boostperm(self, dataset="train", n_repeats=10, threshold=0.1,
                                 random_state=0):
        return _boostperm.FeatureSelectBoostPerm(self.dataset).run(
            dataset=dataset, n_repeats=n_repeats, threshold=threshold,
            random_state=random_state)

    def feature_select_rcit(self, dataset="train", threshold=1e-6, n_fourier=25, n_fourier2=5,
                            n_forwards=2, random_state=0):
        return _rcit.FeatureSelectRCIT(self.dataset).run(
            dataset=dataset, threshold=threshold, n_fourier=n_fourier, n_fourier2=n_fourier2,
            n_forwards=n_forwards, random_state=random_state)
