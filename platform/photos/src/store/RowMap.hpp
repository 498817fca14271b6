#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <ranges>
#include <utility>
#include <vector>

// Pointers by store row. Rows are 64-bit numbers, in practice dense from 1; they are kept in pages of
// kPage rows, each page shared by every version of the map that holds it and never changed while shared,
// so a version that changes a few rows copies only their pages and the list of pages. Looking a row up
// reads the list of pages (directly when the pages are dense, else by a binary search) and then the page.
template <class T> class RowMap {
public:
    static constexpr int kPageBits = 10;
    static constexpr std::size_t kPage = std::size_t{1} << kPageBits;

    // Maps each row of `entries` (pairs of row and pointer, rows distinct, in any order; any sized range,
    // a view that makes the pairs included) to its pointer.
    template <class Entries> static RowMap build(const Entries& entries)
    {
        if (std::ranges::empty(entries)) {
            return RowMap();
        }
        std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
        std::int64_t highest = std::numeric_limits<std::int64_t>::min();
        for (const auto& [row, value] : entries) {
            lowest = std::min(lowest, row);
            highest = std::max(highest, row);
        }
        const std::int64_t first = pageOf(lowest);
        const std::uint64_t span = static_cast<std::uint64_t>(pageOf(highest)) - static_cast<std::uint64_t>(first);
        if (span >= std::ranges::size(entries)) {
            // Rows far apart: the general edit, which sorts them.
            std::vector<std::pair<std::int64_t, T*>> all;
            all.reserve(std::ranges::size(entries));
            for (const auto& [row, value] : entries) {
                all.emplace_back(row, value);
            }
            return RowMap().edited(std::move(all));
        }
        // Dense rows: one pass into a page for every number in the range, then the empty ones dropped.
        std::vector<std::shared_ptr<Page>> pages(static_cast<std::size_t>(span) + 1);
        for (const auto& [row, value] : entries) {
            auto& page = pages[static_cast<std::size_t>(static_cast<std::uint64_t>(pageOf(row)) -
                                                        static_cast<std::uint64_t>(first))];
            if (!page) {
                page = std::make_shared<Page>();
                page->fill(nullptr);
            }
            (*page)[slotOf(row)] = value;
        }
        RowMap out;
        out.pages_.reserve(pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (pages[i]) {
                out.pages_.push_back(
                    {static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + i), std::move(pages[i])});
            }
        }
        return out;
    }

    // The pointer at `row`, or null.
    T* at(std::int64_t row) const
    {
        const Page* page = find(pageOf(row));
        return page ? (*page)[slotOf(row)] : nullptr;
    }

    // This map with each row of `changes` (distinct, in any order) set to its pointer; a null pointer
    // removes the row. The pages no change falls in are shared with this map.
    RowMap edited(std::vector<std::pair<std::int64_t, T*>> changes) const
    {
        std::sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        RowMap out;
        out.pages_.reserve(pages_.size() + std::min(changes.size(), pages_.size() + 1));
        std::size_t p = 0;
        for (std::size_t c = 0; c < changes.size();) {
            const std::int64_t number = pageOf(changes[c].first);
            for (; p < pages_.size() && pages_[p].number < number; ++p) {
                out.pages_.push_back(pages_[p]);
            }
            auto page = std::make_shared<Page>();
            if (p < pages_.size() && pages_[p].number == number) {
                *page = *pages_[p++].page;
            } else {
                page->fill(nullptr);
            }
            for (; c < changes.size() && pageOf(changes[c].first) == number; ++c) {
                (*page)[slotOf(changes[c].first)] = changes[c].second;
            }
            if (std::any_of(page->begin(), page->end(), [](const T* value) { return value != nullptr; })) {
                out.pages_.push_back({number, std::move(page)});
            }
        }
        out.pages_.insert(out.pages_.end(), pages_.begin() + static_cast<std::ptrdiff_t>(p), pages_.end());
        return out;
    }

private:
    using Page = std::array<T*, kPage>;
    struct Entry {
        std::int64_t number;
        std::shared_ptr<const Page> page;
    };

    // Arithmetic shift and mask: negative rows have pages of their own too.
    static std::int64_t pageOf(std::int64_t row) { return row >> kPageBits; }
    static std::size_t slotOf(std::int64_t row)
    {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(row) & (kPage - 1));
    }

    const Page* find(std::int64_t number) const
    {
        if (pages_.empty()) {
            return nullptr;
        }
        const std::uint64_t guess =
            static_cast<std::uint64_t>(number) - static_cast<std::uint64_t>(pages_.front().number);
        if (guess < pages_.size() && pages_[static_cast<std::size_t>(guess)].number == number) {
            return pages_[static_cast<std::size_t>(guess)].page.get();
        }
        const auto it = std::lower_bound(pages_.begin(), pages_.end(), number,
                                         [](const Entry& e, std::int64_t n) { return e.number < n; });
        return it != pages_.end() && it->number == number ? it->page.get() : nullptr;
    }

    std::vector<Entry> pages_; // ascending page numbers, none empty
};
