# cython: annotation_typing=False
"""`InterpretFANOVA`: composed interpreter of a functional-ANOVA model: effect curves, importances and listings."""

from ....utils.helper import strict_args


class InterpretFANOVA:
    """Composed interpreter of a functional-ANOVA model: effect curves, importances and listings

    Built as ``model.interpret(dataset)``.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model

    def get_main_effects(self):
        """List the main effects of the functional-ANOVA model.

        Returns
        -------
        list of str
        The names of the main effects, one per feature that has one.
        """
        raise NotImplementedError(
            "InterpretFANOVA.get_main_effects is not available yet: it arrives with the effect and importance interpretation.")

    def get_interactions(self):
        """List the pairwise interactions of the functional-ANOVA model.

        Returns
        -------
        list of str
        The names of the pairwise interactions, written "a & b".
        """
        raise NotImplementedError(
            "InterpretFANOVA.get_interactions is not available yet: it arrives with the effect and importance interpretation.")

    @strict_args
    def run_effects(self, features: "Union[str, Tuple]" = None, dataset: str = "test", grid_size: int = 200):
        """Effect curves (main effects) and heatmaps (interactions) of the model.

        Parameters
        ----------
        features : str or Tuple, default=None
            Feature name(s) to analyse; None means every active feature.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        grid_size : int, default=200
            Number of grid points of each effect curve.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_effect"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "InterpretFANOVA.run_effects is not available yet: it arrives with the effect and importance interpretation.")

    @strict_args
    def run_ei(self, dataset: str = "test"):
        """Global effect importance: the share of the prediction's variance that each effect explains.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_ei"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "InterpretFANOVA.run_ei is not available yet: it arrives with the effect and importance interpretation.")

    @strict_args
    def run_local_effimp(self, dataset: str = "test", sample_index: int = 0):
        """Local effect importance: each effect's contribution to one sample's prediction.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        sample_index : int, default=0
            Position, within the split, of the row explained.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_ei_local"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "InterpretFANOVA.run_local_effimp is not available yet: it arrives with the effect and importance interpretation.")
