#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <utility>

// A map that keeps the most recently used entries within a total cost: each entry carries its cost
// (bytes, say), and inserting past the limit drops the least recently used ones. A lookup by key counts
// as a use; scanning does not. Not thread-safe: the owner locks.
template <class Key, class Value, class Compare = std::less<Key>> class CostLimitedLru {
public:
    explicit CostLimitedLru(std::size_t costLimit) : costLimit_(costLimit) {}

    std::size_t costLimit() const { return costLimit_; }
    // Drops least recently used entries until the rest fit.
    void setCostLimit(std::size_t costLimit)
    {
        costLimit_ = costLimit;
        trim();
    }
    std::size_t cost() const { return cost_; }
    std::size_t size() const { return entries_.size(); }

    // The value under `key`, now the most recently used; null when absent.
    const Value* find(const Key& key)
    {
        auto found = index_.find(key);
        if (found == index_.end()) {
            return nullptr;
        }
        entries_.splice(entries_.begin(), entries_, found->second);
        return &found->second->value;
    }

    // The most recently used value whose key and value satisfy `pred`, without counting it as a use.
    template <class Pred> const Value* findIf(Pred&& pred) const
    {
        for (const auto& entry : entries_) {
            if (pred(entry.key, entry.value)) {
                return &entry.value;
            }
        }
        return nullptr;
    }

    // Stores `value` under `key` as the most recently used, replacing what the key held, then drops least
    // recently used entries until the total fits. An entry costing more than the whole limit is refused
    // (false) and changes nothing: keeping it would mean dropping everything, itself included.
    bool insert(const Key& key, Value value, std::size_t cost)
    {
        if (cost > costLimit_) {
            return false;
        }
        erase(key);
        entries_.push_front(Entry{key, std::move(value), cost});
        index_.emplace(key, entries_.begin());
        cost_ += cost;
        trim();
        return true;
    }

    bool erase(const Key& key)
    {
        auto found = index_.find(key);
        if (found == index_.end()) {
            return false;
        }
        cost_ -= found->second->cost;
        entries_.erase(found->second);
        index_.erase(found);
        return true;
    }

    void clear()
    {
        entries_.clear();
        index_.clear();
        cost_ = 0;
    }

private:
    struct Entry {
        Key key;
        Value value;
        std::size_t cost;
    };

    void trim()
    {
        while (cost_ > costLimit_ && !entries_.empty()) {
            const Entry& last = entries_.back();
            cost_ -= last.cost;
            index_.erase(last.key);
            entries_.pop_back();
        }
    }

    std::list<Entry> entries_; // most recently used first
    std::map<Key, typename std::list<Entry>::iterator, Compare> index_;
    std::size_t cost_ = 0;
    std::size_t costLimit_;
};
