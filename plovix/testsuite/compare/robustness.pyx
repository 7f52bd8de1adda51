# cython: annotation_typing=False
"""`CompareRobustness`: compare the models' performance when their inputs are perturbed."""

from ...utils.helper import strict_args


class CompareRobustness:
    """Compare the models' performance when their inputs are perturbed

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : list of ModelBase
        The fitted models compared; the first is the reference.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model
        self.key = "compare_robustness"

    @strict_args
    def run(self, dataset: str = "test", metric: str = None, n_repeats: int = 10,
            perturb_features: "Union[str, Tuple]" = None, perturb_method: str = "normal",
            noise_levels: "Union[float, int, Tuple]" = 0.1, random_state: int = 0):
        """Compare the models' performance when their inputs are perturbed.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        metric : str, default=None
            Metric name; None uses the task type's default.
        n_repeats : int, default=10
            Number of repetitions of each random perturbation.
        perturb_features : str or Tuple, default=None
            Feature(s) perturbed; None perturbs every active feature.
        perturb_method : str, default="normal"
            Perturbation: "normal" (Gaussian noise) or "quantile".
        noise_levels : float or int or Tuple, default=0.1
            Size(s) of the perturbation.
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "compare_robustness"
            - data : name of the dataset used
            - model : name of the models
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "CompareRobustness.run is not available yet: it arrives with the model comparison tests.")
