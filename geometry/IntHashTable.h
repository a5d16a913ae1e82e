// One flat hash table for 64-bit integer keys (edge keys, cell keys): open addressing with
// linear probing in a power-of-two array of slots, each slot holding the key next to its
// value, so a probe never leaves the slot array. Fibonacci hashing spreads the structured keys
// of grid-like meshes over the whole table. Key 0 marks an empty slot; the key 0 itself, when
// used, lives in a slot of its own beside the array.
#pragma once

#include "geometry/MemoryAdvice.h"

#include <QtGlobal>

#include <cstring>
#include <memory>
#include <type_traits>

namespace kr {

// The value type of an IntHashTable used as a set: slots then hold the key only.
struct NoValue {
};

template <typename Value = NoValue>
class IntHashTable
{
    static_assert(std::is_trivially_copyable_v<Value>, "slots are moved with memcpy");

public:
    // Room for `expected` keys before the first growth.
    explicit IntHashTable(qsizetype expected = 0) { reset(expected); }

    // Forgets every key and sizes the table for `expected` keys. The slot array is kept when
    // it is large enough and either small (64 KiB at most) or at most four times the size
    // needed, so clearing it stays cheap and a table reset for small inputs allocates nothing.
    void reset(qsizetype expected)
    {
        const size_t capacity = capacityFor(expected);
        const size_t current = m_slots ? m_mask + 1 : 0;
        const bool keep = current >= capacity
            && (current <= capacity * 4 || current * sizeof(Slot) <= (size_t(64) << 10));
        if (!keep)
            allocate(capacity);
        else
            std::memset(static_cast<void *>(m_slots.get()), 0, current * sizeof(Slot));
        m_count = 0;
        m_hasZero = false;
    }

    qsizetype size() const { return qsizetype(m_count + (m_hasZero ? 1 : 0)); }
    // Slots in the array (a power of two).
    size_t capacity() const { return m_mask + 1; }
    // Memory held by the slot array.
    size_t bytes() const { return capacity() * sizeof(Slot); }

    // The hash of a key; its top bits pick the home slot. Companion filters may use it.
    static quint64 mix(quint64 key) { return key * 0x9E3779B97F4A7C15ull; }

    // Starts loading the home slot of `key` into the cache.
    void prefetch(quint64 key) const { __builtin_prefetch(m_slots.get() + home(key)); }

    // The value stored under `key`, or null.
    Value *find(quint64 key)
    {
        if (key == 0)
            return m_hasZero ? &m_zero.value : nullptr;
        for (size_t i = home(key);; i = (i + 1) & m_mask) {
            Slot &slot = m_slots[i];
            if (slot.key == key)
                return &slot.value;
            if (slot.key == 0)
                return nullptr;
        }
    }
    const Value *find(quint64 key) const { return const_cast<IntHashTable *>(this)->find(key); }

    // The value under `key`; when the key is new it is stored with `initial` first and
    // *inserted (if given) is set to true, else to false. The reference stays valid until
    // the next insertion.
    Value &findOrInsert(quint64 key, const Value &initial = Value(), bool *inserted = nullptr)
    {
        if (key == 0) {
            if (inserted)
                *inserted = !m_hasZero;
            if (!m_hasZero) {
                m_hasZero = true;
                m_zero.value = initial;
            }
            return m_zero.value;
        }
        if (m_count >= m_limit)
            grow();
        for (size_t i = home(key);; i = (i + 1) & m_mask) {
            Slot &slot = m_slots[i];
            if (slot.key == key) {
                if (inserted)
                    *inserted = false;
                return slot.value;
            }
            if (slot.key == 0) {
                slot.key = key;
                slot.value = initial;
                ++m_count;
                if (inserted)
                    *inserted = true;
                return slot.value;
            }
        }
    }

    // Adds `key` (a set's insertion); true when it was new.
    bool insert(quint64 key)
    {
        bool inserted = false;
        findOrInsert(key, Value(), &inserted);
        return inserted;
    }

    // Calls visit(key, value) for every stored key, in slot order.
    template <typename Visit>
    void forEach(const Visit &visit) const
    {
        if (m_hasZero)
            visit(quint64(0), m_zero.value);
        for (size_t i = 0; i <= m_mask; ++i)
            if (m_slots[i].key != 0)
                visit(m_slots[i].key, m_slots[i].value);
    }

private:
    struct KeyValueSlot {
        quint64 key;
        Value value;
    };
    // A set's slot: the key alone (the value is one shared empty object).
    struct KeySlot {
        quint64 key;
        static inline Value value{};
    };
    using Slot = std::conditional_t<std::is_same_v<Value, NoValue>, KeySlot, KeyValueSlot>;

    // At most three quarters full: twice the expected keys, rounded up to a power of two.
    static size_t capacityFor(qsizetype expected)
    {
        size_t capacity = 16;
        while (capacity < size_t(expected > 0 ? expected : 0) * 2)
            capacity <<= 1;
        return capacity;
    }

    size_t home(quint64 key) const { return size_t(mix(key) >> m_shift); }

    void allocate(size_t capacity)
    {
        m_slots.reset(new Slot[capacity]);
        adviseHugePages(m_slots.get(), capacity * sizeof(Slot));
        std::memset(static_cast<void *>(m_slots.get()), 0, capacity * sizeof(Slot));
        m_mask = capacity - 1;
        m_limit = capacity / 4 * 3;
        int bits = 0;
        while ((size_t(1) << bits) < capacity)
            ++bits;
        m_shift = 64 - bits;
    }

    void grow()
    {
        std::unique_ptr<Slot[]> old = std::move(m_slots);
        const size_t oldCapacity = m_mask + 1;
        allocate(oldCapacity * 2);
        for (size_t s = 0; s < oldCapacity; ++s) {
            if (old[s].key == 0)
                continue;
            size_t i = home(old[s].key);
            while (m_slots[i].key != 0)
                i = (i + 1) & m_mask;
            m_slots[i] = old[s];
        }
    }

    std::unique_ptr<Slot[]> m_slots;
    size_t m_mask = 0;
    int m_shift = 64;
    size_t m_count = 0;   // keys in the array (the zero key not counted)
    size_t m_limit = 0;
    KeyValueSlot m_zero{0, Value()};
    bool m_hasZero = false;
};

} // namespace kr
