"""Functional-ANOVA view of fitted tree ensembles."""


class FANOVATreeInterpretBase:
    """Interpret function for ensemble tree models.

    Mixed into a fitted tree-ensemble model of the system (after its wrapper base),
    it unwraps the ensemble into an intercept, main effects and pairwise interactions.
    After an extraction the model carries `plovix_effects_`, `plovix_intercept_` and
    `predict_effect` (called with the keywords `fidx` and `X`).
    """

    def extract_model_info(self, X, feature_names, feature_types):
        """Extract the tree information as functional ANOVA format.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The input features on which the effects are computed.
        feature_names : list of str
            The feature names, one per column of `X`.
        feature_types : list of str
            The feature types (numerical or categorical), one per column of `X`.
        """
        # imported on use: the tree unwrappers load every model family, which import this module
        from ....testsuite.interpret.fanova.ensemble_trees import InterpretEnsembleTree

        classes = getattr(self, "classes_", None)
        if classes is not None and len(classes) > 2:
            raise ValueError("Only binary classification is supported for interpretation.")
        unwrapper = InterpretEnsembleTree(self, purification=True, feature_names=feature_names,
                                          feature_types=feature_types)
        unwrapper.fit(X)
        # read everything before writing, so a failure leaves the previous extraction whole
        effects = unwrapper.effects_
        intercept = unwrapper.intercept_
        predict_effect = unwrapper._predict_effect
        self.plovix_effects_ = effects
        self.plovix_intercept_ = intercept
        self.predict_effect = predict_effect

    def interpret(self, dataset):
        """Interpret the ensemble tree model with given dataset using functional ANOVA framework.

        Parameters
        ----------
        dataset : DatasetStore
            The dataset whose training rows (`train_x`), active feature names and types
            are used.

        Returns
        -------
        InterpretFANOVA
            The interpretation object built on this model and `dataset`.
        """
        from ....testsuite.interpret.fanova.base import InterpretFANOVA

        self.extract_model_info(X=dataset.train_x, feature_names=dataset.feature_names,
                                feature_types=dataset.feature_types)
        return InterpretFANOVA(model=self, dataset=dataset)
