# cython: annotation_typing=False
"""Random and stratified subsampling of the rows of a split."""

from typing import Union

import numpy as np
from sklearn.model_selection import train_test_split

from ...utils.helper import strict_args
from ...utils.results import ValidationResult


class SubsampleRandom:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "subsample_random"

    @strict_args
    def run(self, dataset: str = "main", sample_size: "Union[int, float]" = 0.2, shuffle: "bool" = True,
            stratify: str = None, random_state: int = 0):
        """Subsample data randomly.

        This function performs random subsampling on the specified dataset, allowing for options such as shuffling and stratification.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="main"
            The dataset to subsample.
        sample_size : int or float, default=0.2
            If float, should be between 0.0 and 1.0 and represent the proportion
            of the dataset to include in the sample. If int, represents the
            absolute number of sampled data points. If None, the value is set to
            the complement of the train size; as no train size is given, that is
            a quarter of the data.
        shuffle : bool, default=True
            Whether or not to shuffle the data before subsampling. If shuffle=False,
            then stratify must be None.
        stratify : str, default=None
            The name of the feature to stratify by. If given, the sample keeps
            the class proportions of that feature.
        random_state : int, default=0
            The seed of the random number generator, for reproducible samples.

        Returns
        -------
        ValidationResult
            A container object with the following components:

            - key: "subsample_random"
            - data: Name of the dataset used
            - inputs: Input parameters
            - value: Dictionary containing "sample_idx", the indices of the sampled data points

        Examples
        --------
        .. seealso:: :ref:`Subsampling examples <subsampling_examples>`
        """
        inputs = {"dataset": dataset, "random_state": random_state, "sample_size": sample_size,
                  "shuffle": shuffle, "stratify": stratify}
        ds = self.dataset
        data = ds.get_data(dataset=dataset)
        positions = np.arange(data.shape[0])
        options = {"test_size": sample_size, "shuffle": shuffle,
                   # a generator of the call's own: the process-wide one is neither used nor moved
                   "random_state": np.random.RandomState(random_state)}
        all_names = ds.all_feature_names
        if stratify is not None and stratify in all_names:
            options["stratify"] = data[:, all_names.index(stratify)]
        sample = train_test_split(positions, **options)[1]
        return ValidationResult(key=self.key, data=ds.name, inputs=inputs, value={"sample_idx": sample})
