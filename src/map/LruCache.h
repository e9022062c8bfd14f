#pragma once

#include <QByteArray>
#include <QHash>

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

// Values by key, the least recently used let go once their bytes pass a bound. Any
// thread may use it: a lookup or an insertion holds the lock only for the bookkeeping,
// never while a value is made, so threads that share it do not wait on each other's
// drawing. Values are copied out, so they should be cheap to copy (implicitly shared).
template <class Value>
class TLruCache {
public:
    explicit TLruCache(size_t maxBytes) : MaxBytes(maxBytes) {}

    std::optional<Value> Find(const QByteArray& key) {
        const std::lock_guard guard(Lock);
        const auto found = Index.constFind(key);
        if (found == Index.constEnd()) {
            return std::nullopt;
        }
        Entries.splice(Entries.begin(), Entries, found.value());
        return found.value()->Kept;
    }

    // Keeps `value` of `bytes` bytes under `key` (a value already there stays), then
    // lets the least recently used go until the bound holds again.
    void Insert(const QByteArray& key, Value value, size_t bytes) {
        const std::lock_guard guard(Lock);
        if (Index.contains(key) || bytes > MaxBytes) {
            return;
        }
        Entries.push_front({key, std::move(value), bytes});
        Index.insert(key, Entries.begin());
        Bytes += bytes;
        Trim();
    }

    // A new bound; the least recently used go until it holds.
    void SetMaxBytes(size_t maxBytes) {
        const std::lock_guard guard(Lock);
        MaxBytes = maxBytes;
        Trim();
    }

    size_t KeptBytes() const {
        const std::lock_guard guard(Lock);
        return Bytes;
    }
    size_t Count() const {
        const std::lock_guard guard(Lock);
        return Entries.size();
    }

private:
    void Trim() {
        while (Bytes > MaxBytes) {
            Bytes -= Entries.back().Bytes;
            Index.remove(Entries.back().Key);
            Entries.pop_back();
        }
    }

    struct Entry {
        QByteArray Key;
        Value Kept;
        size_t Bytes;
    };
    size_t MaxBytes;
    mutable std::mutex Lock;
    std::list<Entry> Entries;  // the most recently used first
    QHash<QByteArray, typename std::list<Entry>::iterator> Index;
    size_t Bytes = 0;
};
