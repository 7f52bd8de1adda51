import numpy as np
import pandas as pd
import pytest

from plovix.data.dataset_store import DatasetStore

SAMPLES = ["BikeSharing", "TaiwanCredit", "SimuCredit", "CaliforniaHousing"]


@pytest.fixture(scope="module")
def tracking_home(tmp_path_factory):
    # one private tracking store for the module: creating it is the slow part of a dataset
    with pytest.MonkeyPatch.context() as patch:
        home = tmp_path_factory.mktemp("mlflow_home")
        patch.setenv("MLFLOW_HOME", str(home))
        yield home


def _numerical_model_features(ds):
    model = set(ds.feature_names)
    return [n for n, t in zip(ds.all_feature_names, ds.all_feature_types) if t == "numerical" and n in model]


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("sample", SAMPLES)
def test_steps_apply_invert_save_and_load(sample, tracking_home, tmp_path):
    ds = DatasetStore(name=sample)
    ds.load(sample)
    raw = ds.to_df(raw_data=True)
    num = _numerical_model_features(ds)
    imputed, scaled, binned = num[0], num[1], num[2]
    placeholder = raw[imputed].min()  # a value the sample holds, imputed as if missing

    ds.impute_missing(features=imputed, missing_values=placeholder)
    ds.scale_numerical(features=scaled, method="standardize")
    ds.bin_numerical(features=binned, method="quantile", bins=5)
    ds.preprocess()
    done = ds.to_df()

    indicator = "%s_missing_%s" % (imputed, placeholder)
    assert (done[indicator] == (raw[imputed] == placeholder)).all()
    assert not (done[imputed] == placeholder).any()
    assert abs(done[scaled].mean()) < 1e-9
    assert set(done[binned].unique()) <= set(range(5))
    target = ds.target_feature_name
    pd.testing.assert_series_equal(done[target], raw[target])  # the target is never touched

    back = ds.inverse_transform(done)
    assert list(back.columns) == list(raw.columns)
    kept = (raw[imputed] != placeholder).to_numpy()
    np.testing.assert_allclose(back[imputed][kept], raw[imputed][kept])
    # the imputation step itself puts the placeholder back where its indicator says so
    imputation = ds.get_preprocessor().steps[0]
    np.testing.assert_allclose(imputation.inverse_transform(done)[imputed][imputed], raw[imputed])
    np.testing.assert_allclose(back[scaled], raw[scaled], rtol=1e-9, atol=1e-9)
    edges = ds.get_preprocessor().steps[-1].config[binned]["bins"]
    codes = np.clip(np.digitize(raw[binned], edges[1:-1]), 0, len(edges) - 2)
    np.testing.assert_allclose(back[binned], ((edges[:-1] + edges[1:]) / 2)[codes])

    path = tmp_path / "steps.pkl"
    ds.get_preprocessor().save(str(path))
    again = DatasetStore(name=sample)
    again.load(sample)
    again.load_preprocessing(str(path))
    again.preprocess()
    pd.testing.assert_frame_equal(again.to_df(), done)
