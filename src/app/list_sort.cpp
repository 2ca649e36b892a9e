/*
 * Compares the list's offset and size texts, and sorts row indices with a stable bottom-up merge
 * sort. The sort returns only a permutation, so the caller reorders the list once sorting has
 * finished without throwing.
 */
#include "app/list_sort.h"

#include <algorithm>

#include "app/legacy_texts.h"
#include "catalogue/entry.h"
#include "platform/errors.h"

namespace veskar {

int CompareOffsetTexts(const std::string& a, const std::string& b)
{
    const auto first = static_cast<std::uint32_t>(HexOrZero(a));
    const auto second = static_cast<std::uint32_t>(HexOrZero(b));
    // Never returns 0: equal offsets give -1, so the merge keeps them in their order.
    return second < first ? 1 : -1;
}

std::uint32_t SizeTextValue(const std::string& text)
{
    const std::optional<std::int32_t> value = ParseDecimal(text);
    if (!value)
        throw Error(NotAValidIntegerText(text));
    // A negative decimal wraps: "-1" becomes 4294967295 and sorts as the largest size.
    return static_cast<std::uint32_t>(*value);
}

int CompareSizeTexts(const std::string& a, const std::string& b)
{
    const std::uint32_t first = SizeTextValue(a);
    const std::uint32_t second = SizeTextValue(b);
    if (second < first)
        return -1;
    if (second > first)
        return 1;
    return 0;
}

std::vector<int> SortedOrder(int count, const std::function<int(int, int)>& compare)
{
    std::vector<int> order(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i)
        order[static_cast<std::size_t>(i)] = i;
    std::vector<int> merged(order.size());
    const std::size_t n = order.size();
    // Runs of width 1, 2, 4 and so on are merged pairwise into `merged`, then swapped back. For n
    // = 5 the widths are 1, 2 and 4, and the last pass merges [0,4) with [4,5).
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t left = 0; left < n; left += 2 * width) {
            const std::size_t middle = std::min(left + width, n);
            const std::size_t right = std::min(left + 2 * width, n);
            std::size_t i = left;
            std::size_t j = middle;
            std::size_t out = left;
            while (i < middle && j < right) {
                // Taking the left item when compare returns 0 keeps the sort stable.
                if (compare(order[i], order[j]) <= 0)
                    merged[out++] = order[i++];
                else
                    merged[out++] = order[j++];
            }
            while (i < middle)
                merged[out++] = order[i++];
            while (j < right)
                merged[out++] = order[j++];
        }
        order.swap(merged);
    }
    return order;
}

}  // namespace veskar
