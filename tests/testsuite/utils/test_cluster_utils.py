"""Leaf-disagreement distance and k-medoids on precomputed distances."""

import itertools

import numpy as np
import pytest
from sklearn.metrics import pairwise_distances

from plovix.testsuite.utils.cluster_utils import KMedoids, leaf_disagreement


@pytest.mark.parametrize("n_leaves, n_trees, ref", [
    (32, 20, "sample"),      # byte codes
    (2000, 7, "sample"),     # more distinct leaves than fit in a byte
    (4, 600, "sample"),      # more trees than one byte counter holds
    (5, 3, None),            # every row is a reference row
])
def test_leaf_disagreement_is_the_hamming_distance_of_leaf_vectors(n_leaves, n_trees, ref):
    rng = np.random.default_rng(1)
    leaves = rng.integers(0, n_leaves, size=(300, n_trees)) * 2 + 3
    ref_idx = rng.choice(300, 37, replace=False) if ref == "sample" else None
    ours = leaf_disagreement(leaves, ref_idx)
    expected = pairwise_distances(leaves, leaves if ref_idx is None else leaves[ref_idx], metric="hamming")
    np.testing.assert_array_equal(ours, expected)


def test_leaf_disagreement_reads_strided_input_and_refuses_foreign_positions():
    leaves = np.random.default_rng(2).integers(0, 6, size=(40, 9))
    view = np.asfortranarray(leaves)[:, ::2]
    np.testing.assert_array_equal(leaf_disagreement(view, [3, 0]),
                                  pairwise_distances(view, view[[3, 0]], metric="hamming"))
    with pytest.raises(IndexError):
        leaf_disagreement(leaves, [40])


def _blobs(n=36, seed=0):
    rng = np.random.default_rng(seed)
    centres = np.array([[0, 0], [6, 0], [0, 6]])
    points = centres[np.arange(n) % 3] + rng.normal(size=(n, 2))
    return pairwise_distances(points)


def _cost(D, medoids):
    return D[list(medoids)].min(axis=0).sum()


@pytest.mark.parametrize("init", ["heuristic", "build"])
def test_pam_ends_where_no_single_swap_lowers_the_cost(init):
    D = _blobs()
    km = KMedoids(3, method="pam", init=init).fit(D)
    best = _cost(D, km.medoid_indices_)
    assert km.inertia_ == pytest.approx(best)
    for q, h in itertools.product(range(3), range(D.shape[0])):
        swapped = list(km.medoid_indices_)
        swapped[q] = h
        assert _cost(D, swapped) >= best - 1e-9
    np.testing.assert_array_equal(km.labels_, np.argmin(D[km.medoid_indices_], axis=0))


def test_alternate_settles_with_each_medoid_central_in_its_cluster():
    D = _blobs(seed=3)
    km = KMedoids(3, method="alternate").fit(D)
    for q, m in enumerate(km.medoid_indices_):
        members = np.flatnonzero(km.labels_ == q)
        assert m in members
        assert D[np.ix_(members, members)].sum(axis=1).min() == pytest.approx(D[m, members].sum())
    assert KMedoids(3, method="alternate").fit(D).labels_.tolist() == km.labels_.tolist()


def test_heuristic_start_takes_the_most_central_points_in_order():
    D = _blobs()
    km = KMedoids(4, method="alternate", max_iter=0).fit(D)
    np.testing.assert_array_equal(km.medoid_indices_, np.argsort(D.sum(axis=1), kind="stable")[:4])


def test_identical_points_leave_a_cluster_empty_and_ties_go_to_the_first_medoid():
    D = np.zeros((5, 5))
    km = KMedoids(2, method="pam").fit(D)
    assert km.labels_.tolist() == [0] * 5
    assert km.predict(np.zeros((2, 5))).tolist() == [0, 0]


@pytest.mark.parametrize("kwargs, D, match", [
    ({"n_clusters": 6}, np.zeros((5, 5)), "number of medoids"),
    ({"method": "kmeans"}, np.zeros((5, 5)), "method=kmeans"),
    ({"init": "k-medoids++"}, np.zeros((5, 5)), "init="),
    ({}, np.zeros((5, 4)), "square"),
])
def test_kmedoids_refuses_what_it_cannot_cluster(kwargs, D, match):
    with pytest.raises(ValueError, match=match):
        KMedoids(**{"n_clusters": 2, **kwargs}).fit(D)


@pytest.mark.parametrize("method, init", [("pam", "build"), ("pam", "heuristic"), ("alternate", "build")])
def test_matches_the_best_medoids_found_by_trying_every_set(method, init):
    # 36 points in three clear blobs: C(36, 3) = 7140 candidate medoid sets
    D = _blobs(seed=5)
    best = min(itertools.combinations(range(D.shape[0]), 3), key=lambda m: _cost(D, m))
    ours = KMedoids(3, method=method, init=init).fit(D)
    assert ours.inertia_ == pytest.approx(_cost(D, best))
    assert sorted(ours.medoid_indices_) == sorted(best)


@pytest.mark.parametrize("init", ["heuristic", "build", "random"])
@pytest.mark.parametrize("bad", [np.nan, np.inf])
def test_non_finite_distances_are_refused_before_the_kernel(init, bad):
    D = _blobs(n=9)
    D[2, 5] = D[5, 2] = bad
    with pytest.raises(ValueError, match="finite distances only"):
        KMedoids(2, init=init, random_state=0).fit(D)
