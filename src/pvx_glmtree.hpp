// Growing of one regression tree whose nodes hold ridge-regularised weighted
// linear models (GLM tree). Header-only; every call is independent.
//
// Model of a node: y ~ b0 + sum_j b_j z_j, with z the features standardised
// once per fit by their weighted mean and standard deviation over all rows,
// fitted by minimising  sum_i w_i (y_i - u_i'b)^2 + lambda * W_node * |b_1..p|^2
// (u_i = (1, z_i), W_node = the node's weight total; the intercept is not
// penalised). The objective's minimum J = y'Wy - b'c, with (U'WU + Lambda) b = c,
// is the node's impurity; a split's gain is J_parent - J_left - J_right.
//
// Split search per node: every feature is screened at n_screen_grid quantile
// points of the node's values, the n_feature_search best are searched again at
// n_split_grid points; a row goes left when x <= threshold.
//
// The simplified criterion (the default) fits, on the residuals of the node's
// full model, a separate line in the split feature on each side (2x2
// systems). It works on bins cut once per fit (or once per boosting run, in
// the cache) at values of each feature, every value its own bin where a
// feature has few enough: one sweep of a node's rows gives per-bin sums for
// every feature, from which the node's quantiles (on the cumulative counts),
// the screening and the fine search all follow. The larger child takes its
// sums without the response as its parent's minus the smaller child's; the
// larger child of a root split with cached cross sums takes its residual sums
// too, as the root's for its model less the smaller child's, which the
// smaller child's sweep adds up alongside its own. A smaller child whose
// standardised rows take at most a quarter of X's size (as its U'WU lays them out)
// keeps them for its sweep, which then does not gather its rows of X again. A
// row's bins take one byte a feature where 256 bins suffice, and a split sends
// rows left or right by them rather than by X.
//
// The standardisation and the root's U'WU come from one sweep of X: chunks of
// rows centred on their own means, merged pairwise. A run's bin edges are
// ranks of each column's sorted values (a radix sort where the column is long).
//
// The full criterion refits both sides per candidate from cumulative per-bin
// sufficient statistics; in nodes of many rows its quantiles come from an
// evenly spaced sample of QUANTILE_SAMPLE rows and its screening (a ranking
// only) sweeps SCREEN_SAMPLE rows. The quantiles are ranked within the run's
// bins (those of the simplified search): the sampled rows counted per bin tell
// which bins hold the ranks, and only those bins' values are ordered; screening
// and fine search of the same sampled rows share the counts. Both sides of
// the candidates are refitted a few at a time in vector lanes, each lane the
// scalar fit's exact steps. In a boosting run the root's per-bin sums without
// the response are kept in the cache: later trees sum only w u y and w y^2 there.
//
// A boosting run's fit also gives the tree's prediction of its rows: every
// row's leaf is known from the splits, so one pass over X in row order gives
// what predicting X would, without routing. A two-class logistic booster's fit ends in
// one pass over its rows that moves their scores and writes the next fit's weights and
// response, and, from the same reads of X, the next fit's standardisation and root U'WU.
//
// Work runs on a pool of threads kept for a boosting run; row sums are taken
// in shares fixed by the row count and reduced in order, so results do not
// depend on the number of threads.
//
// The kernel lives in src/glmtree/, a header for each part, every one opening with what
// it holds:
//   common.hpp        settings, node arrays, work sizes, a row's leaf and value
//   memory.hpp        unset-entry vectors and kept scratch blocks
//   pool.hpp          the worker threads (spin, then sleep) kept for a boosting run
//   vectors.hpp       vector types and the AVX2 second build of the hottest loops
//   stats.hpp         sufficient statistics, Cholesky and ridge solves (four in lanes)
//   bins.hpp          the run's bins, bucketed lookup, keys and radix selection
//   cache.hpp         what the fits of one boosting run share (GlmTreeCache)
//   sweeps.hpp        the row sweeps into per-bin sums, with their AVX2 build
//   gram.hpp          the register-tiled U'WU products
//   logistic.hpp      bounded exp and log, the logistic booster's per-row steps
// and Grower, one fit, in layers each using those before it:
//   fit_state.hpp     the fit's inputs, outputs, cache, workers and task runs
//   node_model.hpp    standardisation, a node's statistics and its model
//   bin_edges.hpp     a run's bin edges and every row's bins
//   histogram.hpp     a node's per-bin sums in shares and feature blocks
//   full_sums.hpp     the full criterion's thresholds and per-bin sums
//   cache_reuse.hpp   how a fit fills and reuses the boosting cache
//   split_search.hpp  the split search, simplified and full criterion
//   grower.hpp        the fit's steps and the tree's growth
//   entry.hpp         the entry points this file gives to pvx_glmtree.pxd
#pragma once

#include "glmtree/entry.hpp"
