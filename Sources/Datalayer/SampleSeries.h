#pragma once

#include <QList>
#include <QVector>

#include <algorithm>
#include <functional>
#include <numeric>

// Appends a run of plain values to a reader's list: the list grows by whole
// blocks copied from a list of default values (one call and one copy per
// block instead of one call per value) and the values are written in place.
template <typename T>
void appendRun(QList<T>& list, const T* values, int n)
{
    constexpr int kBlock = 2048;
    static const QList<T> block = [] {
        QList<T> made;
        made.reserve(kBlock);
        for (int i = 0; i < kBlock; ++i)
            made.append(T());
        return made;
    }();
    if (n <= 0)
        return;
    // An empty list would share the block instead of growing into its reserve.
    int i = 0;
    if (list.isEmpty())
        list.append(values[i++]);
    const int at = list.size();
    list.reserve(at + (n - i));
    int blocks = 0;
    for (; n - i - blocks * kBlock >= kBlock; ++blocks)
        list.append(block);
    auto it = list.begin() + at;
    for (const int end = i + blocks * kBlock; i < end; ++i, ++it)
        *it = values[i];
    for (; i < n; ++i)
        list.append(values[i]);
}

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

    // The samples from..to-1 appended to a reader's lists.
    void appendTo(int from, int to, QList<quint32>& outKeys, QList<T>& outValues) const
    {
        appendRun(outKeys, keys.constData() + from, to - from);
        appendRun(outValues, values.constData() + from, to - from);
    }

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

// The vector samples of one chunk, flat: sample numbers in strictly
// ascending order, the components of every sample one after the other in a
// single array, and where each sample's components begin. Ordered-map
// semantics as SampleSeries (a second value for a number replaces the
// first); a sample in order is three appends and no allocation of its own.
// A list per sample is made only where one is handed out.
class VectorSampleSeries
{
public:
    VectorSampleSeries() { begins.append(0); }

    int size() const { return keys.size(); }
    bool isEmpty() const { return keys.isEmpty(); }
    void clear()
    {
        keys.clear();
        components.clear();
        begins.resize(1);
    }
    void reserve(int samples, int componentsPerSample)
    {
        keys.reserve(samples);
        begins.reserve(samples + 1);
        components.reserve(samples * componentsPerSample);
    }
    void swap(VectorSampleSeries& other)
    {
        keys.swap(other.keys);
        begins.swap(other.begins);
        components.swap(other.components);
    }

    // Only for a series that is not empty.
    quint32 firstKey() const { return keys.first(); }
    quint32 lastKey() const { return keys.last(); }

    quint32 keyAt(int i) const { return keys.at(i); }
    int componentCount(int i) const { return begins.at(i + 1) - begins.at(i); }
    const double* componentsAt(int i) const { return components.constData() + begins.at(i); }
    QList<double> valueAt(int i) const
    {
        QList<double> value;
        const int n = componentCount(i);
        value.reserve(n);
        const double* v = componentsAt(i);
        for (int c = 0; c < n; ++c)
            value.append(v[c]);
        return value;
    }

    int lowerBound(quint32 key) const
    {
        return int(std::lower_bound(keys.constBegin(), keys.constEnd(), key) - keys.constBegin());
    }
    int upperBound(quint32 key) const
    {
        return int(std::upper_bound(keys.constBegin(), keys.constEnd(), key) - keys.constBegin());
    }
    int indexOf(quint32 key) const
    {
        const int i = lowerBound(key);
        return i < keys.size() && keys.at(i) == key ? i : -1;
    }

    void insert(quint32 key, const double* value, int count)
    {
        if (keys.isEmpty() || key > keys.last()) {
            keys.append(key);
            appendComponents(value, count);
            begins.append(components.size());
            return;
        }
        const int i = lowerBound(key);
        if (keys.at(i) == key) {
            replaceComponents(i, value, count);
            return;
        }
        keys.insert(i, key);
        begins.insert(i + 1, begins.at(i));
        replaceComponents(i, value, count);
    }

    bool remove(quint32 key)
    {
        const int i = indexOf(key);
        if (i < 0)
            return false;
        replaceComponents(i, nullptr, 0);
        keys.remove(i);
        begins.remove(i + 1);
        return true;
    }

    // The samples from..to-1 appended to a reader's lists, each run's
    // storage reserved once.
    void appendTo(int from, int to, QList<quint32>& outKeys, QList<QList<double>>& outValues) const
    {
        appendRun(outKeys, keys.constData() + from, to - from);
        outValues.reserve(outValues.size() + (to - from));
        for (int i = from; i < to; ++i)
            outValues.append(valueAt(i));
    }

    // Takes samples in the order a stored record lists them, each with its
    // components one after the other in `newComponents`; any order of the
    // numbers, and of equal numbers the one listed last stays, as inserting
    // them one by one would.
    void assign(QVector<quint32>&& newKeys, QVector<int>&& newBegins, QVector<double>&& newComponents)
    {
        const int n = newKeys.size();
        if (std::is_sorted(newKeys.constBegin(), newKeys.constEnd(), std::less_equal<quint32>())) {
            keys.swap(newKeys);
            begins.swap(newBegins);
            components.swap(newComponents);
            return;
        }
        QVector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        if (std::is_sorted(newKeys.constBegin(), newKeys.constEnd(), std::greater_equal<quint32>()))
            std::reverse(order.begin(), order.end());
        else
            std::stable_sort(order.begin(), order.end(),
                             [&newKeys](int a, int b) { return newKeys.at(a) < newKeys.at(b); });
        clear();
        keys.reserve(n);
        begins.reserve(n + 1);
        components.reserve(newComponents.size());
        for (int j = 0; j < n; ++j) {
            const int i = order.at(j);
            // The last listed of a run of equal numbers wins.
            if (j + 1 < n && newKeys.at(order.at(j + 1)) == newKeys.at(i))
                continue;
            keys.append(newKeys.at(i));
            appendComponents(newComponents.constData() + newBegins.at(i), newBegins.at(i + 1) - newBegins.at(i));
            begins.append(components.size());
        }
    }

private:
    void appendComponents(const double* value, int count)
    {
        for (int c = 0; c < count; ++c)
            components.append(value[c]);
    }

    // Gives sample i new components and moves the begins behind it.
    void replaceComponents(int i, const double* value, int count)
    {
        const int at = begins.at(i);
        const int old = begins.at(i + 1) - at;
        if (count > old)
            components.insert(at + old, count - old, 0.0);
        else if (count < old)
            components.remove(at + count, old - count);
        if (count > 0)
            std::copy(value, value + count, components.begin() + at);
        const int delta = count - old;
        if (delta != 0) {
            for (int k = i + 1; k < begins.size(); ++k)
                begins[k] += delta;
        }
    }

    QVector<quint32> keys;
    QVector<int> begins; // size() + 1 entries; sample i is [begins[i], begins[i + 1])
    QVector<double> components;
};
