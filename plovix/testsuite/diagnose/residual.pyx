# cython: annotation_typing=False
"""`ResidualAnalysis`: residuals of the model against one feature or against its prediction."""

from ...utils.helper import strict_args


class ResidualAnalysis:
    """Residuals of the model against one feature or against its prediction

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
        self.key = "diagnose_residual_analysis"

    @strict_args
    def run(self, features: str = None, use_prediction: bool = False, dataset: str = "test",
            sample_size: int = 2000, random_state: int = 0):
        """Residuals of the model against one feature or against its prediction.

        Parameters
        ----------
        features : str, default=None
            Feature name(s) to analyse; None means every active feature.
        use_prediction : bool, default=False
            Whether residuals are plotted against the prediction instead of a feature.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        sample_size : int, default=2000
            Largest number of rows used; a larger split is subsampled without replacement.
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "diagnose_residual_analysis"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "ResidualAnalysis.run is not available yet: it arrives with the diagnostic tests.")
