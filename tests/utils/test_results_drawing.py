"""Results drawn and saved through the real charting library."""

import pytest

from plovix.utils.results import ValidationResult


def bars(cid, title):
    return {"chart_id": cid, "title": {"text": title},
            "xAxis": [{"type": "value"}],
            "yAxis": [{"type": "category", "data": ["a", "b", "c", "d"]}],
            "series": [{"type": "bar", "data": [1, 2, 3, 4]}],
            "toolbox": {"feature": {}}}


@pytest.fixture
def result():
    return ValidationResult("explain_pfi", options={
        "main": bars("c-main", "Main"), "detail": {"../f1": bars("c-f1", "F1 </script>")}})


def test_plot_returns_html_of_every_chart(result):
    html = result.plot(n_bars=2, popup=False)
    text = html.data
    assert "c-main" in text and "c-f1" in text
    # a label cannot close the drawing script
    assert "F1 </script>" not in text


def test_plot_save_writes_pictures_inside_the_folder(result, tmp_path, picture_check):
    result.plot_save(file_name=str(tmp_path / "new" / "run"), format="png")
    written = sorted(p.name for p in (tmp_path / "new").iterdir())
    assert written == ["run-detail-__f1.png", "run-main.png"]
    picture_check(tmp_path / "new" / "run-main.png", 600, 600, dict(result.options["main"], color=["#3b6fb6"]))
