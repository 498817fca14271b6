#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace vistello {

// A list kept in chunks of at most kChunk items, each chunk shared by every list that holds it and never
// changed while shared. Copying a list copies its chunk pointers only, and edited() copies only the chunks
// its edits fall in, so the versions of a long list that differ in a few places share nearly all of it.
// Reading by position is a binary search over the chunks; iterating walks them in order.
template <class T> class ChunkedList {
    using Chunk = std::vector<T>;

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using const_reference = const T&;
    static constexpr size_type kChunk = 512;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        reference operator*() const { return (*list_->chunks_[chunk_])[offset_]; }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }
        const_iterator& operator++()
        {
            ++index_;
            if (++offset_ == list_->chunks_[chunk_]->size()) {
                ++chunk_;
                offset_ = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            auto before = *this;
            ++*this;
            return before;
        }
        const_iterator& operator--() { return *this = const_iterator(list_, index_ - 1); }
        const_iterator operator--(int)
        {
            auto before = *this;
            --*this;
            return before;
        }
        const_iterator& operator+=(difference_type n)
        {
            return *this = const_iterator(list_, static_cast<size_type>(static_cast<difference_type>(index_) + n));
        }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b)
        {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.index_ <=> b.index_; }

    private:
        friend class ChunkedList;
        const_iterator(const ChunkedList* list, size_type index) : list_(list), index_(index)
        {
            if (index < list->size_) {
                const auto place = list->locate(index);
                chunk_ = place.first;
                offset_ = place.second;
            } else {
                chunk_ = list->chunks_.size();
            }
        }

        const ChunkedList* list_ = nullptr;
        size_type index_ = 0;
        size_type chunk_ = 0;
        size_type offset_ = 0;
    };

    ChunkedList() = default;
    ChunkedList(std::initializer_list<T> items) : ChunkedList(items.begin(), items.end()) {}
    explicit ChunkedList(const std::vector<T>& items) : ChunkedList(items.begin(), items.end()) {}
    explicit ChunkedList(std::vector<T>&& items)
    {
        for (auto& item : items) {
            push_back(std::move(item));
        }
    }
    template <class Iterator> ChunkedList(Iterator first, Iterator last)
    {
        for (; first != last; ++first) {
            push_back(*first);
        }
    }

    size_type size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const T& operator[](size_type index) const
    {
        const auto place = locate(index);
        return (*chunks_[place.first])[place.second];
    }
    const T& front() const { return chunks_.front()->front(); }
    const T& back() const { return chunks_.back()->back(); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }

    void reserve(size_type) {} // chunks grow one at a time: nothing to reserve

    void push_back(T value)
    {
        // The last chunk takes the item only while this list alone holds it.
        if (chunks_.empty() || chunks_.back()->size() >= kChunk || chunks_.back().use_count() != 1) {
            // Grown as it fills (not reserved whole): a short list costs its length, not a chunk's.
            chunks_.push_back(std::make_shared<Chunk>());
            ends_.push_back(size_);
        }
        chunks_.back()->push_back(std::move(value));
        ++size_;
        ++ends_.back();
    }

    // The first position whose item is not less than `key` (`less(item, key)`), in a list sorted by `less`.
    template <class Key, class Less> size_type lowerBound(const Key& key, Less less) const
    {
        const auto chunk =
            std::partition_point(chunks_.begin(), chunks_.end(), [&](const auto& c) { return less(c->back(), key); });
        if (chunk == chunks_.end()) {
            return size_;
        }
        const auto c = static_cast<size_type>(chunk - chunks_.begin());
        const auto inside = std::lower_bound((*chunk)->begin(), (*chunk)->end(), key, less);
        return (c == 0 ? 0 : ends_[c - 1]) + static_cast<size_type>(inside - (*chunk)->begin());
    }

    // This list without the items at `removed` (ascending positions) and with each item of `inserted` put
    // before the item at its position (size() for the end); positions are this list's, ascending, and items
    // at one position keep their order. The chunks no edit falls in are shared with this list.
    ChunkedList edited(const std::vector<size_type>& removed, std::vector<std::pair<size_type, T>> inserted) const
    {
        if (removed.empty() && inserted.empty()) {
            return *this;
        }
        ChunkedList out;
        auto r = removed.begin();
        auto i = inserted.begin();
        size_type start = 0;
        for (size_type c = 0; c < chunks_.size(); ++c) {
            const size_type end = ends_[c];
            const bool last = c + 1 == chunks_.size();
            const bool touched = (r != removed.end() && *r < end) ||
                                 (i != inserted.end() && (i->first < end || (last && i->first <= end)));
            if (!touched) {
                out.appendShared(chunks_[c]);
                start = end;
                continue;
            }
            Chunk items;
            items.reserve(end - start + 1);
            for (size_type k = start; k < end; ++k) {
                for (; i != inserted.end() && i->first <= k; ++i) {
                    items.push_back(std::move(i->second));
                }
                if (r != removed.end() && *r == k) {
                    ++r;
                } else {
                    items.push_back((*chunks_[c])[k - start]);
                }
            }
            if (last) {
                for (; i != inserted.end(); ++i) {
                    items.push_back(std::move(i->second));
                }
            }
            out.appendBuilt(std::move(items));
            start = end;
        }
        if (chunks_.empty()) {
            Chunk items;
            for (; i != inserted.end(); ++i) {
                items.push_back(std::move(i->second));
            }
            out.appendBuilt(std::move(items));
        }
        return out;
    }

    // How many items from the front this list and `other` have equal. Chunks the two share at the same places
    // are passed over whole, so two versions of a long list that differ in a few places compare in the time
    // their chunk lists take.
    size_type commonPrefix(const ChunkedList& other) const
    {
        const size_type most = std::min(size_, other.size_);
        size_type n = 0;
        for (size_type c = 0; c < chunks_.size() && c < other.chunks_.size() && chunks_[c] == other.chunks_[c]; ++c) {
            n += chunks_[c]->size();
        }
        while (n < most && (*this)[n] == other[n]) {
            ++n;
        }
        return n;
    }
    // As commonPrefix, from the back, counting at most `limit` items.
    size_type commonSuffix(const ChunkedList& other, size_type limit) const
    {
        limit = std::min({limit, size_, other.size_});
        size_type n = 0;
        for (size_type a = chunks_.size(), b = other.chunks_.size();
             a > 0 && b > 0 && chunks_[a - 1] == other.chunks_[b - 1] && n + chunks_[a - 1]->size() <= limit;
             --a, --b) {
            n += chunks_[a - 1]->size();
        }
        while (n < limit && (*this)[size_ - 1 - n] == other[other.size_ - 1 - n]) {
            ++n;
        }
        return n;
    }

    friend bool operator==(const ChunkedList& a, const ChunkedList& b)
    {
        if (a.size_ != b.size_) {
            return false;
        }
        if (a.chunks_ == b.chunks_) {
            return true;
        }
        return std::equal(a.begin(), a.end(), b.begin());
    }

private:
    // Chunk and offset of a position below size().
    std::pair<size_type, size_type> locate(size_type index) const
    {
        const auto c = static_cast<size_type>(std::upper_bound(ends_.begin(), ends_.end(), index) - ends_.begin());
        return {c, index - (c == 0 ? 0 : ends_[c - 1])};
    }
    void appendShared(const std::shared_ptr<Chunk>& chunk)
    {
        chunks_.push_back(chunk);
        size_ += chunk->size();
        ends_.push_back(size_);
    }
    // Items made by an edit: joined to the previous chunk when that one was made by this edit too and both
    // fit in one (so deletions do not leave ever smaller chunks), split when they outgrow one.
    void appendBuilt(Chunk items)
    {
        if (items.empty()) {
            return;
        }
        if (!chunks_.empty() && chunks_.back().use_count() == 1 && chunks_.back()->size() + items.size() <= kChunk) {
            auto& previous = *chunks_.back();
            previous.insert(previous.end(), std::make_move_iterator(items.begin()),
                            std::make_move_iterator(items.end()));
            size_ += items.size();
            ends_.back() = size_;
            return;
        }
        if (items.size() <= kChunk) {
            appendShared(std::make_shared<Chunk>(std::move(items)));
            return;
        }
        for (size_type from = 0; from < items.size(); from += kChunk) {
            const size_type to = std::min(items.size(), from + kChunk);
            appendShared(
                std::make_shared<Chunk>(std::make_move_iterator(items.begin() + static_cast<difference_type>(from)),
                                        std::make_move_iterator(items.begin() + static_cast<difference_type>(to))));
        }
    }

    std::vector<std::shared_ptr<Chunk>> chunks_;
    std::vector<size_type> ends_; // ends_[c]: the number of items in chunks 0..c
    size_type size_ = 0;
};

} // namespace vistello
