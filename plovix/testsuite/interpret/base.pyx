"""The interpret engine behind the test suite: picks the interpretation object that suits the model."""

from ...exceptions import ModelNotSupported
from ...utils.helper import unhash_list_dict
from .decision_tree import InterpretDecisionTree
from .moe import InterpretMoeFANOVA

# The same class names the explainability panel uses to tell the model kinds apart.
_TREE_MODELS = frozenset({"PxDecisionTreeRegressor", "PxDecisionTreeClassifier"})
_MOE_MODELS = frozenset({"PxMoERegressor", "PxMoEClassifier"})


class Interpreter:
    """Runs the interpret methods and the effect listings of the test suite.

    The interpretation object ("host") is chosen by the model: a decision tree gets
    an `InterpretDecisionTree`, a mixture of experts an `InterpretMoeFANOVA`, and any
    other model with an `interpret` method the object that method returns for the
    dataset. The host is built at the first call and kept: building it unwraps the
    whole model, and the suite builds a new engine whenever its dataset or model is
    replaced. A model refitted in place after that first call keeps its old host
    until it is set on the suite again.

    Parameters
    ----------
    dataset : DatasetStore
        The suite's dataset.
    model : ModelBase
        The suite's model, held by reference.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model
        self._host = None

    def _model_name(self):
        return type(self.model).__name__

    def _unsupported(self, method):
        return ModelNotSupported("%s is not supported for %s." % (method, self._model_name()))

    def _get_host(self, method):
        if self._host is None:
            kind = self._model_name()
            if kind in _TREE_MODELS:
                host = InterpretDecisionTree(self.dataset, self.model)
            elif kind in _MOE_MODELS:
                host = InterpretMoeFANOVA(self.dataset, self.model)
            else:
                interpret = getattr(self.model, "interpret", None)
                if not callable(interpret):
                    raise self._unsupported(method)
                # errors of the model's own unwrapping reach the caller unchanged
                host = interpret(self.dataset)
            self._host = host
        return self._host

    def _is_moe(self):
        return self._model_name() in _MOE_MODELS

    def _call(self, method, operation, **kwargs):
        host = self._get_host(method)
        func = getattr(host, operation, None)
        if not callable(func):
            raise self._unsupported(method)
        return func(**kwargs)

    def get_main_effects(self):
        """The names of the model's main effects."""
        return self._call("get_main_effects", "get_main_effects")

    def get_interactions(self):
        """The names of the model's pairwise interactions."""
        return self._call("get_interactions", "get_interactions")

    def interpret_effects(self, *, features=None, dataset="test", grid_size=200):
        """Effect curves and heatmaps (`run_effects`)."""
        features = unhash_list_dict(features)
        if features is None and self._is_moe():
            raise ValueError("features must be given for a mixture-of-experts model.")
        return self._call("interpret_effects", "run_effects", features=features, dataset=dataset,
                          grid_size=grid_size)

    def interpret_ei(self, *, dataset="test"):
        """Global effect importance (`run_ei`)."""
        return self._call("interpret_ei", "run_ei", dataset=dataset)

    def interpret_local_effimp(self, *, dataset="test", sample_index=0):
        """Local effect importance of one sample (`run_local_effimp`)."""
        return self._call("interpret_local_effimp", "run_local_effimp", dataset=dataset,
                          sample_index=sample_index)

    def interpret_coef(self, *, features=None):
        """Coefficients of a linear model (`run_coef`)."""
        return self._call("interpret_coef", "run_coef", features=unhash_list_dict(features))

    def interpret_fi(self, *, dataset="test"):
        """Global feature importance (`run_fi`)."""
        return self._call("interpret_fi", "run_fi", dataset=dataset)

    def interpret_local_imp(self, *, dataset="test", sample_index=0, centered=True):
        """Local feature importance of one sample (`run_local_imp`)."""
        return self._call("interpret_local_imp", "run_local_imp", dataset=dataset,
                          sample_index=sample_index, centered=centered)

    def interpret_local_linear_fi(self, *, dataset="test", sample_index=0, centered=True):
        """Local-linear feature importance of one sample (`run_local_linear_fi`)."""
        return self._call("interpret_local_linear_fi", "run_local_linear_fi", dataset=dataset,
                          sample_index=sample_index, centered=centered)

    def interpret_llm_digest(self, *, dataset="test"):
        """Summary of the local linear models (`run_llm_digest`)."""
        return self._call("interpret_llm_digest", "run_llm_digest", dataset=dataset)

    def interpret_llm_pc(self, *, dataset="test"):
        """Parallel coordinates of the local linear models (`run_llm_pc`)."""
        return self._call("interpret_llm_pc", "run_llm_pc", dataset=dataset)

    def interpret_llm_trace(self, *, feature=None, dataset="test"):
        """Coefficient trace of one feature (`run_llm_trace`, with its own number of models)."""
        if feature is None:
            raise ValueError("feature must be given for interpret_llm_trace.")
        return self._call("interpret_llm_trace", "run_llm_trace", feature=feature, dataset=dataset)

    def interpret_llm_spread(self, *, feature=None, dataset="test"):
        """Coefficient spread of every feature (`run_llm_spread`); `feature` is not used by it."""
        return self._call("interpret_llm_spread", "run_llm_spread", dataset=dataset)

    def interpret_global_tree(self):
        """Diagram of the whole decision tree (`run_global_tree`)."""
        return self._call("interpret_global_tree", "run_global_tree")

    def interpret_local_tree(self, *, dataset="test", sample_index=0):
        """Decision path of one sample (`run_local_tree`)."""
        return self._call("interpret_local_tree", "run_local_tree", dataset=dataset,
                          sample_index=sample_index)

    def interpret_local_moe_weights(self, *, dataset="test", sample_index=0):
        """Gating weights of one sample (`run_local_moe_weights`)."""
        return self._call("interpret_local_moe_weights", "run_local_moe_weights", dataset=dataset,
                          sample_index=sample_index)

    def interpret_effects_moe_average(self, *, features, dataset="test", grid_size=100, sample_size=5000,
                                      random_state=0):
        """Effects averaged over the experts (`run_effects_moe_average`)."""
        return self._call("interpret_effects_moe_average", "run_effects_moe_average",
                          features=unhash_list_dict(features), dataset=dataset, grid_size=grid_size,
                          sample_size=sample_size, random_state=random_state)

    def interpret_moe_cluster_analysis(self, *, dataset="test", metric=None):
        """Rows per expert compared (`run_cluster_analysis`)."""
        return self._call("interpret_moe_cluster_analysis", "run_cluster_analysis", dataset=dataset,
                          metric=metric)
