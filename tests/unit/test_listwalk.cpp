// The list walk: the items it gives, empty ones included, and that it reads
// no byte past the length it is given.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/text.h"

namespace {

// Each item as text, a '$' after the last one.
std::string Walk(const char *list, size_t length, const char *separators) {
    std::string out;
    ListWalk walk(list, length, separators);
    for (ListItem item; walk.Next(&item);) {
        out += '[' + std::string(item.text, item.length) + ']';
        if (item.last) out += '$';
    }
    return out;
}

TEST(ListWalkTest, GivesEveryItemEmptyOnesToo) {
    struct Case {
        const char *list;
        const char *separators;
        const char *items;
    } cases[] = {
        {"", ",", "[]$"},
        {"a", ",", "[a]$"},
        {"a,b", ",", "[a][b]$"},
        {"a,", ",", "[a][]$"},  // a trailing separator: an empty last item
        {",a", ",", "[][a]$"},
        {"a,,b", ",", "[a][][b]$"},
        {",", ",", "[][]$"},
        {"a;b,c", ",;", "[a][b][c]$"},
        {"a;b,c", ";", "[a][b,c]$"},
        {" a , b ", ",", "[ a ][ b ]$"},  // blanks are the callers' business
    };
    for (const Case &c : cases) EXPECT_EQ(Walk(c.list, std::strlen(c.list), c.separators), c.items) << c.list;
}

TEST(ListWalkTest, ReadsNothingPastItsLength) {
    // A full list field with no terminator: the last item ends at the
    // length, however long it is.
    std::vector<char> field(kListSize - 1, 'x');
    field[1] = ',';
    ListWalk walk(field.data(), field.size(), ",");
    ListItem item;
    ASSERT_TRUE(walk.Next(&item));
    EXPECT_EQ(item.length, 1u);
    ASSERT_TRUE(walk.Next(&item));
    EXPECT_EQ(item.length, static_cast<size_t>(kListSize - 3));
    EXPECT_EQ(item.text + item.length, field.data() + field.size());
    EXPECT_TRUE(item.last);
    EXPECT_FALSE(walk.Next(&item));

    // The length cuts the list before a separator beyond it.
    EXPECT_EQ(Walk("ab,c", 2, ","), "[ab]$");
    EXPECT_EQ(Walk("ab,c", 3, ","), "[ab][]$");
}

TEST(ListWalkTest, NullListGivesNoItem) {
    ListWalk walk(nullptr, 5, ",");
    ListItem item;
    EXPECT_FALSE(walk.Next(&item));
}

}  // namespace
