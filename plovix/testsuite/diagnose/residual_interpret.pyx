# cython: annotation_typing=False
"""`ResidualInterpret`: explain the absolute residuals with a shallow XGBoost model and its feature importance."""

from ...utils.helper import strict_args


class ResidualInterpret:
    """Explain the absolute residuals with a shallow XGBoost model and its feature importance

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
        self.key = "diagnose_residual_interpret"

    @strict_args
    def run(self, dataset: str = "test", n_estimators: int = 100, max_depth: int = 2, **xgb_kwargs):
        """Explain the absolute residuals with a shallow XGBoost model and its feature importance.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        n_estimators : int, default=100
            Number of trees of the surrogate or residual model.
        max_depth : int, default=2
            Largest depth of the trees of the surrogate or residual model.
        **kwargs
            Further keyword arguments of the XGBoost residual model.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "diagnose_residual_interpret"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "ResidualInterpret.run is not available yet: it arrives with the diagnostic tests.")
