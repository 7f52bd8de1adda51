from libc.stdint cimport int64_t
from libcpp cimport bool as cbool
from libcpp.vector cimport vector

cdef extern from "pvx_glmtree.hpp" namespace "pvx" nogil:
    cdef cppclass GlmTreeConfig:
        int64_t max_depth
        int64_t min_samples_leaf
        double min_impurity_decrease
        int64_t n_screen_grid
        int64_t n_feature_search
        int64_t n_split_grid
        double reg_lambda
        cbool simplified
        int64_t n_threads

    cdef cppclass GlmTreeOut:
        vector[int64_t] children_left
        vector[int64_t] children_right
        vector[int64_t] feature
        vector[int64_t] n_node_samples
        vector[double] threshold
        vector[double] intercept
        vector[double] coef
        vector[double] weighted_n_node_samples
        vector[double] impurity
        double response_low
        double response_high

    cdef cppclass GlmTreeLogit "pvx::GlmTreeCache::Logit":
        const double* label
        const double* sw
        double* raw
        double* prob
        double* hess
        double* w
        double* z
        const double* val_X
        int64_t val_n
        double* val_raw
        double* val_prob
        const double* val_label
        const double* val_sw
        double val_loss
        double rate
        double lo
        double hi
        cbool clip
        cbool active
        cbool root_ready
        cbool range_ready
        double z_lo
        double z_hi

    cdef cppclass GlmTreeCache:
        GlmTreeCache() except +
        cbool same_weights
        cbool pending
        GlmTreeLogit logit

    void glmtree_fit(const double* X, const double* y, const double* w, int64_t n, int64_t p,
                     const GlmTreeConfig& cfg, const int64_t* custom_offsets, const double* custom_values,
                     GlmTreeOut& out, GlmTreeCache* cache, double* fitted) except +

    void glmtree_fit_deferred(const double* X, double* y, const double* w, int64_t n, int64_t p,
                              const GlmTreeConfig& cfg, const int64_t* custom_offsets, const double* custom_values,
                              GlmTreeOut& out, GlmTreeCache& cache, double rate) except +

    void glmtree_take_rows(const double* X, int64_t p, const int64_t* rows, int64_t m, double* out,
                           int64_t n_threads) except +

    cbool glmtree_predict(const double* X, int64_t n, int64_t p, const int64_t* left, const int64_t* right,
                          const int64_t* feature, const double* threshold, const double* coef,
                          const double* intercept, int64_t* leaf, double* pred, int64_t n_threads) except +

    double glmtree_log_loss(const double* y, const double* p, const double* w, int64_t n, double& weight) except +

    void glmtree_column_range(const double* X, int64_t n, int64_t p, double* lo, double* hi, double* zero) except +

    void glmtree_update_rows(const double* X, int64_t n, int64_t p, const int64_t* left, const int64_t* right,
                             const int64_t* feature, const double* threshold, const double* coef,
                             const double* intercept, double rate, cbool clip, double lo, double hi, const double* w,
                             double* z, double* terms, GlmTreeCache& cache, int64_t n_threads) except +
