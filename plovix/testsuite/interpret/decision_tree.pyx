# cython: annotation_typing=False
"""`InterpretDecisionTree`: tree-diagram views of a decision tree model."""

from ...utils.helper import strict_args


class InterpretDecisionTree:
    """Tree-diagram views of a decision tree model

    Built as ``InterpretDecisionTree(dataset, model)``.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model

    def run_global_tree(self):
        """Diagram of the whole decision tree.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_global_tree"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "InterpretDecisionTree.run_global_tree is not available yet: it arrives with the effect and importance interpretation.")

    @strict_args
    def run_local_tree(self, dataset: str = "test", sample_index: int = 0):
        """Decision path of one sample through the tree.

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
            - key : "interpret_local_tree"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "InterpretDecisionTree.run_local_tree is not available yet: it arrives with the effect and importance interpretation.")
