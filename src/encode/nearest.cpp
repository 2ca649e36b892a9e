#include "encode/nearest.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace veskar::pvr::detail {

namespace {

template <int D> using Covariance = std::array<std::array<double, D>, D>;

// The covariance of every `stride`-th point about their mean.
template <int D> Covariance<D> CovarianceOf(const std::vector<Vec<D>>& points, std::size_t stride)
{
    Covariance<D> cov{};
    std::array<double, D> mean{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < points.size(); i += stride, ++n)
        for (int d = 0; d < D; ++d)
            mean[d] += points[i][d];
    if (n == 0)
        return cov;
    for (int d = 0; d < D; ++d)
        mean[d] /= static_cast<double>(n);
    for (std::size_t i = 0; i < points.size(); i += stride) {
        std::array<double, D> c;
        for (int d = 0; d < D; ++d)
            c[d] = points[i][d] - mean[d];
        for (int a = 0; a < D; ++a)
            for (int b = a; b < D; ++b)
                cov[a][b] += c[a] * c[b];
    }
    for (int a = 0; a < D; ++a)
        for (int b = 0; b < a; ++b)
            cov[a][b] = cov[b][a];
    return cov;
}

// A few steps of power iteration for the direction of widest spread under the covariance, within
// what is orthogonal to `found`, from `start`; gives length 1, or all zero when nothing is left
// orthogonal to `found` (a zero covariance gives `start` made orthogonal to them).
template <int D> Vec<D> SpreadDirection(const Covariance<D>& cov, const std::vector<Vec<D>>& found, Vec<D> start)
{
    auto withoutFound = [&](std::array<double, D>& v) {
        for (int pass = 0; pass < 2; ++pass)
            for (const Vec<D>& f : found) {
                double dot = 0;
                for (int d = 0; d < D; ++d)
                    dot += v[d] * f[d];
                for (int d = 0; d < D; ++d)
                    v[d] -= dot * f[d];
            }
    };
    auto normalised = [](const std::array<double, D>& v, Vec<D>& out) {
        double length = 0;
        for (double x : v)
            length += x * x;
        if (!(length > 1e-12))
            return false;
        length = std::sqrt(length);
        for (int d = 0; d < D; ++d)
            out[d] = static_cast<float>(v[d] / length);
        return true;
    };
    std::array<double, D> v{};
    for (int d = 0; d < D; ++d)
        v[d] = start[d];
    withoutFound(v);
    Vec<D> axis{};
    if (!normalised(v, axis))
        return Vec<D>{};
    for (int step = 0; step < 8; ++step) {
        std::array<double, D> next{};
        for (int a = 0; a < D; ++a)
            for (int b = 0; b < D; ++b)
                next[a] += cov[a][b] * axis[b];
        withoutFound(next);
        if (!normalised(next, axis))
            break;
    }
    // Orthogonal in float arithmetic too, to the rounding of the sums.
    for (int d = 0; d < D; ++d)
        v[d] = axis[d];
    withoutFound(v);
    return normalised(v, axis) ? axis : Vec<D>{};
}

}  // namespace

template <int D>
std::vector<Vec<D>> SpreadDirections(const std::vector<Vec<D>>& points, std::size_t count, std::size_t stride)
{
    const Covariance<D> cov = CovarianceOf<D>(points, stride);
    Vec<D> sum;
    sum.fill(1.0f / std::sqrt(static_cast<float>(D)));
    std::vector<Vec<D>> found;
    if (const Vec<D> a = SpreadDirection<D>(cov, found, sum); a != Vec<D>{})
        found.push_back(a);
    else
        found.push_back(sum);
    for (int start = 0; found.size() < count && start < 4 + D; ++start) {
        Vec<D> from{};
        if (start < 4 && D % 4 == 0)
            for (int i = 0; i < D / 4; ++i)
                from[4 * i + start] = 0.5f;
        else if (start >= 4)
            from[start - 4] = 1.0f;
        else
            continue;
        const Vec<D> next = SpreadDirection<D>(start < 4 ? cov : Covariance<D>{}, found, from);
        if (next != Vec<D>{})
            found.push_back(next);
    }
    return found;
}

template <int D>
NearestSearch<D>::NearestSearch(const std::vector<Vec<D>>& centres) : centres_(centres), order_(centres.size())
{
    std::iota(order_.begin(), order_.end(), 0);
    // The axis along which the centres spread most, of length 1: a centre whose position along it
    // differs from the point's by g is at least g away. For blocks, three more directions of widest
    // spread, orthogonal to it and to each other.
    axis_.fill(1.0f / std::sqrt(static_cast<float>(D)));
    if (centres.size() > 1) {
        const std::vector<Vec<D>> found = SpreadDirections<D>(centres, kProjected ? 4 : 1, 1);
        axis_ = found[0];
        if constexpr (kProjected)
            for (std::size_t m = 0; m < 4; ++m)
                for (int d = 0; d < D; ++d)
                    byComponent_[d][m] = found[m][d];
    }
    if constexpr (kProjected)  // the first direction is the axis, whatever the number of centres
        for (int d = 0; d < D; ++d)
            byComponent_[d][0] = axis_[d];
    // (A single centre keeps the other directions at zero: its projection rules nothing out.)
    std::vector<float> sums(centres.size());
    for (std::size_t i = 0; i < centres.size(); ++i)
        sums[i] = Along(centres[i]);
    std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) { return sums[a] < sums[b]; });
    sums_.resize(order_.size());
    for (std::size_t i = 0; i < order_.size(); ++i)
        sums_[i] = sums[order_[i]];
    if constexpr (kProjected) {
        projections_.resize(order_.size());
        for (std::size_t i = 0; i < order_.size(); ++i)
            projections_[i] = Project(centres[order_[i]]);
#if defined(__SSE__)
        groups_.resize((order_.size() + 3) / 4);
        for (std::size_t i = 0; i < groups_.size() * 4; ++i) {
            Group& g = groups_[i / 4];
            const bool real = i < order_.size();
            g.sum[i % 4] = real ? sums_[i] : std::numeric_limits<float>::infinity();
            for (int m = 0; m < 4; ++m)
                g.projection[m][i % 4] = real ? projections_[i][static_cast<std::size_t>(m)] : 0.0f;
        }
#endif
    }
}

#if defined(__SSE__)
template <int D> int NearestSearch<D>::NearestByGroups(const Vec<D>& p, int guess) const
{
    const std::size_t n = order_.size();
    float best = std::numeric_limits<float>::max();
    int bestIndex = 0;
    if (n == 0)
        return bestIndex;
    if (guess >= 0 && static_cast<std::size_t>(guess) < n) {
        best = SquaredDistance<D>(p, centres_[static_cast<std::size_t>(guess)]);
        bestIndex = guess;
    }
    const std::array<float, 4> pp = Project(p);
    const float s = pp[0];  // (the axis is the first direction: the same sum as Along)
    const __m128 position = _mm_set1_ps(s);
    const __m128 p0 = _mm_set1_ps(pp[0]), p1 = _mm_set1_ps(pp[1]), p2 = _mm_set1_ps(pp[2]), p3 = _mm_set1_ps(pp[3]);
    // A centre is measured whole only when its gap along the axis and its projected distance are both
    // within what is looked for (the same tests as one centre at a time, so the same answer).
    auto visit = [&](std::size_t at) __attribute__((always_inline))
    {
        const Group& g = groups_[at];
        const __m128 gap = _mm_sub_ps(_mm_load_ps(g.sum), position);
        const __m128 d0 = _mm_sub_ps(p0, _mm_load_ps(g.projection[0])),
                     d1 = _mm_sub_ps(p1, _mm_load_ps(g.projection[1]));
        const __m128 d2 = _mm_sub_ps(p2, _mm_load_ps(g.projection[2])),
                     d3 = _mm_sub_ps(p3, _mm_load_ps(g.projection[3]));
        const __m128 projected = _mm_add_ps(_mm_add_ps(_mm_mul_ps(d0, d0), _mm_mul_ps(d1, d1)),
                                            _mm_add_ps(_mm_mul_ps(d2, d2), _mm_mul_ps(d3, d3)));
        const __m128 near = _mm_and_ps(_mm_cmple_ps(_mm_mul_ps(gap, gap), _mm_set1_ps(best)),
                                       _mm_cmple_ps(projected, _mm_set1_ps(best * kProjectionMargin)));
        for (int mask = _mm_movemask_ps(near); mask != 0; mask &= mask - 1) {
            const int c = order_[4 * at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)))];
            const float d = BoundedDistance<D>(p, centres_[static_cast<std::size_t>(c)], best);
            if (d < best || (d == best && c < bestIndex)) {
                best = d;
                bestIndex = c;
            }
        }
    };
    // From the group that holds the point's position outwards, in turn above and below, each side
    // until the gap of its nearest centre passes the best distance so far.
    const std::size_t groups = groups_.size();
    const std::size_t start = static_cast<std::size_t>(std::lower_bound(sums_.begin(), sums_.end(), s) - sums_.begin());
    const std::size_t first = std::min(start / 4, groups - 1);
    visit(first);
    std::size_t up = first + 1, down = first;
    for (;;) {
        bool moved = false;
        if (up < groups) {
            const float gap = groups_[up].sum[0] - s;
            if (gap * gap > best) {
                up = groups;
            } else {
                visit(up++);
                moved = true;
            }
        }
        if (down > 0) {  // (only the last group has room past the last centre, and it is above)
            const float gap = s - groups_[down - 1].sum[3];
            if (gap * gap > best) {
                down = 0;
            } else {
                visit(--down);
                moved = true;
            }
        }
        if (!moved)
            return bestIndex;
    }
}
#endif

template <int D> template <typename Visit> void NearestSearch<D>::Walk(float s, const float& bound, Visit&& visit) const
{
    const std::size_t n = order_.size();
    std::size_t up = static_cast<std::size_t>(std::lower_bound(sums_.begin(), sums_.end(), s) - sums_.begin());
    std::size_t down = up;
    for (;;) {
        bool moved = false;
        if (up < n) {
            const float gap = sums_[up] - s;
            if (gap * gap > bound) {
                up = n;
            } else {
                visit(up++);
                moved = true;
            }
        }
        if (down > 0) {
            const float gap = s - sums_[down - 1];
            if (gap * gap > bound) {
                down = 0;
            } else {
                visit(--down);
                moved = true;
            }
        }
        if (!moved)
            return;
    }
}

template <int D> int NearestSearch<D>::Nearest(const Vec<D>& p, int guess) const
{
#if defined(__SSE__)
    if constexpr (kProjected)
        return NearestByGroups(p, guess);
#endif
    const float s = Along(p);
    const std::size_t n = order_.size();
    float best = std::numeric_limits<float>::max();
    int bestIndex = 0;
    if (guess >= 0 && static_cast<std::size_t>(guess) < n) {
        // Searched as any other centre, the guess is met again; its distance is then not below itself.
        best = SquaredDistance<D>(p, centres_[static_cast<std::size_t>(guess)]);
        bestIndex = guess;
    }
    const std::array<float, 4> pp = kProjected ? Project(p) : std::array<float, 4>{};
    auto visit = [&](std::size_t at) {
        if constexpr (kProjected)
            if (ProjectedDistance(pp, projections_[at]) > best * kProjectionMargin)
                return;
        const int c = order_[at];
        const float d = BoundedDistance<D>(p, centres_[c], best);
        if (d < best || (d == best && c < bestIndex)) {
            best = d;
            bestIndex = c;
        }
    };
    Walk(s, best, visit);
    return bestIndex;
}

template class NearestSearch<4>;
template class NearestSearch<16>;
template std::vector<Vec<4>> SpreadDirections<4>(const std::vector<Vec<4>>&, std::size_t, std::size_t);
template std::vector<Vec<16>> SpreadDirections<16>(const std::vector<Vec<16>>&, std::size_t, std::size_t);

}  // namespace veskar::pvr::detail
