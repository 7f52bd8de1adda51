"""Experiments and widget actions shared by the model panel tests."""

import numpy as np
import pandas as pd

from plovix.dashboard.experiment import Experiment

from ..conftest import register_dataset, unique


def register_classification(name, n=120, seed=1):
    from plovix.data.dataset_store import DatasetStore

    rng = np.random.default_rng(seed)
    frame = pd.DataFrame(rng.normal(size=(n, 3)), columns=["p", "q", "r"])
    frame["label"] = (frame["p"] + 0.5 * frame["q"] + rng.normal(scale=0.5, size=n) > 0).astype(int)
    dataset = DatasetStore(name=name)
    dataset.load_dataframe(frame)
    dataset.set_task_type("Classification")
    dataset.set_random_split(test_ratio=0.25, random_state=0)
    dataset.register(name=name)
    return dataset


def experiment_on(task):
    """An experiment whose raw dataset is a small split dataset of the task."""
    exp = Experiment(unique())
    if task == "Regression":
        dataset = register_dataset(unique("reg"), n=120)
    else:
        dataset = register_classification(unique("cls"))
    exp.data_load(dataset.name)
    return exp, dataset


def panel_with_classification(panel_class):
    """A shown panel on a regression experiment that also links a classification dataset:
    (panel, the regression dataset, the classification dataset)."""
    exp, regression = experiment_on("Regression")
    classification = register_classification(unique("cls"))
    exp.link_dataset(classification.name, md=True)
    panel = panel_class(exp)
    panel.show_panel()
    return panel, regression, classification


def click(widget):
    widget.fire_event("click", None)


def choose(select, value):
    """A user's choice in a select: the value syncs, then the change event arrives."""
    select.v_model = value
    select.fire_event("change", value)


def messages(panel):
    return panel.whole_panel.children[0].children[-2].children


def alert_texts(panel):
    import ipyvuetify as v

    return [widget.children[0] for widget in messages(panel) if isinstance(widget, v.Alert)]


def set_param(panel, name, value):
    position = list(panel.model_param_dict[panel.model_obj]).index(name)
    panel.initial_params[position].v_model = value
