# cython: annotation_typing=False
"""`InterpretDecisionTree`: tree-diagram views of a decision tree model."""

import re

import vistana as mc
import numpy as np
from sklearn.tree import export_graphviz

from ...utils.helper import strict_args
from ...utils.results import ValidationResult

# a node line of the DOT export: `<id> [label="<text>"] ;`
_NODE_LINE = re.compile(r'^(\d+) \[label="(.*)"\] ;$')


def _tree_labels(estimator, feature_names):
    """Label text of every node of a fitted tree, by node id."""
    dot = export_graphviz(estimator, feature_names=feature_names)
    labels = {}
    for line in dot.split("\n"):
        if "value" not in line:
            continue
        match = _NODE_LINE.match(line)
        if match is None:
            continue
        # only the export's escaped line breaks are turned back; other characters stay as written
        labels[int(match.group(1))] = match.group(2).replace("\\n", "\n")
    return labels


class InterpretDecisionTree:
    """Tree-diagram views of a decision tree model: the whole tree, or the path of one sample

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose rows are traced.
    model : PxDecisionTreeRegressor or PxDecisionTreeClassifier
        The fitted tree model (its `estimator` is the scikit-learn tree).
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model

    @staticmethod
    def _extract_tree_diagram(estimator, feature_names=None, display_nodes=None, highlight_color="yellow"):

        def build(tree, nodes):
            labels = _tree_labels(tree, feature_names)
            left = tree.tree_.children_left
            right = tree.tree_.children_right

            def traversal(node, display_nodes=None, highlight_color="yellow"):
                record = {"name": labels[node], "id": str(node)}
                if display_nodes is not None and node not in display_nodes:
                    return record
                if display_nodes is None:
                    highlight_color = {}
                children = [int(c) for c in (left[node], right[node]) if c != -1]
                if children:
                    record["children"] = [traversal(c, display_nodes, highlight_color) for c in children]
                if not (isinstance(highlight_color, dict) and not highlight_color):
                    record["lineStyle"] = {"color": highlight_color}
                return record

            return traversal(0, nodes, highlight_color)

        if isinstance(estimator, list):
            return [build(tree, None if display_nodes is None else set(int(v) for v in display_nodes[idx]))
                    for idx, tree in enumerate(estimator)]
        nodes = None if display_nodes is None else set(int(v) for v in display_nodes)
        return [build(estimator, nodes)]

    @staticmethod
    def _visualize_global_tree(model, feature_names):
        diagram = InterpretDecisionTree._extract_tree_diagram(model.estimator, feature_names=feature_names)
        return mc.treeplot(tree_diagram=diagram).render()

    @staticmethod
    def _visualize_local_tree(model, feature_names, display_nodes):
        diagram = InterpretDecisionTree._extract_tree_diagram(model.estimator, feature_names=feature_names,
                                                              display_nodes=display_nodes)
        return mc.treeplot(tree_diagram=diagram).render()

    @strict_args
    def run_local_tree(self, dataset: str = "test", sample_index: int = 0):
        """Decision path of one sample through the tree.

        The nodes on the path are highlighted; every branch off it is cut back to
        its first node.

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
            - key : "interpret_tree_local"
            - inputs : the arguments of the call
            - options : the tree diagram
        """
        inputs = {"dataset": dataset, "sample_index": sample_index}
        X = self.dataset.get_X_y_data(dataset=dataset)[0]
        row = np.asarray(X[[sample_index]], dtype=np.float32)
        indicator = self.model.decision_path(row)
        path = indicator.indices[indicator.indptr[0]:indicator.indptr[1]]
        options = self._visualize_local_tree(model=self.model, feature_names=self.dataset.feature_names,
                                             display_nodes=path)
        return ValidationResult(key="interpret_tree_local", inputs=inputs, options=options)

    def run_global_tree(self):
        """Diagram of the whole decision tree.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_tree_global"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call (none)
            - options : the tree diagram
        """
        options = self._visualize_global_tree(model=self.model, feature_names=self.dataset.feature_names)
        return ValidationResult(key="interpret_tree_global", data=self.dataset.name, model=self.model.name,
                                inputs={}, options=options)
