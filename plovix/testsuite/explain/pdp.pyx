# cython: annotation_typing=False
"""`PDPExplainer`: partial dependence of the prediction on one feature or a pair of features."""

from ...utils.helper import strict_args


class PDPExplainer:
    """Partial dependence of the prediction on one feature or a pair of features

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : ModelBase
        The fitted model tested.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model
        self.key = "explain_pdp"

    @strict_args
    def run(self, features: "Union[str, Tuple[str]]" = None, dataset: str = "test", sample_size: int = 5000,
            percentiles: "Tuple" = (0, 1), grid_resolution: int = 20, response_method: str = "auto",
            random_state: int = 0):
        """Partial dependence of the prediction on one feature or a pair of features.

        Parameters
        ----------
        features : str or Tuple of str, default=None
            Feature name(s) to analyse; None means every active feature.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        sample_size : int, default=5000
            Largest number of rows used; a larger split is subsampled without replacement.
        percentiles : Tuple, default=(0, 1)
            Lower and upper percentiles bounding the grid.
        grid_resolution : int, default=20
            Number of grid points (or intervals) per feature.
        response_method : str, default="auto"
            Prediction used for classifiers: "auto", "decision_function" or "predict_proba".
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "explain_pdp"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "PDPExplainer.run is not available yet: it arrives with the post-hoc explainers.")
