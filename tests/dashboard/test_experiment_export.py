"""The experiment's report export offers the suite's two forms: interactive charts or pictures only."""

import numpy as np
import pandas as pd
import vistana

from plovix.dashboard.experiment import Experiment
from plovix.utils.results import ValidationResult

from .conftest import unique


def test_export_report_static_draws_pictures_and_no_script(store, tmp_path):
    exp = Experiment(unique())
    chart = vistana.barplot(x=["a", "b"], y=[1.0, 2.0]).render()
    exp.register_testsuite("bars", ValidationResult(key="k", data="d", model="m", inputs={"dataset": "test"},
                                                    table=pd.DataFrame({"v": np.arange(3.0)}),
                                                    options=chart))
    live, static = tmp_path / "live.html", tmp_path / "static.html"
    assert exp.export_report(path=str(live)) is None
    assert exp.export_report(path=str(static), static=True) is None
    live_text, static_text = live.read_text(), static.read_text()
    assert "<script" in live_text and "<svg" not in live_text
    assert "<script" not in static_text and static_text.count("<svg") >= 1
