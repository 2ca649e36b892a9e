#pragma once
// An 8-bit RGBA picture, rows top to bottom.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "platform/pages.h"

namespace veskar::pvr {

static_assert(std::endian::native == std::endian::little, "pixels are packed for little-endian hosts");

// One pixel packed so that its bytes in memory are R, G, B, A.
using Rgba = std::uint32_t;

constexpr Rgba PackRgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    return r | (g << 8) | (b << 16) | (a << 24);
}
constexpr std::uint8_t Red(Rgba p) { return static_cast<std::uint8_t>(p); }
constexpr std::uint8_t Green(Rgba p) { return static_cast<std::uint8_t>(p >> 8); }
constexpr std::uint8_t Blue(Rgba p) { return static_cast<std::uint8_t>(p >> 16); }
constexpr std::uint8_t Alpha(Rgba p) { return static_cast<std::uint8_t>(p >> 24); }

// Allocates large pixel buffers from the platform's pages (MapPages: on 2 MiB boundaries, with huge
// pages asked for): a megatexel picture then costs a couple of page faults instead of a thousand,
// which is most of a converter run. Smaller ones come from the heap.
template <typename T> struct PixelAllocator {
    using value_type = T;
    static constexpr std::size_t kHuge = kHugePageBytes;
    PixelAllocator() = default;
    template <typename U> PixelAllocator(const PixelAllocator<U>&) {}
    T* allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= kHuge)
            return static_cast<T*>(MapPages(bytes, false));
        if (void* p = std::malloc(bytes ? bytes : 1))
            return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, std::size_t n)
    {
        if (n * sizeof(T) >= kHuge)
            UnmapPages(p, n * sizeof(T));
        else
            std::free(p);
    }
    // A pixel made without a value is left unset (no pass over the memory that the decoder is about
    // to write anyway); Image(w, h, fill) and PixelBuffer(n, fill) set every pixel.
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U> bool operator==(const PixelAllocator<U>&) const { return true; }
};

using PixelBuffer = std::vector<Rgba, PixelAllocator<Rgba>>;

struct Image {
    int width = 0;
    int height = 0;
    PixelBuffer pixels;  // width * height, row-major

    Image() = default;
    Image(int w, int h, Rgba fill = 0)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill)
    {
    }
    // Pixels left unset, for a writer that sets every one of them.
    struct Unset {};
    Image(int w, int h, Unset) : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
    {
    }
    Rgba& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x]; }
    Rgba at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x]; }
};

}  // namespace veskar::pvr
