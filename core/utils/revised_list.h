// A list whose every element carries a revision: a number that no other write
// in the program has taken. Adding an element or writing one gives it a new
// revision, and the list offers no other way to write an element (no
// reference to one that could be changed later), so two equal revisions are
// always the same value. A reader that keeps the revisions it last saw looks
// again only at the elements whose revision it does not know.
//
// Thread: as a QList (the revision counter itself may be used from any thread).
#pragma once

#include <QList>
#include <atomic>

namespace qiwu {

// A revision never handed out before; never 0, which readers may keep for
// "unknown".
inline quint64 nextRevision() {
    static std::atomic<quint64> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

template <class T>
class RevisedList {
public:
    RevisedList() = default;
    RevisedList(QList<T> values) { assign(std::move(values)); }  // NOLINT: a list is a revised list
    RevisedList& operator=(QList<T> values) {
        assign(std::move(values));
        return *this;
    }

    // The elements, and their revisions index for index.
    const QList<T>& values() const { return m_values; }
    const QList<quint64>& revisions() const { return m_revisions; }
    operator const QList<T>&() const { return m_values; }  // NOLINT: read as a list

    qsizetype size() const { return m_values.size(); }
    bool isEmpty() const { return m_values.isEmpty(); }
    const T& at(qsizetype i) const { return m_values.at(i); }
    const T& operator[](qsizetype i) const { return m_values.at(i); }
    const T& first() const { return m_values.first(); }
    const T& last() const { return m_values.last(); }
    auto begin() const { return m_values.cbegin(); }
    auto end() const { return m_values.cend(); }
    auto crbegin() const { return m_values.crbegin(); }
    auto crend() const { return m_values.crend(); }

    void set(qsizetype i, T value) {
        m_values[i] = std::move(value);
        m_revisions[i] = nextRevision();
    }
    void setLast(T value) { set(size() - 1, std::move(value)); }
    void append(T value) {
        m_values.append(std::move(value));
        m_revisions.append(nextRevision());
    }
    T takeLast() {
        m_revisions.removeLast();
        return m_values.takeLast();
    }
    void removeLast() {
        m_revisions.removeLast();
        m_values.removeLast();
    }
    // Keeps the first `n` elements (no more than there are).
    void truncate(qsizetype n) {
        m_values.resize(std::min(n, m_values.size()));
        m_revisions.resize(m_values.size());
    }
    void clear() {
        m_values.clear();
        m_revisions.clear();
    }

private:
    void assign(QList<T> values) {
        m_values = std::move(values);
        m_revisions.resize(m_values.size());
        for (quint64& r : m_revisions) r = nextRevision();
    }

    QList<T> m_values;
    QList<quint64> m_revisions;
};

}  // namespace qiwu
