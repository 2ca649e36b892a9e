#include "pvr/cluster.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <thread>

#include "platform/cores.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veskar::pvr::detail {

unsigned ThreadCount(unsigned requested) {
    if (requested > 0) return std::min(requested, 16u);
    return std::clamp(UsableCores(), 1u, 16u);
}

namespace {

// Runs part(0) here, then `join` (which waits for the other parts, still using `part`) whatever
// part(0) does; an exception of part(0) goes on after that.
void RunHereThenJoin(const std::function<void(std::size_t)>& part, const std::function<void()>& join) {
    std::exception_ptr failed;
    try {
        part(0);
    } catch (...) {
        failed = std::current_exception();
    }
    join();
    if (failed) std::rethrow_exception(failed);
}

// Threads kept for the parts of ParallelParts: started when first needed and kept for the life of the
// process. Each waits for its next part by spinning a little before it sleeps: the parallel steps of
// one encoding follow each other closely, and a thread that stays awake keeps its core ready. One
// caller at a time; another finds the crew busy and starts threads of its own.
class Crew {
public:
    static Crew& Shared() {
        static Crew* crew = new Crew;  // (never destroyed: its threads end with the process)
        return *crew;
    }

    // Runs part(0) here and part(1 .. count - 1) on the crew and returns when all are done; false,
    // with nothing run, when another caller has the crew.
    bool TryRun(std::size_t count, const std::function<void(std::size_t)>& part) {
        std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        ++round_;
        while (workers_.size() + 1 < count) {
            Worker& w = workers_.emplace_back();
            std::thread([&w] { Serve(w); }).detach();
        }
        for (std::size_t i = 1; i < count; ++i) {
            Worker& w = workers_[i - 1];
            w.part = &part;
            w.index = i;
            w.posted.store(round_, std::memory_order_release);
            w.posted.notify_one();
        }
        RunHereThenJoin(part, [&] {
            for (std::size_t i = 1; i < count; ++i) Await(workers_[i - 1].done, round_);
        });
        return true;
    }

private:
    struct Worker {
        std::atomic<std::uint64_t> posted{0}, done{0};
        const std::function<void(std::size_t)>* part = nullptr;
        std::size_t index = 0;
    };
    // Until the counter reaches `value`: a short spin, then sleeps until it changes.
    static void Await(const std::atomic<std::uint64_t>& counter, std::uint64_t value) {
        for (int spin = 0; spin < 20000; ++spin) {
            if (counter.load(std::memory_order_acquire) >= value) return;
#if defined(__SSE2__)
            _mm_pause();
#endif
        }
        for (std::uint64_t now; (now = counter.load(std::memory_order_acquire)) < value;) counter.wait(now);
    }
    static void Serve(Worker& w) {
        for (std::uint64_t seen = 0;;) {
            Await(w.posted, seen + 1);
            seen = w.posted.load(std::memory_order_acquire);
            (*w.part)(w.index);
            w.done.store(seen, std::memory_order_release);
            w.done.notify_one();
        }
    }
    std::mutex busy_;
    std::deque<Worker> workers_;  // (a deque: workers keep their places as it grows)
    std::uint64_t round_ = 0;
};

}  // namespace

void ParallelParts(std::size_t count, const std::function<void(std::size_t)>& part) {
    if (count <= 1) {
        if (count == 1) part(0);
        return;
    }
    if (Crew::Shared().TryRun(count, part)) return;
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < count; ++i) helpers.emplace_back([&part, i] { part(i); });
    RunHereThenJoin(part, [&] {
        for (std::thread& t : helpers) t.join();
    });
}

void ParallelSlices(std::size_t n, unsigned threads, const std::function<void(std::size_t, std::size_t)>& body) {
    const std::size_t slices = n < 2048 ? 1 : ThreadCount(threads);
    const std::size_t per = (n + slices - 1) / slices;
    ParallelParts(slices, [&](std::size_t s) {
        const std::size_t begin = std::min(n, s * per);
        body(begin, std::min(n, begin + per));
    });
}

namespace {

// Squared distance, given up (returning a partial sum above limit) once part of it passes limit: a
// distance equal to the limit is worked out whole, so that ties are decided on whole distances.
template <int D>
inline float BoundedDistance(const Vec<D>& a, const Vec<D>& b, float limit) {
#if defined(__SSE__)
    if constexpr (D == 16) {
        const __m128 half = _mm_add_ps(SquaredDifferences(a.data(), b.data()), SquaredDifferences(a.data() + 4, b.data() + 4));
        const float first = LaneSum(half);
        if (first > limit) return first;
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
            for (int j = 0; j < 4; ++j) t[j] = (a[i + j] - b[i + j]) * (a[i + j] - b[i + j]);
            d += (t[0] + t[1]) + (t[2] + t[3]);
            if (d > limit) return d;
        }
        return d;
    }
}

template <int D>
using Covariance = std::array<std::array<double, D>, D>;

// The covariance of every `stride`-th point about their mean.
template <int D>
Covariance<D> CovarianceOf(const std::vector<Vec<D>>& points, std::size_t stride) {
    Covariance<D> cov{};
    std::array<double, D> mean{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < points.size(); i += stride, ++n)
        for (int d = 0; d < D; ++d) mean[d] += points[i][d];
    if (n == 0) return cov;
    for (int d = 0; d < D; ++d) mean[d] /= static_cast<double>(n);
    for (std::size_t i = 0; i < points.size(); i += stride) {
        std::array<double, D> c;
        for (int d = 0; d < D; ++d) c[d] = points[i][d] - mean[d];
        for (int a = 0; a < D; ++a)
            for (int b = a; b < D; ++b) cov[a][b] += c[a] * c[b];
    }
    for (int a = 0; a < D; ++a)
        for (int b = 0; b < a; ++b) cov[a][b] = cov[b][a];
    return cov;
}

// A few steps of power iteration for the direction of widest spread under the covariance, within
// what is orthogonal to `found`, from `start`; gives length 1, or all zero when nothing is left
// orthogonal to `found` (a zero covariance gives `start` made orthogonal to them).
template <int D>
Vec<D> SpreadDirection(const Covariance<D>& cov, const std::vector<Vec<D>>& found, Vec<D> start) {
    auto withoutFound = [&](std::array<double, D>& v) {
        for (int pass = 0; pass < 2; ++pass)
            for (const Vec<D>& f : found) {
                double dot = 0;
                for (int d = 0; d < D; ++d) dot += v[d] * f[d];
                for (int d = 0; d < D; ++d) v[d] -= dot * f[d];
            }
    };
    auto normalised = [](const std::array<double, D>& v, Vec<D>& out) {
        double length = 0;
        for (double x : v) length += x * x;
        if (!(length > 1e-12)) return false;
        length = std::sqrt(length);
        for (int d = 0; d < D; ++d) out[d] = static_cast<float>(v[d] / length);
        return true;
    };
    std::array<double, D> v{};
    for (int d = 0; d < D; ++d) v[d] = start[d];
    withoutFound(v);
    Vec<D> axis{};
    if (!normalised(v, axis)) return Vec<D>{};
    for (int step = 0; step < 8; ++step) {
        std::array<double, D> next{};
        for (int a = 0; a < D; ++a)
            for (int b = 0; b < D; ++b) next[a] += cov[a][b] * axis[b];
        withoutFound(next);
        if (!normalised(next, axis)) break;
    }
    // Orthogonal in float arithmetic too, to the rounding of the sums.
    for (int d = 0; d < D; ++d) v[d] = axis[d];
    withoutFound(v);
    return normalised(v, axis) ? axis : Vec<D>{};
}

// `count` orthonormal directions in which every `stride`-th point spreads most, widest first: the
// first from the channel sum's direction, the others (blocks of four pixels) from each channel's sum
// over the block; where the points spread in fewer directions, any direction orthogonal to the others.
template <int D>
std::vector<Vec<D>> SpreadDirections(const std::vector<Vec<D>>& points, std::size_t count, std::size_t stride) {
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
            for (int i = 0; i < D / 4; ++i) from[4 * i + start] = 0.5f;
        else if (start >= 4)
            from[start - 4] = 1.0f;
        else
            continue;
        const Vec<D> next = SpreadDirection<D>(start < 4 ? cov : Covariance<D>{}, found, from);
        if (next != Vec<D>{}) found.push_back(next);
    }
    return found;
}

// A centre is ruled out by its projection only when that is clearly beyond the bound: the
// directions are orthonormal up to float rounding, and a tie must be decided on whole distances.
constexpr float kProjectionMargin = 1.0001f;

float ProjectedDistance(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2], d3 = a[3] - b[3];
    return (d0 * d0 + d1 * d1) + (d2 * d2 + d3 * d3);
}

}  // namespace

template <int D>
NearestSearch<D>::NearestSearch(const std::vector<Vec<D>>& centres) : centres_(centres), order_(centres.size()) {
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
                for (int d = 0; d < D; ++d) byComponent_[d][m] = found[m][d];
    }
    if constexpr (kProjected)  // the first direction is the axis, whatever the number of centres
        for (int d = 0; d < D; ++d) byComponent_[d][0] = axis_[d];
    // (A single centre keeps the other directions at zero: its projection rules nothing out.)
    std::vector<float> sums(centres.size());
    for (std::size_t i = 0; i < centres.size(); ++i) sums[i] = Along(centres[i]);
    std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) { return sums[a] < sums[b]; });
    sums_.resize(order_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) sums_[i] = sums[order_[i]];
    if constexpr (kProjected) {
        projections_.resize(order_.size());
        for (std::size_t i = 0; i < order_.size(); ++i) projections_[i] = Project(centres[order_[i]]);
#if defined(__SSE__)
        groups_.resize((order_.size() + 3) / 4);
        for (std::size_t i = 0; i < groups_.size() * 4; ++i) {
            Group& g = groups_[i / 4];
            const bool real = i < order_.size();
            g.sum[i % 4] = real ? sums_[i] : std::numeric_limits<float>::infinity();
            for (int m = 0; m < 4; ++m) g.projection[m][i % 4] = real ? projections_[i][static_cast<std::size_t>(m)] : 0.0f;
        }
#endif
    }
}

#if defined(__SSE__)
template <int D>
int NearestSearch<D>::NearestByGroups(const Vec<D>& p, int guess) const {
    const std::size_t n = order_.size();
    float best = std::numeric_limits<float>::max();
    int bestIndex = 0;
    if (n == 0) return bestIndex;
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
    auto visit = [&](std::size_t at) __attribute__((always_inline)) {
        const Group& g = groups_[at];
        const __m128 gap = _mm_sub_ps(_mm_load_ps(g.sum), position);
        const __m128 d0 = _mm_sub_ps(p0, _mm_load_ps(g.projection[0])), d1 = _mm_sub_ps(p1, _mm_load_ps(g.projection[1]));
        const __m128 d2 = _mm_sub_ps(p2, _mm_load_ps(g.projection[2])), d3 = _mm_sub_ps(p3, _mm_load_ps(g.projection[3]));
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
        if (!moved) return bestIndex;
    }
}
#endif

template <int D>
template <typename Visit>
void NearestSearch<D>::Walk(float s, const float& bound, Visit&& visit) const {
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
        if (!moved) return;
    }
}

template <int D>
int NearestSearch<D>::Nearest(const Vec<D>& p, int guess) const {
#if defined(__SSE__)
    if constexpr (kProjected) return NearestByGroups(p, guess);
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
            if (ProjectedDistance(pp, projections_[at]) > best * kProjectionMargin) return;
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

template <int D>
std::vector<Vec<D>> SeedCentres(const std::vector<Vec<D>>& points, const std::vector<float>& weights, int k,
                                unsigned seed, std::size_t subset, std::vector<int>* nearest) {
    // The seeds are drawn from the points of weight 1 and more (in the VQ encoder the full-size
    // level's blocks; lighter ones, such as the blocks of small mip levels, would hardly ever be
    // drawn), from an evenly spread subset of them when there are more than `subset`.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (weights[i] >= 1.0f) candidates.push_back(i);
    if (candidates.size() < static_cast<std::size_t>(k)) {
        candidates.resize(points.size());
        std::iota(candidates.begin(), candidates.end(), std::size_t{0});
    }
    // (The points drawn from are copied in order, so that the scans below read memory in sequence.)
    const std::size_t limit = std::max<std::size_t>(1, subset);
    const std::size_t step = std::max<std::size_t>(1, (candidates.size() + limit - 1) / limit);
    std::vector<Vec<D>> drawn;
    std::vector<double> weightOf;
    std::vector<std::size_t> drawnFrom;
    for (std::size_t i = 0; i < candidates.size(); i += step) {
        drawn.push_back(points[candidates[i]]);
        weightOf.push_back(weights[candidates[i]]);
        drawnFrom.push_back(candidates[i]);
    }

    // For blocks, each drawn point's coordinates along the four directions in which they spread most:
    // a point whose projected distance to the new seed is beyond its distance to its seed cannot be
    // taken by it, which spares most of the whole distances below. (The slack covers the rounding of
    // the projections; a point it lets through is measured whole.)
    constexpr bool kProjected = D == 16;
    std::vector<std::array<float, 4>> projected;
    std::array<float, 4> newProjected{};
    if constexpr (kProjected) {
        const std::vector<Vec<D>> directions = SpreadDirections<D>(drawn, 4, std::max<std::size_t>(1, drawn.size() / 2048));
        projected.resize(drawn.size());
        for (std::size_t i = 0; i < drawn.size(); ++i)
            for (std::size_t m = 0; m < 4; ++m) {
                float t = 0;
                for (int d = 0; d < D; ++d) t += drawn[i][d] * directions[m][d];
                projected[i][m] = t;
            }
    }
    auto beyond = [&](const std::array<float, 4>& p, float distance) {
        return ProjectedDistance(p, newProjected) > distance * kProjectionMargin + 0.5f;
    };

    std::mt19937 random(seed);
    std::vector<Vec<D>> centres;
    centres.reserve(static_cast<std::size_t>(k));
    // Each point's squared distance to its seed so far, and each seed's points, farthest first, with
    // the sum of their weighted distances. A new seed at least twice as far from a seed as a point is
    // from it cannot be nearer to the point: a seed whose farthest point is that near is passed over
    // whole, and of the others only the points before the first that near are measured.
    struct Member {
        std::uint32_t at;  // in drawn
        float distance;    // to the seed, -1 once a new seed has taken the point
        std::array<float, 4> projected;  // (blocks) the point's, kept here so the lists are read in sequence
    };
    auto weighted = [&](const Member& m) { return static_cast<double>(m.distance) * weightOf[m.at]; };
    auto farthestFirst = [](std::vector<Member>& list) {
        // (Distances are not negative here, so their bits sort as they do; ties by point.)
        auto key = [](const Member& m) {
            return (static_cast<std::uint64_t>(~std::bit_cast<std::uint32_t>(m.distance)) << 32) | m.at;
        };
        std::sort(list.begin(), list.end(), [&](const Member& a, const Member& b) { return key(a) < key(b); });
    };
    std::vector<std::vector<Member>> members(1);
    std::vector<double> mass(1, 0.0);
    const std::size_t heaviest =
        static_cast<std::size_t>(std::max_element(weights.begin(), weights.end()) - weights.begin());
    centres.push_back(points[heaviest]);
    members[0].resize(drawn.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        members[0][i] = {static_cast<std::uint32_t>(i), SquaredDistance<D>(drawn[i], centres[0]),
                         kProjected ? projected[i] : std::array<float, 4>{}};
        mass[0] += weighted(members[0][i]);
    }
    farthestFirst(members[0]);
    std::vector<float> fromNew;
    while (centres.size() < static_cast<std::size_t>(k)) {
        double total = 0;
        for (double m : mass) total += m;
        if (total <= 0) break;
        // The next seed drawn with probability by weighted distance: first its seed's points, then
        // the point among them.
        double target = std::uniform_real_distribution<double>(0.0, total)(random);
        std::size_t chosen = drawn.size();
        for (std::size_t j = 0; j < members.size(); ++j) {
            if (members[j].empty()) continue;
            if (target > mass[j]) {
                target -= mass[j];
                continue;
            }
            chosen = members[j].back().at;
            for (const Member& m : members[j]) {
                target -= weighted(m);
                if (target <= 0) {
                    chosen = m.at;
                    break;
                }
            }
            break;
        }
        if (chosen == drawn.size())  // rounding left the draw past the last seed's points
            for (std::size_t j = members.size(); j-- > 0 && chosen == drawn.size();)
                if (!members[j].empty()) chosen = members[j].back().at;
        centres.push_back(drawn[chosen]);
        if constexpr (kProjected) newProjected = projected[chosen];

        const std::size_t newest = centres.size() - 1;
        members.emplace_back();
        mass.push_back(0.0);
        fromNew.resize(centres.size());
        for (std::size_t c = 0; c < centres.size(); ++c) fromNew[c] = SquaredDistance<D>(centres[c], centres.back());
        for (std::size_t j = 0; j < newest; ++j) {
            std::vector<Member>& list = members[j];
            // 4.001: a margin over the exact factor for the rounding of the distances.
            std::size_t end = 0;
            while (end < list.size() && fromNew[j] <= 4.001f * list[end].distance) ++end;
            if (end == 0) continue;
            // The points the new seed takes, struck from the list (the rest keep their order).
            std::size_t taken = 0;
            for (std::size_t i = 0; i < end; ++i) {
                Member& m = list[i];
                if constexpr (kProjected)
                    if (beyond(m.projected, m.distance)) continue;
                const float d = SquaredDistance<D>(drawn[m.at], centres.back());
                if (d < m.distance) {
                    mass[j] -= weighted(m);
                    members[newest].push_back({m.at, d, m.projected});
                    m.distance = -1;
                    ++taken;
                }
            }
            if (taken == 0) continue;
            list.erase(std::remove_if(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(end),
                                      [](const Member& m) { return m.distance < 0; }),
                       list.begin() + static_cast<std::ptrdiff_t>(end));
            if (list.empty() || mass[j] < 0) mass[j] = 0;  // (what rounding of the subtractions left)
        }
        farthestFirst(members[newest]);
        for (const Member& m : members[newest]) mass[newest] += weighted(m);
    }
    if (nearest) {
        nearest->assign(points.size(), -1);
        for (std::size_t j = 0; j < members.size(); ++j)
            for (const Member& m : members[j]) (*nearest)[drawnFrom[m.at]] = static_cast<int>(j);
    }
    // Fewer distinct seeds than k (the subset ran out of distinct points): the rest repeat the first;
    // the improvement rounds move them where they are of use.
    while (centres.size() < static_cast<std::size_t>(k)) centres.push_back(centres.front());
    return centres;
}

namespace {

// k-means++ seeds drawn apart from `shares` interleaved shares of the points (every shares-th point
// from the share's number on), about k / shares from each and the shares on threads of their own: for
// many points about as good as seeds drawn from all at once (measured on game artwork at 256 x 256:
// within 0.03 dB after training), each of two shares at about half the cost of the whole. `nearest`
// gets each point's nearest seed of its own share where its share measured it, else -1. The same
// seeds for any number of threads.
template <int D>
std::vector<Vec<D>> SeedInShares(const std::vector<Vec<D>>& points, const std::vector<float>& weights, int k,
                                 unsigned seed, std::size_t subset, int shares, unsigned threads,
                                 std::vector<int>& nearest) {
    const std::size_t n = static_cast<std::size_t>(shares);
    std::vector<std::vector<Vec<D>>> seeds(n);
    std::vector<std::vector<int>> found(n);
    auto draw = [&](std::size_t s) {
        std::vector<Vec<D>> share;
        std::vector<float> shareWeights;
        for (std::size_t i = s; i < points.size(); i += n) {
            share.push_back(points[i]);
            shareWeights.push_back(weights[i]);
        }
        const int count = k / shares + (static_cast<int>(s) < k % shares ? 1 : 0);
        seeds[s] = SeedCentres<D>(share, shareWeights, count, seed + static_cast<unsigned>(s), subset / n, &found[s]);
    };
    const std::size_t workers = std::min<std::size_t>(n, ThreadCount(threads));
    ParallelParts(workers, [&](std::size_t w) {
        for (std::size_t s = w; s < n; s += workers) draw(s);
    });

    std::vector<Vec<D>> centres;
    nearest.assign(points.size(), -1);
    for (std::size_t s = 0; s < n; ++s) {
        const int first = static_cast<int>(centres.size());
        for (std::size_t j = 0; j < found[s].size(); ++j)
            if (found[s][j] >= 0) nearest[s + j * n] = first + found[s][j];
        centres.insert(centres.end(), seeds[s].begin(), seeds[s].end());
    }
    return centres;
}

// Lloyd's iterations over every point, with a bound on each point's distance to its centre: a point
// nearer to its centre than half the distance from that centre to any other keeps it without a
// search, and the search of the others starts from the centre they had. The result is that of plain
// Lloyd iterations.
template <int D>
class Lloyd {
public:
    Lloyd(const std::vector<Vec<D>>& points, const std::vector<float>& weights, unsigned threads,
          const std::function<void(float*)>& constrain)
        : points_(points), weights_(weights), threads_(threads), constrain_(constrain), assign_(points.size(), -1),
          upper_(points.size()) {}

    // Every point to its nearest centre (the one it had tried first), the bounds exact. Where `known`
    // names a point's centre (not -1), it is taken as it is when `exact`, else tried first.
    void AssignAll(const std::vector<Vec<D>>& centres, const std::vector<int>& known = {}, bool exact = true) {
        const NearestSearch<D> search(centres);
        ParallelSlices(points_.size(), threads_, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const int hint = known.empty() ? assign_[i] : known[i];
                const int a = exact && hint >= 0 ? hint : search.Nearest(points_[i], hint);
                assign_[i] = a;
                upper_[i] = std::sqrt(SquaredDistance<D>(points_[i], centres[static_cast<std::size_t>(a)]));
            }
        });
    }

    // Up to `iterations` of moving each centre to the mean of its points and reassigning; stops
    // early when no point changes its centre. Centres without points stay where they are.
    void Run(std::vector<Vec<D>>& centres, int iterations) {
        const std::size_t k = centres.size();
        for (int it = 0; it < iterations; ++it) {
            const std::vector<Vec<D>> old = centres;
            MoveToMeans(centres);
            std::vector<float> drift(k);
            bool moved = false;
            for (std::size_t c = 0; c < k; ++c) {
                drift[c] = std::sqrt(SquaredDistance<D>(old[c], centres[c]));
                moved |= drift[c] > 0;
            }
            if (!moved) return;
            // Half the distance from each centre to its nearest other centre: a point nearer than
            // that to its own centre cannot be nearer to any other.
            std::vector<float> half(k, std::numeric_limits<float>::max());
            for (std::size_t a = 0; a < k; ++a)
                for (std::size_t b = a + 1; b < k; ++b) {
                    const float d = SquaredDistance<D>(centres[a], centres[b]);
                    half[a] = std::min(half[a], d);
                    half[b] = std::min(half[b], d);
                }
            for (float& h : half) h = 0.5f * std::sqrt(h);  // (the root of the least is the least root)
            const NearestSearch<D> search(centres);
            std::vector<std::uint8_t> changed(points_.size(), 0);
            ParallelSlices(points_.size(), threads_, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) {
                    const int a = assign_[i];
                    upper_[i] += drift[static_cast<std::size_t>(a)];
                    if (upper_[i] <= half[static_cast<std::size_t>(a)]) continue;
                    upper_[i] = std::sqrt(SquaredDistance<D>(points_[i], centres[static_cast<std::size_t>(a)]));
                    if (upper_[i] <= half[static_cast<std::size_t>(a)]) continue;
                    const int first = search.Nearest(points_[i], a);
                    if (first == a) continue;
                    changed[i] = 1;
                    assign_[i] = first;
                    upper_[i] = std::sqrt(SquaredDistance<D>(points_[i], centres[static_cast<std::size_t>(first)]));
                }
            });
            if (std::find(changed.begin(), changed.end(), 1) == changed.end()) return;
        }
    }

    void MoveToMeans(std::vector<Vec<D>>& centres) const {
        std::vector<std::array<double, D>> acc(centres.size(), std::array<double, D>{});
        std::vector<double> mass(centres.size(), 0.0);
        for (std::size_t i = 0; i < points_.size(); ++i) {
            const std::size_t c = static_cast<std::size_t>(assign_[i]);
            const double w = weights_[i];
            for (int d = 0; d < D; ++d) acc[c][d] += w * points_[i][d];
            mass[c] += w;
        }
        for (std::size_t c = 0; c < centres.size(); ++c)
            if (mass[c] > 0) {
                for (int d = 0; d < D; ++d) centres[c][d] = static_cast<float>(acc[c][d] / mass[c]);
                if (constrain_) constrain_(centres[c].data());
            }
    }

    std::vector<int>& Assignment() { return assign_; }

    // After the assignment or the centres were changed from outside: the points whose centre is no
    // longer the one their bound was taken to have theirs measured again at the next step.
    void Forget(const std::vector<int>& assignedBefore, const std::vector<Vec<D>>& centresBefore,
                const std::vector<Vec<D>>& centres) {
        for (std::size_t i = 0; i < points_.size(); ++i) {
            const std::size_t a = static_cast<std::size_t>(assign_[i]);
            if (assign_[i] != assignedBefore[i] || centres[a] != centresBefore[a])
                upper_[i] = std::numeric_limits<float>::infinity();
        }
    }

private:
    const std::vector<Vec<D>>& points_;
    const std::vector<float>& weights_;
    unsigned threads_;
    const std::function<void(float*)>& constrain_;
    std::vector<int> assign_;
    std::vector<float> upper_;
};

// Weighted error of every cluster under the assignment.
template <int D>
std::vector<double> ClusterErrors(const std::vector<Vec<D>>& points, const std::vector<float>& weights,
                                  const std::vector<Vec<D>>& centres, const std::vector<int>& assign,
                                  std::vector<float>& pointError) {
    pointError.resize(points.size());
    std::vector<double> error(centres.size(), 0.0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        pointError[i] = weights[i] * SquaredDistance<D>(points[i], centres[static_cast<std::size_t>(assign[i])]);
        error[static_cast<std::size_t>(assign[i])] += pointError[i];
    }
    return error;
}

// One round of moving codewords: the clusters of least error give up their codeword (their points
// go to the next nearest codeword) to the clusters of most error, which are split in two by a small
// local k-means, wherever the split gains more than the move costs. Returns the moves made.
template <int D>
int MoveLowUseCodewords(const std::vector<Vec<D>>& points, const std::vector<float>& weights,
                        std::vector<Vec<D>>& centres, std::vector<int>& assign,
                        const std::function<void(float*)>& constrain) {
    const std::size_t k = centres.size();
    std::vector<float> pointError;
    const std::vector<double> error = ClusterErrors<D>(points, weights, centres, assign, pointError);
    const double mean = std::accumulate(error.begin(), error.end(), 0.0) / static_cast<double>(k);
    if (mean <= 0) return 0;
    std::vector<std::vector<std::uint32_t>> members(k);
    for (std::size_t i = 0; i < points.size(); ++i) members[static_cast<std::size_t>(assign[i])].push_back(static_cast<std::uint32_t>(i));

    std::vector<int> order(k);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return error[a] < error[b]; });
    std::vector<int> low, high;
    for (int c : order)
        if (error[c] < mean) low.push_back(c);
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (error[*it] > mean) high.push_back(*it);
    const std::size_t pairs = std::min({low.size(), high.size(), std::max<std::size_t>(1, k / 8)});

    std::vector<std::uint8_t> touched(k, 0);
    int moves = 0;
    std::size_t h = 0;
    for (std::size_t li = 0; li < pairs && h < high.size(); ++li) {
        const int l = low[li];
        while (h < high.size() && touched[high[h]]) ++h;
        if (h >= high.size()) break;
        const int g = high[h];
        if (touched[l] || l == g) continue;

        // What the points of l cost at their next nearest codeword (l itself and g excluded: g is
        // about to change).
        double cost = 0;
        std::vector<int> moveTo(members[l].size());
        for (std::size_t m = 0; m < members[l].size(); ++m) {
            const std::uint32_t i = members[l][m];
            float best = std::numeric_limits<float>::max();
            int at = g;
            for (std::size_t c = 0; c < k; ++c) {
                if (static_cast<int>(c) == l || static_cast<int>(c) == g) continue;
                const float d = BoundedDistance<D>(points[i], centres[c], best);
                if (d < best) best = d, at = static_cast<int>(c);
            }
            moveTo[m] = at;
            cost += weights[i] * best - pointError[i];
        }

        // g split in two: one half keeps g's codeword, the other takes l's.
        const std::vector<std::uint32_t>& gm = members[g];
        if (gm.size() < 2) continue;
        std::uint32_t far = gm.front();
        for (std::uint32_t i : gm)
            if (pointError[i] > pointError[far]) far = i;
        Vec<D> a = centres[g], b;
        for (int d = 0; d < D; ++d) b[d] = 0.5f * (centres[g][d] + points[far][d]);
        if (constrain) constrain(b.data());
        std::vector<std::uint8_t> side(gm.size());
        double split = 0;
        for (int it = 0; it < 6; ++it) {
            std::array<double, D> sa{}, sb{};
            double ma = 0, mb = 0;
            split = 0;
            for (std::size_t m = 0; m < gm.size(); ++m) {
                const std::uint32_t i = gm[m];
                const float da = SquaredDistance<D>(points[i], a), db = SquaredDistance<D>(points[i], b);
                side[m] = db < da ? 1 : 0;
                split += weights[i] * std::min(da, db);
                std::array<double, D>& s = side[m] ? sb : sa;
                for (int d = 0; d < D; ++d) s[d] += weights[i] * points[i][d];
                (side[m] ? mb : ma) += weights[i];
            }
            if (ma <= 0 || mb <= 0) break;
            for (int d = 0; d < D; ++d) {
                a[d] = static_cast<float>(sa[d] / ma);
                b[d] = static_cast<float>(sb[d] / mb);
            }
            if (constrain) {
                constrain(a.data());
                constrain(b.data());
            }
        }
        double after = 0;
        for (std::size_t m = 0; m < gm.size(); ++m) {
            const std::uint32_t i = gm[m];
            const float da = SquaredDistance<D>(points[i], a), db = SquaredDistance<D>(points[i], b);
            side[m] = db < da ? 1 : 0;
            after += weights[i] * std::min(da, db);
        }
        (void)split;
        const double gain = error[g] - after;
        if (gain <= cost) continue;

        for (std::size_t m = 0; m < members[l].size(); ++m) {
            assign[members[l][m]] = moveTo[m];
            touched[moveTo[m]] = 1;
        }
        centres[g] = a;
        centres[l] = b;
        for (std::size_t m = 0; m < gm.size(); ++m) assign[gm[m]] = side[m] ? l : g;
        touched[l] = touched[g] = 1;
        ++moves;
        ++h;
    }
    return moves;
}

// Total weighted error of the points at their nearest codeword of `codes`.
// `assign` comes in with a guess for each point (or empty) and goes out with its nearest codeword.
template <int D>
double ErrorAgainst(const std::vector<Vec<D>>& points, const std::vector<float>& weights,
                    const std::vector<Vec<D>>& codes, std::vector<int>& assign, unsigned threads) {
    const NearestSearch<D> search(codes);
    std::vector<float> err(points.size());
    assign.resize(points.size(), -1);
    ParallelSlices(points.size(), threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            assign[i] = search.Nearest(points[i], assign[i]);
            err[i] = weights[i] * SquaredDistance<D>(points[i], codes[static_cast<std::size_t>(assign[i])]);
        }
    });
    double total = 0;
    for (float e : err) total += e;
    return total;
}

}  // namespace

template <int D>
void HartiganPasses(const std::vector<Vec<D>>& points, const std::vector<float>& weights, std::vector<Vec<D>>& centres,
                    std::vector<int>& assign, int passes, unsigned threads, const std::function<void(float*)>& constrain) {
    const std::size_t k = centres.size();
    std::vector<double> mass(k, 0.0);
    std::vector<std::array<double, D>> sum(k, std::array<double, D>{});
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::size_t a = static_cast<std::size_t>(assign[i]);
        mass[a] += weights[i];
        for (int d = 0; d < D; ++d) sum[a][d] += static_cast<double>(weights[i]) * points[i][d];
    }
    std::vector<Vec<D>> means = centres;
    auto settle = [&](std::size_t c) {
        if (mass[c] > 0)
            for (int d = 0; d < D; ++d) means[c][d] = static_cast<float>(sum[c][d] / mass[c]);
    };
    for (std::size_t c = 0; c < k; ++c) settle(c);
    // A point's next nearest centre is sought among the centres nearest to its own.
    constexpr std::size_t kNeighbours = 8;
    const std::size_t neighbours = std::min(kNeighbours, k - 1);
    std::vector<int> near(k * neighbours);
    std::vector<int> other(points.size());
    for (int pass = 0; pass < passes && neighbours > 0; ++pass) {
        ParallelSlices(k, threads, [&](std::size_t begin, std::size_t end) {
            std::vector<std::pair<float, int>> byDistance;
            for (std::size_t c = begin; c < end; ++c) {
                byDistance.clear();
                for (std::size_t o = 0; o < k; ++o)
                    if (o != c) byDistance.emplace_back(SquaredDistance<D>(means[c], means[o]), static_cast<int>(o));
                std::partial_sort(byDistance.begin(), byDistance.begin() + static_cast<std::ptrdiff_t>(neighbours), byDistance.end());
                for (std::size_t n = 0; n < neighbours; ++n) near[c * neighbours + n] = byDistance[n].second;
            }
        });
        ParallelSlices(points.size(), threads, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const int* candidates = &near[static_cast<std::size_t>(assign[i]) * neighbours];
                float best = std::numeric_limits<float>::max();
                for (std::size_t n = 0; n < neighbours; ++n) {
                    const float d = BoundedDistance<D>(points[i], means[static_cast<std::size_t>(candidates[n])], best);
                    if (d < best) best = d, other[i] = candidates[n];
                }
            }
        });
        int moves = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const std::size_t a = static_cast<std::size_t>(assign[i]);
            const double w = weights[i];
            if (mass[a] - w < 1e-9) continue;  // (a point alone keeps its centre)
            const std::size_t b = static_cast<std::size_t>(other[i]);
            const double leaves = w * mass[a] / (mass[a] - w) * SquaredDistance<D>(points[i], means[a]);
            const double joins = w * mass[b] / (mass[b] + w) * SquaredDistance<D>(points[i], means[b]);
            if (!(joins < leaves * (1 - 1e-6))) continue;
            mass[a] -= w;
            mass[b] += w;
            for (int d = 0; d < D; ++d) {
                const double x = w * points[i][d];
                sum[a][d] -= x;
                sum[b][d] += x;
            }
            settle(a);
            settle(b);
            assign[i] = static_cast<int>(b);
            ++moves;
        }
        if (moves == 0) break;
    }
    for (std::size_t c = 0; c < k; ++c)
        if (mass[c] > 0) {
            centres[c] = means[c];
            if (constrain) constrain(centres[c].data());
        }
}

template <int D>
void ExchangePoints(const std::vector<Vec<D>>& points, const std::vector<float>& weights, std::vector<Vec<D>>& centres,
                    std::vector<int>& assign, const std::function<Vec<D>(const Vec<D>&)>& stored, int passes) {
    const std::size_t k = centres.size();
    struct Cluster {
        double mass = 0, squares = 0;  // the sum of the weights and of the weighted squared lengths
        std::array<double, D> sum{};   // the weighted sum of the points
        Vec<D> code{};                 // the stored form of the mean
        Vec<D> mean{};
        double error = 0;              // against the stored form
        double storing = 0;            // what storing adds to the error about the mean
    };
    // The error of a cluster's points against the stored form of their mean (0 for no points).
    auto settle = [&](Cluster& c) {
        if (!(c.mass > 0)) {
            c.error = 0;
            return;
        }
        for (int d = 0; d < D; ++d) c.mean[d] = static_cast<float>(c.sum[d] / c.mass);
        c.code = stored(c.mean);
        double dot = 0, length = 0;
        for (int d = 0; d < D; ++d) dot += c.code[d] * c.sum[d], length += static_cast<double>(c.code[d]) * c.code[d];
        c.error = c.squares - 2 * dot + c.mass * length;
        c.storing = c.mass * SquaredDistance<D>(c.mean, c.code);
    };
    auto lengthOf = [](const Vec<D>& v) {
        double t = 0;
        for (int d = 0; d < D; ++d) t += static_cast<double>(v[d]) * v[d];
        return t;
    };
    auto with = [&](const Cluster& c, std::size_t i, double sign) {
        Cluster t = c;
        const double w = sign * weights[i];
        t.mass += w;
        t.squares += w * lengthOf(points[i]);
        for (int d = 0; d < D; ++d) t.sum[d] += w * points[i][d];
        if (t.mass < 1e-9) t.mass = 0;
        settle(t);
        return t;
    };
    std::vector<Cluster> clusters(k);
    for (std::size_t i = 0; i < points.size(); ++i) clusters[static_cast<std::size_t>(assign[i])] = with(clusters[static_cast<std::size_t>(assign[i])], i, 1);
    for (std::size_t c = 0; c < k; ++c) {
        if (!(clusters[c].mass > 0)) clusters[c].code = stored(centres[c]);
        settle(clusters[c]);
    }
    constexpr std::size_t kCandidates = 6;
    std::vector<std::pair<float, int>> near(k);
    for (int pass = 0; pass < passes; ++pass) {
        int moves = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const std::size_t a = static_cast<std::size_t>(assign[i]);
            if (clusters[a].mass - weights[i] < 1e-9) continue;
            for (std::size_t c = 0; c < k; ++c) near[c] = {SquaredDistance<D>(points[i], clusters[c].code), static_cast<int>(c)};
            const std::size_t tried = std::min(kCandidates, k);
            std::partial_sort(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(tried), near.end());
            // About the means, the point's move takes `leaves` from a's error and adds `joins` to b's;
            // storing can at most give back what it costs the two now. Only a move that can gain
            // by that measure is worked out with the stored forms.
            const Cluster& from = clusters[a];
            const double w = weights[i];
            const double leaves = w * from.mass / (from.mass - w) * SquaredDistance<D>(points[i], from.mean);
            double bestGain = 1e-6 * (1 + from.error);  // (a move must gain more than rounding)
            std::optional<Cluster> without;
            double freed = 0;
            std::size_t bestTo = a;
            Cluster bestCluster;
            for (std::size_t t = 0; t < tried; ++t) {
                const std::size_t b = static_cast<std::size_t>(near[t].second);
                if (b == a) continue;
                const Cluster& to = clusters[b];
                const double joins = to.mass > 0 ? w * to.mass / (to.mass + w) * SquaredDistance<D>(points[i], to.mean) : 0;
                if (leaves - joins + from.storing + to.storing <= bestGain) continue;
                if (!without) {
                    without = with(from, i, -1);
                    freed = from.error - without->error;
                }
                Cluster joined = with(clusters[b], i, 1);
                const double gain = freed - (joined.error - clusters[b].error);
                if (gain > bestGain) {
                    bestGain = gain;
                    bestTo = b;
                    bestCluster = joined;
                }
            }
            if (bestTo == a) continue;
            clusters[a] = *without;
            clusters[bestTo] = bestCluster;
            assign[i] = static_cast<int>(bestTo);
            ++moves;
        }
        if (moves == 0) break;
    }
    for (std::size_t c = 0; c < k; ++c)
        if (clusters[c].mass > 0)
            for (int d = 0; d < D; ++d) centres[c][d] = static_cast<float>(clusters[c].sum[d] / clusters[c].mass);
}

WeightedSample SampleByWeight(const std::vector<float>& weights, std::size_t size) {
    // Systematic sampling: a point is drawn once for every share of the total weight it holds, and
    // then weighs that many shares.
    WeightedSample out;
    double total = 0;
    for (float w : weights) total += w;
    const double share = total / static_cast<double>(std::max<std::size_t>(1, size));
    double before = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        const double after = before + weights[i];
        const double drawn = std::floor(after / share + 0.5) - std::floor(before / share + 0.5);
        before = after;
        if (drawn <= 0) continue;
        out.index.push_back(i);
        out.weight.push_back(static_cast<float>(drawn * share));
    }
    return out;
}

template <int D>
std::vector<Vec<D>> TrainCodebook(const std::vector<Vec<D>>& allPoints, const std::vector<float>& allWeights, int k,
                                  const std::function<Vec<D>(const Vec<D>&)>& stored, const TrainSettings& settings,
                                  std::vector<int>* nearest) {
    if (nearest) nearest->clear();
    if (allPoints.size() <= static_cast<std::size_t>(k)) return allPoints;
    std::vector<Vec<D>> subset;
    std::vector<float> subsetWeights;
    const bool sample = allPoints.size() > settings.maxTraining;
    if (sample) {
        const WeightedSample drawn = SampleByWeight(allWeights, settings.maxTraining);
        subset.reserve(drawn.index.size());
        for (std::size_t i : drawn.index) subset.push_back(allPoints[i]);
        subsetWeights = drawn.weight;
    }
    const std::vector<Vec<D>>& points = sample ? subset : allPoints;
    const std::vector<float>& weights = sample ? subsetWeights : allWeights;
    if (points.size() <= static_cast<std::size_t>(k)) return points;
    auto storedAll = [&](const std::vector<Vec<D>>& centres) {
        std::vector<Vec<D>> codes(centres.size());
        for (std::size_t c = 0; c < centres.size(); ++c) codes[c] = stored(centres[c]);
        return codes;
    };

    std::vector<Vec<D>> best;
    std::vector<int> bestAssign;
    double bestError = std::numeric_limits<double>::max();
    for (int r = 0; r < std::max(1, settings.restarts); ++r) {
        std::vector<int> seeded;  // the seeds' own measure of the points they were drawn from
        const unsigned seed = 12345u + static_cast<unsigned>(r) * 7919u;
        const bool inShares = settings.seedShares > 1 && k >= 16 * settings.seedShares;
        std::vector<Vec<D>> centres =
            inShares ? SeedInShares<D>(points, weights, k, seed, settings.maxSeeding, settings.seedShares, settings.threads, seeded)
                     : SeedCentres<D>(points, weights, k, seed, settings.maxSeeding, &seeded);
        Lloyd<D> lloyd(points, weights, settings.threads, settings.constrain);
        lloyd.AssignAll(centres, seeded, !inShares);
        lloyd.Run(centres, settings.firstIterations);
        for (int round = 0; round < settings.improveRounds; ++round) {
            // (Without Lloyd steps after the moves, the bounds are not read again.)
            const bool steps = settings.iterationsAfterMoves > 0;
            const std::vector<int> assignedBefore = steps ? lloyd.Assignment() : std::vector<int>{};
            const std::vector<Vec<D>> centresBefore = steps ? centres : std::vector<Vec<D>>{};
            if (MoveLowUseCodewords<D>(points, weights, centres, lloyd.Assignment(), settings.constrain) == 0) break;
            if (!steps) continue;
            // The moved points and the points of the two changed codewords are measured again; the
            // others keep their bounds (their codewords did not change).
            lloyd.Forget(assignedBefore, centresBefore, centres);
            lloyd.Run(centres, settings.iterationsAfterMoves);
        }
        // The codewords as they will be stored: points follow the stored codewords, and the means of
        // what each serves are stored again while that lowers the error.
        if (settings.restarts <= 1 && settings.storedPasses == 0 && settings.exchangePasses == 0) {  // one codebook and nothing to weigh it against
            if (settings.hartiganPasses > 0)
                HartiganPasses<D>(points, weights, centres, lloyd.Assignment(), settings.hartiganPasses, settings.threads,
                                  settings.constrain);
            if (nearest && !sample) *nearest = std::move(lloyd.Assignment());
            return centres;
        }
        std::vector<int> assign = lloyd.Assignment();
        double error = ErrorAgainst<D>(points, weights, storedAll(centres), assign, settings.threads);
        for (int pass = 0; pass < settings.storedPasses; ++pass) {
            std::vector<Vec<D>> moved = centres;
            std::vector<std::array<double, D>> acc(moved.size(), std::array<double, D>{});
            std::vector<double> mass(moved.size(), 0.0);
            for (std::size_t i = 0; i < points.size(); ++i) {
                const std::size_t c = static_cast<std::size_t>(assign[i]);
                for (int d = 0; d < D; ++d) acc[c][d] += static_cast<double>(weights[i]) * points[i][d];
                mass[c] += weights[i];
            }
            for (std::size_t c = 0; c < moved.size(); ++c)
                if (mass[c] > 0) {
                    for (int d = 0; d < D; ++d) moved[c][d] = static_cast<float>(acc[c][d] / mass[c]);
                    if (settings.constrain) settings.constrain(moved[c].data());
                }
            std::vector<int> next = assign;
            const double e = ErrorAgainst<D>(points, weights, storedAll(moved), next, settings.threads);
            if (e >= error) break;
            error = e;
            centres = std::move(moved);
            assign = std::move(next);
        }
        if (error < bestError) {
            bestError = error;
            best = centres;
            bestAssign = assign;
        }
    }
    if (settings.exchangePasses > 0) ExchangePoints<D>(points, weights, best, bestAssign, stored, settings.exchangePasses);
    if (nearest && !sample) *nearest = std::move(bestAssign);
    return best;
}

template class NearestSearch<4>;
template class NearestSearch<16>;
template std::vector<Vec<4>> TrainCodebook<4>(const std::vector<Vec<4>>&, const std::vector<float>&, int,
                                              const std::function<Vec<4>(const Vec<4>&)>&, const TrainSettings&,
                                              std::vector<int>*);
template std::vector<Vec<16>> TrainCodebook<16>(const std::vector<Vec<16>>&, const std::vector<float>&, int,
                                                const std::function<Vec<16>(const Vec<16>&)>&, const TrainSettings&,
                                                std::vector<int>*);
template void HartiganPasses<16>(const std::vector<Vec<16>>&, const std::vector<float>&, std::vector<Vec<16>>&,
                                 std::vector<int>&, int, unsigned, const std::function<void(float*)>&);
template void ExchangePoints<16>(const std::vector<Vec<16>>&, const std::vector<float>&, std::vector<Vec<16>>&,
                                 std::vector<int>&, const std::function<Vec<16>(const Vec<16>&)>&, int);
template std::vector<Vec<4>> SeedCentres<4>(const std::vector<Vec<4>>&, const std::vector<float>&, int, unsigned,
                                            std::size_t, std::vector<int>*);
template std::vector<Vec<16>> SeedCentres<16>(const std::vector<Vec<16>>&, const std::vector<float>&, int, unsigned,
                                              std::size_t, std::vector<int>*);

}  // namespace veskar::pvr::detail
