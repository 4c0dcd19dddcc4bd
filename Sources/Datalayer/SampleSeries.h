#pragma once

#include <QVector>

#include <algorithm>
#include <functional>
#include <numeric>

// The samples of one chunk: sample numbers in strictly ascending order with
// their values beside them, in two flat arrays. Behaves like an ordered map
// with unique keys (a second value for a number replaces the first), but a
// sample that arrives in order - the usual case - is a plain append, with
// no allocation per sample.
template <typename T>
class SampleSeries
{
public:
    int size() const { return keys.size(); }
    bool isEmpty() const { return keys.isEmpty(); }
    void clear()
    {
        keys.clear();
        values.clear();
    }
    void reserve(int n)
    {
        keys.reserve(n);
        values.reserve(n);
    }
    void swap(SampleSeries& other)
    {
        keys.swap(other.keys);
        values.swap(other.values);
    }

    // Only for a series that is not empty.
    quint32 firstKey() const { return keys.first(); }
    quint32 lastKey() const { return keys.last(); }

    quint32 keyAt(int i) const { return keys.at(i); }
    const T& valueAt(int i) const { return values.at(i); }

    // The position of the first number not below / above the given one
    // (size() when there is none).
    int lowerBound(quint32 key) const
    {
        return int(std::lower_bound(keys.constBegin(), keys.constEnd(), key) - keys.constBegin());
    }
    int upperBound(quint32 key) const
    {
        return int(std::upper_bound(keys.constBegin(), keys.constEnd(), key) - keys.constBegin());
    }
    // The position of the number, or -1.
    int indexOf(quint32 key) const
    {
        const int i = lowerBound(key);
        return i < keys.size() && keys.at(i) == key ? i : -1;
    }

    void insert(quint32 key, const T& value)
    {
        if (keys.isEmpty() || key > keys.last()) {
            keys.append(key);
            values.append(value);
            return;
        }
        const int i = lowerBound(key);
        if (keys.at(i) == key) {
            values[i] = value;
            return;
        }
        keys.insert(i, key);
        values.insert(i, value);
    }

    bool remove(quint32 key)
    {
        const int i = indexOf(key);
        if (i < 0)
            return false;
        keys.remove(i);
        values.remove(i);
        return true;
    }

    // Takes pairs in any order, as a stored record lists them; of equal
    // numbers the one listed last stays, as inserting them one by one would.
    void assign(QVector<quint32>&& newKeys, QVector<T>&& newValues)
    {
        clear();
        const int n = newKeys.size();
        if (std::is_sorted(newKeys.constBegin(), newKeys.constEnd(), std::less_equal<quint32>())) {
            keys.swap(newKeys);
            values.swap(newValues);
            return;
        }
        if (std::is_sorted(newKeys.constBegin(), newKeys.constEnd(), std::greater_equal<quint32>())) {
            std::reverse(newKeys.begin(), newKeys.end());
            std::reverse(newValues.begin(), newValues.end());
            keys.swap(newKeys);
            values.swap(newValues);
            return;
        }
        QVector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&newKeys](int a, int b) { return newKeys.at(a) < newKeys.at(b); });
        keys.reserve(n);
        values.reserve(n);
        for (int j = 0; j < n; ++j) {
            const int i = order.at(j);
            // The last listed of a run of equal numbers wins.
            if (j + 1 < n && newKeys.at(order.at(j + 1)) == newKeys.at(i))
                continue;
            keys.append(newKeys.at(i));
            values.append(newValues.at(i));
        }
    }

private:
    QVector<quint32> keys;
    QVector<T> values;
};
