#pragma once

#include <QList>

#include <initializer_list>

namespace platform {

// A set of indexes into a list, kept sorted and unique: the indexes of an indexed change notice.
class IndexSet
{
public:
    IndexSet() = default;
    explicit IndexSet(int index);
    IndexSet(std::initializer_list<int> indexes);

    // The indexes first, first + 1, ..., first + count - 1.
    static IndexSet fromRange(int first, int count);

    void add(int index);
    bool contains(int index) const;

    int count() const { return m_indexes.size(); }
    bool isEmpty() const { return m_indexes.isEmpty(); }
    int first() const { return m_indexes.first(); }
    int last() const { return m_indexes.last(); }

    const QList<int> &toList() const { return m_indexes; }
    QList<int>::const_iterator begin() const { return m_indexes.begin(); }
    QList<int>::const_iterator end() const { return m_indexes.end(); }

    bool operator==(const IndexSet &other) const { return m_indexes == other.m_indexes; }
    bool operator!=(const IndexSet &other) const { return !(*this == other); }

private:
    QList<int> m_indexes;
};

} // namespace platform
