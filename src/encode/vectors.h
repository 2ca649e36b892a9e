#pragma once
// What training works on: colours (4 components) and 2 x 2 blocks of them (16) as float vectors,
// their squared distances, and weighted sums of them by cluster with their means.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "pvr/image.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace veskar::pvr::detail {

template <int D> using Vec = std::array<float, D>;

// Pixels as a vector: red, green, blue and alpha of each pixel in turn.
template <int D> Vec<D> ToVec(const Rgba* px)
{
    Vec<D> v{};
    for (int i = 0; i < D / 4; ++i) {
        v[4 * i] = Red(px[i]);
        v[4 * i + 1] = Green(px[i]);
        v[4 * i + 2] = Blue(px[i]);
        v[4 * i + 3] = Alpha(px[i]);
    }
    return v;
}

// Four components as a pixel, each rounded and clamped to 0..255.
inline Rgba ToRgba(const float* v)
{
    auto c = [](float f) { return static_cast<std::uint32_t>(std::clamp(static_cast<int>(f + 0.5f), 0, 255)); };
    return PackRgba(c(v[0]), c(v[1]), c(v[2]), c(v[3]));
}

#if defined(__SSE__)
// The squared differences of four components each, summed lane by lane.
inline __m128 SquaredDifferences(const float* a, const float* b)
{
    const __m128 d = _mm_sub_ps(_mm_loadu_ps(a), _mm_loadu_ps(b));
    return _mm_mul_ps(d, d);
}

inline float LaneSum(__m128 v)
{
    const __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));                   // 0+2, 1+3
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));  // (0+2)+(1+3)
}
#endif

template <int D> inline float SquaredDistance(const Vec<D>& a, const Vec<D>& b)
{
#if defined(__SSE__)
    if constexpr (D % 4 == 0) {
        __m128 sum = SquaredDifferences(a.data(), b.data());
        for (int i = 4; i < D; i += 4)
            sum = _mm_add_ps(sum, SquaredDifferences(a.data() + i, b.data() + i));
        return LaneSum(sum);
    }
#endif
    float t[D];
    for (int i = 0; i < D; ++i)
        t[i] = (a[i] - b[i]) * (a[i] - b[i]);
    float d = 0;
    for (int i = 0; i < D; ++i)
        d += t[i];
    return d;
}

// Squared distance, given up (returning a partial sum above limit) once part of it passes limit: a
// distance equal to the limit is worked out whole, so that ties are decided on whole distances.
template <int D> inline float BoundedDistance(const Vec<D>& a, const Vec<D>& b, float limit)
{
#if defined(__SSE__)
    if constexpr (D == 16) {
        const __m128 half =
            _mm_add_ps(SquaredDifferences(a.data(), b.data()), SquaredDifferences(a.data() + 4, b.data() + 4));
        const float first = LaneSum(half);
        if (first > limit)
            return first;
        return first + LaneSum(_mm_add_ps(SquaredDifferences(a.data() + 8, b.data() + 8),
                                          SquaredDifferences(a.data() + 12, b.data() + 12)));
    }
#endif
    if constexpr (D == 4) {
        return SquaredDistance<D>(a, b);
    } else {
        float d = 0;
        for (int i = 0; i < D; i += 4) {
            float t[4];
            for (int j = 0; j < 4; ++j)
                t[j] = (a[i + j] - b[i + j]) * (a[i + j] - b[i + j]);
            d += (t[0] + t[1]) + (t[2] + t[3]);
            if (d > limit)
                return d;
        }
        return d;
    }
}

// The weighted sum of one cluster's points and the sum of their weights, in double precision: the
// one place a weighted mean is taken.
template <int D> struct WeightedSum {
    std::array<double, D> sum{};
    double mass = 0;

    // A point joins with weight w (leaves with -w).
    void Add(const Vec<D>& p, double w)
    {
        for (int d = 0; d < D; ++d)
            sum[d] += w * p[d];
        mass += w;
    }
    // The mean; for a cluster with mass only.
    Vec<D> Mean() const
    {
        Vec<D> m;
        for (int d = 0; d < D; ++d)
            m[d] = static_cast<float>(sum[d] / mass);
        return m;
    }
};

// The sums of the k clusters of an assignment.
template <int D>
std::vector<WeightedSum<D>> SumsByCluster(const std::vector<Vec<D>>& points, const std::vector<float>& weights,
                                          const std::vector<int>& assign, std::size_t k)
{
    std::vector<WeightedSum<D>> sums(k);
    for (std::size_t i = 0; i < points.size(); ++i)
        sums[static_cast<std::size_t>(assign[i])].Add(points[i], weights[i]);
    return sums;
}

// Each centre whose cluster has points moved to its mean, made what `constrain` allows (when set);
// the others stay where they are.
template <int D>
void MoveToMeans(const std::vector<WeightedSum<D>>& sums, std::vector<Vec<D>>& centres,
                 const std::function<void(float*)>& constrain)
{
    for (std::size_t c = 0; c < centres.size(); ++c)
        if (sums[c].mass > 0) {
            centres[c] = sums[c].Mean();
            if (constrain)
                constrain(centres[c].data());
        }
}

}  // namespace veskar::pvr::detail
