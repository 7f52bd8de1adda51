"""The subsampling dispatcher: one fresh engine per call, built on the dataset."""

from . import random as _random


class SubSampling:
    """Runs random subsampling on `dataset`."""

    def __init__(self, dataset):
        self.dataset = dataset

    def subsample_random(self, dataset="main", sample_size=0.2, shuffle=True, stratify=None,
                         random_state=0):
        return _random.SubsampleRandom(self.dataset).run(
            dataset=dataset, sample_size=sample_size, shuffle=shuffle, stratify=stratify,
            random_state=random_state)
