# cython: annotation_typing=False
"""Accumulated local effects of one feature or a pair of features.

`ale` evaluates the prediction function at the edges of a grid over the feature(s)
for the rows of each grid interval (or cell), averages the local differences,
accumulates them along the grid and centres the result. All modified copies of the
rows are predicted in one call.
"""

import numpy as np
import pandas as pd

from ...utils.constants import CATEGORICAL


def _identity(X):
    return X


def _quantile_grid(x, grid_size):
    # distinct quantiles: at most grid_size + 1 points, ties collapse
    return np.unique(np.quantile(x, np.linspace(0.0, 1.0, grid_size + 1)))


def _intervals(x, grid):
    # interval k covers (grid[k-1], grid[k]]; the first one includes its lower end
    k = np.searchsorted(grid, x, side="left")
    return np.clip(k, 1, grid.shape[0] - 1)


def _predict(predict_func, encode_fun, rows):
    return np.asarray(predict_func(encode_fun(rows)), dtype=np.float64).reshape(rows.shape[0], -1)[:, 0]


def _ale_numerical(data, col, name, predict_func, encode_fun, grid_size):
    x = data[:, col].astype(np.float64)
    grid = _quantile_grid(x, grid_size)
    n = x.shape[0]
    if grid.shape[0] < 2:
        return pd.DataFrame({"eff": [0.0], "size": [n]}, index=pd.Index(grid, name=name))
    k = _intervals(x, grid)
    batch = np.concatenate([data, data], axis=0)
    batch[:n, col] = grid[k - 1]
    batch[n:, col] = grid[k]
    pred = _predict(predict_func, encode_fun, batch)
    diff = pred[n:] - pred[:n]
    n_int = grid.shape[0] - 1
    counts = np.bincount(k - 1, minlength=n_int).astype(np.float64)
    sums = np.bincount(k - 1, weights=diff, minlength=n_int)
    local = np.divide(sums, counts, out=np.zeros(n_int), where=counts > 0)
    acc = np.concatenate([[0.0], np.cumsum(local)])
    # centre: the count-weighted mean of the effect at the interval midpoints is 0
    mid = 0.5 * (acc[:-1] + acc[1:])
    acc -= np.sum(mid * counts) / np.sum(counts)
    size = np.concatenate([[0], counts.astype(np.int64)])
    return pd.DataFrame({"eff": acc, "size": size}, index=pd.Index(grid, name=name))


def _ale_categorical(data, col, name, predict_func, encode_fun):
    x = data[:, col]
    cats, codes = np.unique(x, return_inverse=True)
    codes = codes.reshape(-1)
    n_cat = cats.shape[0]
    counts = np.bincount(codes, minlength=n_cat).astype(np.float64)
    if n_cat < 2:
        return pd.DataFrame({"eff": [0.0], "size": counts.astype(np.int64)}, index=pd.Index(cats, name=name))
    # step k moves from category k-1 to k, over the rows of both categories
    pieces_lo, pieces_hi, steps = [], [], []
    for step in range(1, n_cat):
        rows = data[(codes == step - 1) | (codes == step)]
        lo = rows.copy()
        hi = rows.copy()
        lo[:, col] = cats[step - 1]
        hi[:, col] = cats[step]
        pieces_lo.append(lo)
        pieces_hi.append(hi)
        steps.append(np.full(rows.shape[0], step - 1))
    m = sum(p.shape[0] for p in pieces_lo)
    pred = _predict(predict_func, encode_fun, np.concatenate(pieces_lo + pieces_hi, axis=0))
    diff = pred[m:] - pred[:m]
    steps = np.concatenate(steps)
    step_n = np.bincount(steps, minlength=n_cat - 1).astype(np.float64)
    local = np.bincount(steps, weights=diff, minlength=n_cat - 1) / step_n
    acc = np.concatenate([[0.0], np.cumsum(local)])
    acc -= np.sum(acc * counts) / np.sum(counts)
    return pd.DataFrame({"eff": acc, "size": counts.astype(np.int64)}, index=pd.Index(cats, name=name))


def _fill_empty(values, counts):
    # empty cells take the value of the nearest non-empty cell
    empty = counts == 0
    if not empty.any() or empty.all():
        return values
    from scipy.ndimage import distance_transform_edt
    idx = distance_transform_edt(empty, return_distances=False, return_indices=True)
    return values[idx[0], idx[1]]


def _ale_pair(data, cols, names, predict_func, encode_fun, grid_size):
    x1 = data[:, cols[0]].astype(np.float64)
    x2 = data[:, cols[1]].astype(np.float64)
    g1 = _quantile_grid(x1, grid_size)
    g2 = _quantile_grid(x2, grid_size)
    if g1.shape[0] < 2 or g2.shape[0] < 2:
        frame = pd.DataFrame(np.zeros((g1.shape[0], g2.shape[0])), index=pd.Index(g1, name=names[0]),
                             columns=pd.Index(g2, name=names[1]))
        return frame
    n = x1.shape[0]
    k1 = _intervals(x1, g1)
    k2 = _intervals(x2, g2)
    batch = np.concatenate([data, data, data, data], axis=0)
    corners = ((k1, k2), (k1 - 1, k2), (k1, k2 - 1), (k1 - 1, k2 - 1))
    for c, (a, b) in enumerate(corners):
        batch[c * n:(c + 1) * n, cols[0]] = g1[a]
        batch[c * n:(c + 1) * n, cols[1]] = g2[b]
    pred = _predict(predict_func, encode_fun, batch).reshape(4, n)
    diff = pred[0] - pred[1] - pred[2] + pred[3]
    K1, K2 = g1.shape[0] - 1, g2.shape[0] - 1
    cell = (k1 - 1) * K2 + (k2 - 1)
    counts = np.bincount(cell, minlength=K1 * K2).astype(np.float64).reshape(K1, K2)
    sums = np.bincount(cell, weights=diff, minlength=K1 * K2).reshape(K1, K2)
    local = np.divide(sums, counts, out=np.zeros((K1, K2)), where=counts > 0)
    local = _fill_empty(local, counts)
    acc = np.zeros((K1 + 1, K2 + 1))
    acc[1:, 1:] = np.cumsum(np.cumsum(local, axis=0), axis=1)
    # remove the main effects that the accumulation carries along each axis
    d1 = acc[1:, :] - acc[:-1, :]
    d1 = 0.5 * (d1[:, 1:] + d1[:, :-1])
    row_n = counts.sum(axis=1)
    m1 = np.divide((d1 * counts).sum(axis=1), row_n, out=np.zeros(K1), where=row_n > 0)
    d2 = acc[:, 1:] - acc[:, :-1]
    d2 = 0.5 * (d2[1:, :] + d2[:-1, :])
    col_n = counts.sum(axis=0)
    m2 = np.divide((d2 * counts).sum(axis=0), col_n, out=np.zeros(K2), where=col_n > 0)
    acc = acc - np.concatenate([[0.0], np.cumsum(m1)])[:, None] - np.concatenate([[0.0], np.cumsum(m2)])[None, :]
    mid = 0.25 * (acc[:-1, :-1] + acc[1:, :-1] + acc[:-1, 1:] + acc[1:, 1:])
    acc -= np.sum(mid * counts) / np.sum(counts)
    return pd.DataFrame(acc, index=pd.Index(g1, name=names[0]), columns=pd.Index(g2, name=names[1]))


def ale(X, predict_func, feature, feature_type=None, grid_size=20, include_CI=False, encode_fun=None,
        predictors=None, plot=False):
    """Accumulated local effects of one feature or of a pair of features.

    Parameters
    ----------
    X : pandas.DataFrame
        The rows over which the effects are averaged.
    predict_func : callable
        Called with a 2-D array of rows (columns in `predictors` order, after
        `encode_fun`); returns one prediction per row.
    feature : list of str
        One name, or two names for the second-order effect of the pair.
    feature_type : str, optional
        "categorical" takes the sorted distinct values as the grid and moves
        between neighbouring categories; any other value (or None) is numerical.
    grid_size : int, default=20
        Number of quantile intervals of a numerical grid.
    include_CI, plot : bool, default=False
        Not available.
    encode_fun : callable, optional
        Applied to the modified rows before they are predicted (identity when None).
    predictors : list of str, optional
        The model's input columns, in order (all columns of `X` when None).

    Returns
    -------
    pandas.DataFrame
        One feature: indexed by the grid values, column "eff" (centred effect) and
        "size" (rows per interval ending at the grid value, or per category).
        Two features: the pure second-order effect, the first feature's grid as
        index and the second's as columns.
    """
    if include_CI:
        raise NotImplementedError("Confidence intervals of accumulated local effects are not available.")
    if plot:
        raise NotImplementedError("Plotting of accumulated local effects is not available.")
    if encode_fun is None:
        encode_fun = _identity
    if predictors is None:
        predictors = list(X.columns)
    predictors = list(predictors)
    feature = list(feature)
    grid_size = int(grid_size)
    if grid_size < 1:
        raise ValueError("grid_size must be at least 1.")
    data = X[predictors].to_numpy()
    if len(feature) == 1:
        col = predictors.index(feature[0])
        if feature_type == CATEGORICAL:
            return _ale_categorical(data, col, feature[0], predict_func, encode_fun)
        return _ale_numerical(data.astype(np.float64), col, feature[0], predict_func, encode_fun, grid_size)
    if len(feature) == 2:
        cols = [predictors.index(feature[0]), predictors.index(feature[1])]
        return _ale_pair(data.astype(np.float64), cols, feature, predict_func, encode_fun, grid_size)
    raise ValueError("ALE supports one or two features.")
