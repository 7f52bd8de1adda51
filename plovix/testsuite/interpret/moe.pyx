# cython: annotation_typing=False
"""`InterpretMoeFANOVA`: views of a mixture-of-experts model, per expert and over the gate."""

from ...utils.helper import strict_args


class InterpretMoeFANOVA:
    """Views of a mixture-of-experts model, per expert and over the gate

    Built as ``InterpretMoeFANOVA(dataset, model)``.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model

    @strict_args
    def run_local_moe_weights(self, dataset: str = "test", sample_index: int = 0):
        """Gating weights of the experts for one sample.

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
            - key : "interpret_local_moe_weights"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "InterpretMoeFANOVA.run_local_moe_weights is not available yet: it arrives with the effect and importance interpretation.")

    @strict_args
    def run_effects_moe_average(self, features: "Union[str, Tuple]", dataset: str = "test",
                                grid_size: int = 100, sample_size: int = 5000, random_state: int = 0):
        """Effects of the features averaged over the experts with the gating weights.

        Parameters
        ----------
        features : str or Tuple
            Feature name(s) to analyse; None means every active feature.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        grid_size : int, default=100
            Number of grid points of each effect curve.
        sample_size : int, default=5000
            Largest number of rows used; a larger split is subsampled without replacement.
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_effects_moe_average"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "InterpretMoeFANOVA.run_effects_moe_average is not available yet: it arrives with the effect and importance interpretation.")

    @strict_args
    def run_cluster_analysis(self, dataset: str = "test", metric: str = None):
        """Compare the rows that each expert is responsible for.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        metric : str, default=None
            Metric name; None uses the task type's default.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_moe_cluster_analysis"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "InterpretMoeFANOVA.run_cluster_analysis is not available yet: it arrives with the effect and importance interpretation.")

    @strict_args
    def run_effects(self, features: "Union[str, Tuple]", dataset: str = "test", grid_size: int = 200):
        """Effect curves of each expert.

        Parameters
        ----------
        features : str or Tuple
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
            "InterpretMoeFANOVA.run_effects is not available yet: it arrives with the effect and importance interpretation.")

    @strict_args
    def run_fi(self, dataset: str = "test"):
        """Global feature importance of each expert.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_fi"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "InterpretMoeFANOVA.run_fi is not available yet: it arrives with the effect and importance interpretation.")

    @strict_args
    def run_ei(self, dataset: str = "test"):
        """Global effect importance of each expert.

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
            "InterpretMoeFANOVA.run_ei is not available yet: it arrives with the effect and importance interpretation.")

    @strict_args
    def run_local_imp(self, dataset: str = "test", sample_index: int = 0, centered: bool = True):
        """Local feature importance of one sample for each expert.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        sample_index : int, default=0
            Position, within the split, of the row explained.
        centered : bool, default=True
            Whether feature values are centred by their mean.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_fi_local"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "InterpretMoeFANOVA.run_local_imp is not available yet: it arrives with the effect and importance interpretation.")

    @strict_args
    def run_local_effimp(self, dataset: str = "test", sample_index: int = 0):
        """Local effect importance of one sample for each expert.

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
            "InterpretMoeFANOVA.run_local_effimp is not available yet: it arrives with the effect and importance interpretation.")
