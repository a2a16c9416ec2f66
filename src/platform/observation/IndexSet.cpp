/*
 * Keeps integers sorted and unique in a list, so that lookups can use binary search.
 */
#include "platform/observation/IndexSet.h"

#include <algorithm>

namespace platform {

IndexSet::IndexSet(int index)
{
    add(index);
}

IndexSet::IndexSet(std::initializer_list<int> indexes)
{
    for (int index : indexes)
        add(index);
}

// Ascending values are appended without a search; a count of zero or less gives an empty set.
IndexSet IndexSet::fromRange(int first, int count)
{
    IndexSet set;
    set.m_indexes.reserve(std::max(count, 0));
    for (int i = 0; i < count; ++i)
        set.m_indexes.append(first + i);
    return set;
}

void IndexSet::add(int index)
{
    // Adding 4 to {2, 5} inserts before 5; adding 5 changes nothing.
    const auto at = std::lower_bound(m_indexes.begin(), m_indexes.end(), index);
    if (at == m_indexes.end() || *at != index)
        m_indexes.insert(at, index);
}

bool IndexSet::contains(int index) const
{
    return std::binary_search(m_indexes.begin(), m_indexes.end(), index);
}

} // namespace platform
