# cython: annotation_typing=False
"""`CompareResidualGroups`: compare the models on clusters of their residuals."""

from ...utils.helper import strict_args


class CompareResidualGroups:
    """Compare the models on clusters of their residuals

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
        self.key = "compare_residual_groups"

    @strict_args
    def run(self, dataset: str = "test", response_type: str = "abs_residual", metric: str = None,
            n_clusters: int = 10, cluster_method: str = "pam", sample_size: int = 2000,
            rf_n_estimators: int = 100, rf_max_depth: int = 5, random_state: int = 0, n_repeats: int = 10,
            perturb_features: "Union[str, Tuple]" = None, perturb_method: str = "normal",
            noise_level: "Union[float, int]" = 0.1, alpha: float = 0.1):
        """Compare the models on clusters of their residuals.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        response_type : str, default="abs_residual"
            Response that is clustered: "abs_residual" or another residual form.
        metric : str, default=None
            Metric name; None uses the task type's default.
        n_clusters : int, default=10
            Number of clusters.
        cluster_method : str, default="pam"
            Clustering method, "pam" for k-medoids.
        sample_size : int, default=2000
            Largest number of rows used; a larger split is subsampled without replacement.
        rf_n_estimators : int, default=100
            Number of trees of the random forest that explains the clusters.
        rf_max_depth : int, default=5
            Largest depth of that random forest.
        random_state : int, default=0
            Seed of the random steps.
        n_repeats : int, default=10
            Number of repetitions of each random perturbation.
        perturb_features : str or Tuple, default=None
            Feature(s) perturbed; None perturbs every active feature.
        perturb_method : str, default="normal"
            Perturbation: "normal" (Gaussian noise) or "quantile".
        noise_level : float or int, default=0.1
            Size of the perturbation.
        alpha : float, default=0.1
            Miscoverage level of the conformal intervals.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "compare_residual_groups"
            - data : name of the dataset used
            - model : name of the models
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        alpha = float(alpha)
        raise NotImplementedError(
            "CompareResidualGroups.run is not available yet: it arrives with the model comparison tests.")
