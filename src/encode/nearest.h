#pragma once
// The nearest of a set of centres to a point, found without measuring most of them: what every stage
// of training and the final indexing ask most often.
#include <array>
#include <cstddef>
#include <vector>

#include "encode/vectors.h"

namespace veskar::pvr::detail {

// The nearest centres found through the centres sorted by their position along the axis of their
// widest spread: a centre whose position differs from the point's by g is at least g * g away
// (squared), so the search walks outwards from the point's position and stops on each side once that
// bound passes what it looks for. Ties go to the lower centre number.
template <int D> class NearestSearch {
public:
    explicit NearestSearch(const std::vector<Vec<D>>& centres);
    int operator()(const Vec<D>& p) const { return Nearest(p, -1); }
    // The same, with centre `guess` (when not negative) tried first: a guess near the answer, such as
    // the centre the point had before the centres moved a little, rules out most others at once.
    int Nearest(const Vec<D>& p, int guess) const;

private:
    // For blocks of four RGBA pixels: the coordinates along the four directions in which the centres
    // spread most (orthonormal, the axis first), so that their squared distance never exceeds the
    // full one and rules most centres out for a quarter of its cost. In the sorted order.
    static constexpr bool kProjected = D == 16;
    // Calls visit(position) for the sorted centres outwards from position s along the axis, in turn
    // above and below, each side until its gap squared passes `bound` (read again at every step).
    template <typename Visit> void Walk(float s, const float& bound, Visit&& visit) const;
    float Along(const Vec<D>& v) const
    {
        float t = 0;
        for (int d = 0; d < D; ++d)
            t += v[d] * axis_[d];
        return t;
    }
    // The same sums as Along for each direction, component by component in order.
    std::array<float, 4> Project(const Vec<D>& v) const
    {
        std::array<float, 4> p{};
#if defined(__SSE__)
        __m128 sum = _mm_setzero_ps();
        for (int d = 0; d < D; ++d)
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(v[d]), _mm_loadu_ps(byComponent_[d].data())));
        _mm_storeu_ps(p.data(), sum);
#else
        for (int d = 0; d < D; ++d)
            for (int m = 0; m < 4; ++m)
                p[m] += v[d] * byComponent_[d][m];
#endif
        return p;
    }
#if defined(__SSE__)
    // The walk four sorted centres at a time: their positions along the axis and their projections
    // tested together, and only those that pass both measured whole.
    int NearestByGroups(const Vec<D>& p, int guess) const;
    struct alignas(16) Group {
        float sum[4];            // positions along the axis (past the last centre: infinite)
        float projection[4][4];  // [direction][centre]
    };
    std::vector<Group> groups_;
#endif
    const std::vector<Vec<D>>& centres_;
    Vec<D> axis_{};
    std::array<std::array<float, 4>, D> byComponent_{};  // component d of each of the four directions
    std::vector<int> order_;
    std::vector<float> sums_;  // each centre's position along the axis, in the sorted order
    std::vector<std::array<float, 4>> projections_;
};

// `count` orthonormal directions in which every `stride`-th point spreads most, widest first: the
// first from the channel sum's direction, the others (blocks of four pixels) from each channel's sum
// over the block; where the points spread in fewer directions, any direction orthogonal to the others.
// (The seeding projects its points on them too.)
template <int D>
std::vector<Vec<D>> SpreadDirections(const std::vector<Vec<D>>& points, std::size_t count, std::size_t stride);

// A centre is ruled out by its projection only when that is clearly beyond the bound: the
// directions are orthonormal up to float rounding, and a tie must be decided on whole distances.
inline constexpr float kProjectionMargin = 1.0001f;

inline float ProjectedDistance(const std::array<float, 4>& a, const std::array<float, 4>& b)
{
    const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2], d3 = a[3] - b[3];
    return (d0 * d0 + d1 * d1) + (d2 * d2 + d3 * d3);
}

}  // namespace veskar::pvr::detail
