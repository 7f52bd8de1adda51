"""Hyper-parameter tuning: grid, random, particle-swarm and Optuna searches with cross-validation."""

from .gridsearch import ModelTuneGridSearch
from .optuna import ModelTuneOptuna, OptunaSearchCV
from .pso import ModelTunePSO, PSOSearchCV
from .randomsearch import ModelTuneRandomSearch

__all__ = ["ModelTuneGridSearch", "ModelTuneRandomSearch", "ModelTunePSO", "ModelTuneOptuna",
           "PSOSearchCV", "OptunaSearchCV"]
