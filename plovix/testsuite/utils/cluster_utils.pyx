# cython: annotation_typing=False
"""Forest proximity between rows and k-medoids clustering on precomputed distances."""

import warnings

import numpy as np

from libc.stdint cimport int64_t

from pvx_cluster cimport kmedoids_alternate as _k_alternate
from pvx_cluster cimport kmedoids_assign as _k_assign
from pvx_cluster cimport kmedoids_build_init as _k_build_init
from pvx_cluster cimport kmedoids_heuristic_init as _k_heuristic_init
from pvx_cluster cimport kmedoids_pam as _k_pam
from pvx_cluster cimport leaf_disagreement as _k_leaf_disagreement

from ...utils.helper import strict_args
from ...utils.threads import kernel_threads

KMEDOIDS_METHODS = ("alternate", "pam")
KMEDOIDS_INITS = ("heuristic", "build", "random")


def leaf_disagreement(leaves, ref_idx=None):
    """Share of trees in which two rows fall into different leaves.

    Parameters
    ----------
    leaves : array-like of shape (n_samples, n_trees)
        Leaf index of every row in every tree (a forest's ``apply``).
    ref_idx : array-like of int, default=None
        Positions of the reference rows within ``leaves``; None takes every row.

    Returns
    -------
    numpy.ndarray of shape (n_samples, len(ref_idx))
        Cell (i, j) is the hamming distance between the leaf vectors of row i
        and of row ``ref_idx[j]``: 0 when they share every leaf, 1 when none.
    """
    L_arr = np.asarray(leaves)
    if L_arr.ndim != 2:
        raise ValueError("leaves must be a two-dimensional array.")
    if L_arr.dtype.kind == "f":
        if not np.isfinite(L_arr).all() or (L_arr != np.floor(L_arr)).any():
            raise ValueError("leaves must hold whole leaf numbers.")
    elif L_arr.dtype.kind not in "biu":
        raise ValueError("leaves must hold whole leaf numbers, not %s." % (L_arr.dtype,))
    L_arr = np.asarray(L_arr, dtype=np.int64)
    cdef int64_t n = L_arr.shape[0]
    cdef int64_t T = L_arr.shape[1]
    if ref_idx is None:
        ref_arr = np.arange(n, dtype=np.int64)
    else:
        ref_raw = np.asarray(ref_idx).reshape(-1)
        if ref_raw.size and ref_raw.dtype.kind not in "iu":
            raise ValueError("ref_idx must hold integer positions.")
        ref_arr = np.ascontiguousarray(ref_raw, dtype=np.int64)
        if ref_arr.size and (ref_arr.min() < -n or ref_arr.max() >= n):
            raise IndexError("ref_idx holds positions outside the rows of leaves.")
        ref_arr = np.where(ref_arr < 0, ref_arr + n, ref_arr)
    cdef int64_t m = ref_arr.shape[0]
    out = np.empty((n, m), dtype=np.float64)
    if n == 0 or m == 0:
        return out
    if T == 0:
        # no tree to disagree in
        out.fill(np.nan)
        return out
    cdef const int64_t[:, :] L = L_arr
    cdef const int64_t[::1] ref = ref_arr
    cdef double[:, ::1] o = out
    cdef int64_t rs = L.strides[0] // sizeof(int64_t)
    cdef int64_t cs = L.strides[1] // sizeof(int64_t)
    cdef int64_t threads = kernel_threads()
    with nogil:
        _k_leaf_disagreement(&L[0, 0], n, rs, cs, T, &ref[0], m, &o[0, 0], threads)
    return out


def _square(D):
    arr = np.ascontiguousarray(np.asarray(D, dtype=np.float64))
    if arr.ndim != 2 or arr.shape[0] != arr.shape[1]:
        raise ValueError("A precomputed distance matrix must be square.")
    if not np.isfinite(arr).all():
        raise ValueError("A precomputed distance matrix must hold finite distances only (NaN or infinity found).")
    return arr


class KMedoids:
    """k-medoids clustering of points given by their pairwise distances.

    Parameters
    ----------
    n_clusters : int, default=8
        Number of medoids, at most the number of points.
    metric : str, default="precomputed"
        Only "precomputed": ``fit`` takes a square distance matrix.
    method : {"alternate", "pam"}, default="alternate"
        "alternate" moves each medoid to the centre of its cluster in turn
        (faster); "pam" makes the best medoid swap each iteration (more
        accurate).
    init : {"heuristic", "build", "random"}, default="heuristic"
        Start medoids: the points with the least summed distance to all
        points; the greedy start of partitioning around medoids; or a random
        draw without replacement.
    max_iter : int, default=300
        Largest number of iterations.
    random_state : int, default=None
        Seed of the "random" start; the other starts draw nothing.

    Attributes after ``fit``: ``medoid_indices_`` (positions of the medoids),
    ``labels_`` (cluster of every point, the first nearest medoid on ties),
    ``inertia_`` (summed distance to the nearest medoid) and ``n_iter_``.
    """

    @strict_args
    def __init__(self, n_clusters: int = 8, metric: str = "precomputed", method: str = "alternate",
                 init: str = "heuristic", max_iter: int = 300, random_state=None):
        self.n_clusters = n_clusters
        self.metric = metric
        self.method = method
        self.init = init
        self.max_iter = max_iter
        self.random_state = random_state

    def _check(self, n):
        if self.metric != "precomputed":
            raise ValueError("Only metric='precomputed' is supported.")
        if self.method not in KMEDOIDS_METHODS:
            raise ValueError("method=%s is not supported. Supported methods are 'alternate' and 'pam'."
                             % (self.method,))
        if self.init not in KMEDOIDS_INITS:
            raise ValueError("init=%s is not supported. Supported starts are 'heuristic', 'build' and 'random'."
                             % (self.init,))
        if type(self.n_clusters) is bool or not isinstance(self.n_clusters, (int, np.integer)) \
                or self.n_clusters < 1:
            raise ValueError("n_clusters should be a positive integer, got %r." % (self.n_clusters,))
        if self.n_clusters > n:
            raise ValueError("The number of medoids (%d) must not exceed the number of samples (%d)."
                             % (self.n_clusters, n))
        if type(self.max_iter) is bool or not isinstance(self.max_iter, (int, np.integer)) or self.max_iter < 0:
            raise ValueError("max_iter should be a non-negative integer, got %r." % (self.max_iter,))

    def fit(self, X, y=None):
        """Cluster the points of the square distance matrix X; returns self."""
        D_arr = _square(X)
        cdef int64_t n = D_arr.shape[0]
        self._check(n)
        cdef int64_t k = self.n_clusters
        cdef int64_t max_iter = self.max_iter
        med_arr = np.zeros(k, dtype=np.int64)
        labels_arr = np.zeros(n, dtype=np.int64)
        cdef const double[:, ::1] D = D_arr
        cdef int64_t[::1] med = med_arr
        cdef int64_t[::1] labels = labels_arr
        cdef int64_t iters = 0
        cdef double cost = 0.0
        cdef bint alternate
        if self.init == "heuristic":
            with nogil:
                _k_heuristic_init(&D[0, 0], n, k, &med[0])
        elif self.init == "build":
            with nogil:
                _k_build_init(&D[0, 0], n, k, &med[0])
        else:
            med_arr[:] = np.random.default_rng(self.random_state).choice(n, size=k, replace=False)
        alternate = self.method == "alternate"
        with nogil:
            if alternate:
                iters = _k_alternate(&D[0, 0], n, k, max_iter, &med[0], &labels[0])
            else:
                iters = _k_pam(&D[0, 0], n, k, max_iter, &med[0], &labels[0])
            cost = _k_assign(&D[0, 0], n, &med[0], k, &labels[0], NULL, NULL)
        if max_iter > 0 and iters >= max_iter:
            warnings.warn("Maximum number of iterations reached before the medoids settled.", RuntimeWarning)
        self.medoid_indices_ = med_arr
        self.labels_ = labels_arr
        self.inertia_ = float(cost)
        self.n_iter_ = int(iters)
        return self

    def fit_predict(self, X, y=None):
        """Fit on X and return ``labels_``."""
        return self.fit(X).labels_

    def predict(self, X):
        """Cluster of every row of X, the distances (n_rows, n_fitted_points) to the fitted points."""
        return self.predict_from_medoids(np.asarray(X, dtype=np.float64)[:, self.medoid_indices_])

    def predict_from_medoids(self, X):
        """Cluster of every row of X, the distances (n_rows, n_clusters) to the medoids in order;
        the first nearest medoid wins ties."""
        arr = np.asarray(X, dtype=np.float64)
        if arr.ndim != 2 or arr.shape[1] != len(self.medoid_indices_):
            raise ValueError("X must hold one column per medoid.")
        if arr.shape[0] == 0:
            return np.zeros(0, dtype=np.int64)
        return np.argmin(arr, axis=1).astype(np.int64)
