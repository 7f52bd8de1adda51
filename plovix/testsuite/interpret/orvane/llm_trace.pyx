# cython: annotation_typing=False
"""`LLMTrace`: how one feature acts inside the top local linear models of a ReLU network."""

import vistana as mc
import numpy as np

from ....utils.helper import strict_args
from ....utils.results import ValidationResult


class LLMTrace:
    """Trace view of one feature; the host supplies `get_llm_statistics` and `calculate_fi`."""

    @staticmethod
    def _visualize_llm_trace(X, fidx, feature_names, sample_idx_by_llms, all_weights, feature_importance, nllms):
        xx_all, xx_label, yy_all = [], [], []
        for k in range(nllms):
            tmpidx = sample_idx_by_llms[k]
            xx = X[tmpidx, fidx]
            yy = xx * all_weights[k, fidx]
            yy = yy - np.mean(yy)
            idx = np.argsort(xx)
            if np.std(xx) < 1e-5:
                # the feature does not vary inside this model
                continue
            xx_all.append(xx[idx])
            yy_all.append(yy[idx])
            xx_label.extend([k] * len(xx))
        if not xx_all:
            return None
        xx_all = np.hstack(xx_all)
        yy_all = np.hstack(yy_all)
        line = mc.lineplot(xx_all, yy_all, label=xx_label, symbol="circle")
        dst = mc.kdeplot(x=xx_all, label=xx_label, common_norm=False)
        xmin, xmax = np.min(xx_all), np.max(xx_all)
        line.set_xaxis(lim=(xmin, xmax), axis_type="value")
        dst.set_xaxis(lim=(xmin, xmax), axis_type="value")
        options = mc.SubPlots([line, dst], subplots_grid=[1, 10],
                              subplots_position=[[[0, 1], [0, 7]], [[0, 1], [8, 10]]])
        options.set_title("LLM Feature Importance of " + feature_names[fidx] + ": "
                          + str(round(float(feature_importance[fidx]) * 100, 2)) + "%", fontsize=15)
        return options.render()

    @strict_args
    def run_llm_trace(self, feature: str, dataset: str = "test", nllms: int = 30):
        """Trace of one feature in the top local linear models of the network.

        For each of the largest local linear models, the feature's centred
        contribution (value times the model's weight) against the feature's value,
        beside the density of the feature within each model.

        Parameters
        ----------
        feature : str
            Name of the feature traced.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        nllms : int, default=30
            The most local linear models drawn.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "llm_trace"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "feature", "sample_idx_by_llms", "feature_names",
              "feature_importance"
            - options : the trace chart, or None when the feature varies in no
              local linear model drawn
        """
        inputs = {"dataset": dataset, "feature": feature, "nllms": nllms}
        X, y, _ = self.dataset.get_X_y_data(dataset=dataset)
        fidx = self.dataset.feature_names.index(feature)
        n_llms, all_bias_weight, sample_idx_by_llms, count_llms, ymean_llms, ystd_llms = \
            self.get_llm_statistics(X, y)
        feature_names, feature_importance = self.calculate_fi(X)
        res_value = {"feature": feature, "sample_idx_by_llms": sample_idx_by_llms,
                     "feature_names": feature_names, "feature_importance": feature_importance}
        options = self._visualize_llm_trace(X=X, fidx=fidx, feature_names=feature_names,
                                            sample_idx_by_llms=sample_idx_by_llms,
                                            all_weights=np.asarray(all_bias_weight)[:, 1:],
                                            feature_importance=feature_importance, nllms=min(n_llms, nllms))
        return ValidationResult(key="llm_trace", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=res_value, options=options)
