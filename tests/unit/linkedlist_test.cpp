/*
 * Tests the linked list and its merge sort through the function slots in the list object, which
 * take the list as their first argument. The fixture's list has a destructor that appends each
 * data pointer to a shared vector, so tests can check what was destroyed and in which order. The
 * sort tests put keyed items into a list, sort it and compare the result with the standard sorts.
 * Two shared counters, for comparisons and for merge steps, measure the work done, so a test has
 * to reset a counter before it checks the count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "linkedlist.h"
#include "mem.h"
#include "support.h"

namespace {

// ---- helpers ----------------------------------------------------------------

// The data pointers of a list, head to tail, read through the slots.
std::vector<void *> listData(LinkedList_t *list) {
  std::vector<void *> data;
  // A null node asks for the head, and the node after the tail is null, which ends the walk.
  for (llNode_t *node = list->llGetNextItem(list, nullptr); node != nullptr;
       node = list->llGetNextItem(list, node))
    data.push_back(list->llGetData(list, node));
  return data;
}

// Checks the list's invariants: head NULL exactly when empty, tail is the
// last node, count equals the number of nodes.
void expectConsistent(LinkedList_t *list) {
  // The walk follows the raw next links instead of the slots, so that the slots' answers are
  // checked against an independent count. On an empty list last stays null, which demands a null
  // tail there too.
  uint32_t nodes = 0;
  llNode_t *last = nullptr;
  for (llNode_t *node = list->head; node != nullptr; node = node->next) {
    last = node;
    nodes++;
  }
  EXPECT_EQ(list->itemCount, nodes);
  EXPECT_EQ(list->tail, last);
  EXPECT_EQ(list->head == nullptr, list->itemCount == 0);
  EXPECT_EQ(list->llIsEmpty(list), nodes == 0 ? 1 : 0);
  EXPECT_EQ(list->llGetNumItems(list), nodes);
}

// Records every data pointer the destructor is called on.
std::vector<void *> destroyed;
// Frees nothing: the fixture's data pointers point into its values array, which is not heap memory
// of its own.
void recordingDestructor(void *data) { destroyed.push_back(data); }

// GoogleTest builds a new fixture for each test, so list and values start fresh, whereas destroyed
// lives at namespace level and carries over until SetUp clears it.
class ListTest : public ::testing::Test {
 protected:
  void SetUp() override { destroyed.clear(); }
  // Runs the recording destructor on whatever is left in the list. A test that deletes the list
  // itself must set the pointer to null, or it would be deleted twice.
  void TearDown() override { delete_LinkedList(list); }

  // A list holding pointers to values[0..count-1], in order.
  void fill(int count) {
    // count may be at most 8, the size of values. A failed ASSERT returns from fill alone, so the
    // calling test would carry on with a shorter list.
    for (int i = 0; i < count; i++) ASSERT_NE(list->llInsertAtBottom(list, &values[i]), nullptr);
  }
  // Turns indices into addresses, so that comparisons check the identity of the items and not
  // their values: expected({0, 2}) is &values[0], &values[2].
  std::vector<void *> expected(std::initializer_list<int> indices) {
    std::vector<void *> data;
    for (int i : indices) data.push_back(&values[i]);
    return data;
  }

  int values[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  LinkedList_t *list = new_LinkedList(recordingDestructor);
};

// ---- object and insertion ---------------------------------------------------

TEST_F(ListTest, NewListIsEmpty) {
  ASSERT_NE(list, nullptr);
  expectConsistent(list);
  EXPECT_EQ(list->llGetNextItem(list, nullptr), nullptr);
  EXPECT_EQ(list->llGetItemAt(list, 0), nullptr);
  EXPECT_EQ(list->llFindItem(list, &values[0], ListSearchForPointer), nullptr);
  // The comparison function is null here, so an empty list has to return before anything is
  // compared.
  EXPECT_EQ(list->llSortList(list, nullptr, nullptr), nullptr);
  expectConsistent(list);
}

TEST_F(ListTest, InsertAtTopAndBottomKeepHeadAndTail) {
  llNode_t *first = list->llInsertAtTop(list, &values[1]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(list->head, first);
  EXPECT_EQ(list->tail, first);  // the only node is also the tail
  llNode_t *bottom = list->llInsertAtBottom(list, &values[2]);
  llNode_t *top = list->llInsertAtTop(list, &values[0]);
  EXPECT_EQ(list->head, top);
  EXPECT_EQ(list->tail, bottom);
  EXPECT_EQ(listData(list), expected({0, 1, 2}));
  expectConsistent(list);

  LinkedList_t *other = new_LinkedList(nullptr);
  llNode_t *only = other->llInsertAtBottom(other, &values[5]);
  EXPECT_EQ(other->head, only);  // the only node is also the head
  EXPECT_EQ(other->tail, only);
  expectConsistent(other);
  delete_LinkedList(other);
}

// The single node has a null next and a non-null data pointer, so a null first word shows that
// next comes first. The size of 16 holds for two 8-byte pointers. SortBinMerge relies on this
// layout, since it finds the link in the first word.
TEST_F(ListTest, NodeIsNextThenData) {
  llNode_t *node = list->llInsertAtBottom(list, &values[3]);
  EXPECT_EQ(sizeof(llNode_t), 16u);
  void *firstWord;
  std::memcpy(&firstWord, node, sizeof firstWord);
  EXPECT_EQ(firstWord, nullptr);
  EXPECT_EQ(node->data, &values[3]);
}

// ---- walking ----------------------------------------------------------------

TEST_F(ListTest, GetItemAtAndGetNextItem) {
  fill(3);
  struct Case {
    uint32_t index;
    // Index 3 is the first one past the end of three items, and UINT32_MAX is the largest the
    // parameter can hold.
    int value;  // -1: NULL expected
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, -1}, {4, -1}, {UINT32_MAX, -1}};
  for (const Case &c : cases) {
    llNode_t *node = list->llGetItemAt(list, c.index);
    if (c.value < 0) {
      EXPECT_EQ(node, nullptr) << "index " << c.index;
    } else {
      ASSERT_NE(node, nullptr) << "index " << c.index;
      EXPECT_EQ(list->llGetData(list, node), &values[c.value]) << "index " << c.index;
    }
  }
  EXPECT_EQ(list->llGetNextItem(list, nullptr), list->head);
  EXPECT_EQ(list->llGetNextItem(list, list->tail), nullptr);
}

// ---- deletion ---------------------------------------------------------------

TEST_F(ListTest, DeleteItemUnlinksAndCallsTheDestructor) {
  struct Case {
    const char *name;
    int size;
    int position;
    std::vector<int> remaining;
  } cases[] = {
      {"only node", 1, 0, {}},
      {"first of three", 3, 0, {1, 2}},
      {"middle of three", 3, 1, {0, 2}},
      {"last of three", 3, 2, {0, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Empties what the previous case left behind. That also calls the recording destructor, which
    // is why destroyed is cleared again before the deletion under test.
    list->llDeleteAllItems(list);
    fill(c.size);
    destroyed.clear();
    llNode_t *node = list->llGetItemAt(list, static_cast<uint32_t>(c.position));
    EXPECT_EQ(list->llDeleteItem(list, node), 1);
    // Exactly one destructor call is allowed, on the removed item: for "middle of three" destroyed
    // holds just &values[1] and the list keeps items 0 and 2.
    EXPECT_EQ(destroyed, std::vector<void *>{&values[c.position]});
    std::vector<void *> remaining;
    for (int i : c.remaining) remaining.push_back(&values[i]);
    EXPECT_EQ(listData(list), remaining);
    expectConsistent(list);
  }
}

// Deleting the tail must move it back to the middle node. If it kept pointing at the removed node,
// the next insertion would link behind freed memory and the new item would not be reachable from
// the head.
TEST_F(ListTest, InsertAtBottomAfterDeletingTheLastAppendsBehindTheMiddle) {
  fill(3);
  llNode_t *middle = list->llGetItemAt(list, 1);
  ASSERT_EQ(list->llDeleteItem(list, list->tail), 1);
  EXPECT_EQ(list->tail, middle);
  list->llInsertAtBottom(list, &values[7]);
  EXPECT_EQ(listData(list), expected({0, 1, 7}));
  expectConsistent(list);
}

TEST_F(ListTest, DeleteItemRefusesWhatItCannotFind) {
  // Carries the same data pointer as the first node that fill creates, so a deletion that matched
  // by data instead of by node address would wrongly succeed.
  llNode_t stranger = {nullptr, &values[0]};
  EXPECT_EQ(list->llDeleteItem(list, &stranger), 0);  // empty list
  EXPECT_EQ(list->llDeleteItem(nullptr, &stranger), 0);
  fill(2);
  EXPECT_EQ(list->llDeleteItem(list, nullptr), 0);
  EXPECT_EQ(list->llDeleteItem(list, &stranger), 0);
  EXPECT_TRUE(destroyed.empty());
  EXPECT_EQ(listData(list), expected({0, 1}));
  expectConsistent(list);
}

TEST_F(ListTest, DeleteAllItemsDestroysHeadToTailAndLeavesAUsableList) {
  fill(4);
  list->llDeleteAllItems(list);
  EXPECT_EQ(destroyed, expected({0, 1, 2, 3}));
  expectConsistent(list);
  list->llInsertAtBottom(list, &values[5]);
  EXPECT_EQ(listData(list), expected({5}));
  expectConsistent(list);
}

TEST_F(ListTest, DeleteListDestroysEveryItem) {
  fill(3);
  delete_LinkedList(list);
  // Keeps TearDown from deleting the same list again.
  list = nullptr;
  EXPECT_EQ(destroyed, expected({0, 1, 2}));
  delete_LinkedList(nullptr);  // ignored
}

// The same stack variable is inserted twice. With a null destructor neither the single deletion
// nor the deletion of the list may try to free it.
TEST(LinkedList, WithoutDestructorTheDataStaysTheCallers) {
  int value = 5;
  LinkedList_t *list = new_LinkedList(nullptr);
  list->llInsertAtBottom(list, &value);
  list->llInsertAtTop(list, &value);
  ASSERT_EQ(list->llDeleteItem(list, list->head), 1);
  delete_LinkedList(list);
  EXPECT_EQ(value, 5);
}

TEST(LinkedList, StandardFreeDestructorFreesTrackedData) {
  // The sanitizer build reports a leak or a bad free here if it goes wrong.
  LinkedList_t *list = new_LinkedList(StandardFreeDestructor);
  for (const char *text : {"alpha", "beta", "gamma"}) list->llInsertAtBottom(list, KVO_STRDUP(text));
  list->llInsertAtBottom(list, nullptr);  // a NULL item is skipped
  // Index 1 is "beta", so one item is released on its own while "alpha", "gamma" and the null item
  // go with the list.
  ASSERT_EQ(list->llDeleteItem(list, list->llGetItemAt(list, 1)), 1);
  delete_LinkedList(list);
  StandardFreeDestructor(nullptr);
}

// ---- searching --------------------------------------------------------------

TEST(LinkedList, MatchFunctionsOrderLikeTheirReference) {
  const char *texts[] = {"", "a", "ab", "b", "B", "abc"};
  for (const char *a : texts)
    for (const char *b : texts) {
      // The match functions answer 0 for equal, 1 when the first argument is greater and 2 when it
      // is smaller. For "a" against "ab" strcmp is negative, so 2 is expected.
      int order = std::strcmp(a, b);
      int expected = order == 0 ? 0 : order < 0 ? 2 : 1;
      EXPECT_EQ(ListSearchForString(a, b), expected) << '"' << a << "\" vs \"" << b << '"';
    }
  // Elements of one array have addresses in a defined order, so block[0] is sure to lie below
  // block[2]. The contents are not read.
  char block[3];
  struct Case {
    const void *a;
    const void *b;
    int expected;
  } cases[] = {
      {&block[1], &block[1], 0}, {&block[0], &block[2], 2}, {&block[2], &block[0], 1},
      {nullptr, nullptr, 0},     {nullptr, &block[0], 2},
      // Compared as unsigned numbers: an address with the top bit set is greater.
      {reinterpret_cast<const void *>(~uintptr_t{0}), &block[0], 1},
  };
  for (const Case &c : cases) EXPECT_EQ(ListSearchForPointer(c.a, c.b), c.expected);
}

// Two nodes hold equal text at different addresses. The search by string stops at the first of
// them, while the search by pointer passes it and finds the third node, the tail.
TEST(LinkedList, FindItemGivesTheFirstMatchFromTheHead) {
  LinkedList_t *list = new_LinkedList(nullptr);
  char alpha1[] = "alpha", beta[] = "beta", alpha2[] = "alpha";
  llNode_t *first = list->llInsertAtBottom(list, alpha1);
  llNode_t *second = list->llInsertAtBottom(list, beta);
  list->llInsertAtBottom(list, alpha2);
  EXPECT_EQ(list->llFindItem(list, "alpha", ListSearchForString), first);
  EXPECT_EQ(list->llFindItem(list, "beta", ListSearchForString), second);
  EXPECT_EQ(list->llFindItem(list, "gamma", ListSearchForString), nullptr);
  EXPECT_EQ(list->llFindItem(list, alpha2, ListSearchForPointer), list->tail);
  // The literal has its own address, which no node holds, so a search by pointer finds nothing.
  EXPECT_EQ(list->llFindItem(list, "alpha2", ListSearchForPointer), nullptr);
  delete_LinkedList(list);
}

// ---- sorting ----------------------------------------------------------------

// A keyed item; position is its place before the sort.
struct Item {
  int key;
  // Tells items with equal keys apart, so that a lost or doubled item shows up.
  int position;
};

// Its address also serves as the user argument of the sort, so the comparison can check that the
// argument arrives unchanged.
int compareCalls;

// Gets the list nodes, not their data pointers, so it has to go through data to reach the items.
int compareListNodes(const void *a, const void *b, void *userArgument) {
  compareCalls++;
  EXPECT_EQ(userArgument, &compareCalls);
  const Item *left = static_cast<const Item *>(static_cast<const llNode_t *>(a)->data);
  const Item *right = static_cast<const Item *>(static_cast<const llNode_t *>(b)->data);
  return left->key < right->key ? -1 : left->key > right->key ? 1 : 0;
}

std::vector<Item> makeItems(const std::vector<int> &keys) {
  std::vector<Item> items;
  for (size_t i = 0; i < keys.size(); i++) items.push_back({keys[i], static_cast<int>(i)});
  return items;
}

// Sorts the items through llSortList and returns them in the list's order.
std::vector<Item> sortThroughList(std::vector<Item> &items, LinkedList_t **keep = nullptr) {
  LinkedList_t *list = new_LinkedList(nullptr);
  // The nodes point at the caller's vector elements, so that vector must not grow or go away while
  // the list is in use. Sorting relinks nodes and leaves the vector's own order alone.
  for (Item &item : items) list->llInsertAtBottom(list, &item);
  llNode_t *head = list->llSortList(list, compareListNodes, &compareCalls);
  EXPECT_EQ(head, list->head);
  expectConsistent(list);
  std::vector<Item> sorted;
  for (void *data : listData(list)) sorted.push_back(*static_cast<Item *>(data));
  // With keep set, the list passes to the caller, who must delete it.
  if (keep != nullptr)
    *keep = list;
  else
    delete_LinkedList(list);
  return sorted;
}

// The key sequences the sort is checked on, against std::stable_sort.
std::vector<std::pair<std::string, std::vector<int>>> sortInputs() {
  // The fixed seed makes the engine give the same numbers on every run, so a failing case can be
  // repeated.
  std::mt19937 random(20240611);
  std::vector<std::pair<std::string, std::vector<int>>> inputs;
  for (int size : {2, 3, 7, 64, 1000, 4097}) {
    std::vector<int> keys(static_cast<size_t>(size));
    std::uniform_int_distribution<int> wide(-1000000, 1000000);
    for (int &key : keys) key = wide(random);
    inputs.push_back({"random " + std::to_string(size), keys});
    std::vector<int> ascending = keys;
    std::sort(ascending.begin(), ascending.end());
    inputs.push_back({"ascending " + std::to_string(size), ascending});
    inputs.push_back({"descending " + std::to_string(size),
                      std::vector<int>(ascending.rbegin(), ascending.rend())});
    // Keys from 0 to 3 make many ties in the larger sizes.
    std::uniform_int_distribution<int> narrow(0, 3);
    for (int &key : keys) key = narrow(random);
    inputs.push_back({"four keys " + std::to_string(size), keys});
    std::vector<int> sawtooth;
    // The order breaks after every fifth key: size 7 gives 0, 1, 2, 3, 4, 0, 1, which is two
    // ascending runs.
    for (int i = 0; i < size; i++) sawtooth.push_back(i % 5);
    inputs.push_back({"sawtooth " + std::to_string(size), sawtooth});
    inputs.push_back({"all equal " + std::to_string(size), std::vector<int>(keys.size(), 9)});
  }
  return inputs;
}

// The merge takes A's head when the heads are equal, and A may hold a later
// run than B, so equal keys can change their order: the keys are checked
// against std::stable_sort, the items only for being each there once.
TEST(SortBinMerge, OrdersKeysLikeStableSort) {
  for (auto &[name, keys] : sortInputs()) {
    SCOPED_TRACE(name);
    std::vector<Item> items = makeItems(keys);
    std::vector<Item> reference = items;
    std::stable_sort(reference.begin(), reference.end(),
                     [](const Item &a, const Item &b) { return a.key < b.key; });
    std::vector<Item> sorted = sortThroughList(items);
    // Must hold before the loop, which indexes both vectors with the same i.
    ASSERT_EQ(sorted.size(), reference.size());
    // Indexed by the position before the sort. As the sizes match and no position may appear
    // twice, passing the loop means that each item is there exactly once.
    std::vector<bool> seen(sorted.size());
    for (size_t i = 0; i < sorted.size(); i++) {
      ASSERT_EQ(sorted[i].key, reference[i].key) << "at " << i;
      size_t position = static_cast<size_t>(sorted[i].position);
      ASSERT_FALSE(seen[position]) << "item " << position << " twice";
      seen[position] = true;
    }
  }
}

TEST(SortBinMerge, AscendingChainNeedsOneDistributionPass) {
  // Equal neighbours, 2, 2 and 8, 8, must not end the ascending run: seven keys then need six
  // comparisons, one for each neighbouring pair, and no merge.
  std::vector<Item> items = makeItems({1, 2, 2, 5, 8, 8, 9});
  LinkedList_t *list = new_LinkedList(nullptr);
  std::vector<llNode_t *> nodes;
  for (Item &item : items) nodes.push_back(list->llInsertAtBottom(list, &item));
  compareCalls = 0;
  switchProcessCalls = 0;
  list->llSortList(list, compareListNodes, &compareCalls);
  EXPECT_EQ(compareCalls, static_cast<int>(items.size()) - 1);
  EXPECT_EQ(switchProcessCalls, 0);
  std::vector<llNode_t *> after;
  for (llNode_t *node = list->head; node != nullptr; node = node->next) after.push_back(node);
  // Compares node addresses rather than keys, so swapping two nodes with equal keys would be
  // noticed.
  EXPECT_EQ(after, nodes);
  delete_LinkedList(list);
}

TEST(SortBinMerge, InsertAtBottomAfterSortAppendsBehindTheLastSortedNode) {
  std::vector<Item> items = makeItems({4, 1, 3, 2});
  // Its key is smaller than all the others, so finding it last shows that insertion appends and
  // does not sort.
  Item extra = {0, 99};
  LinkedList_t *list = nullptr;
  sortThroughList(items, &list);
  // Before the sort the tail was the node with key 2. Had the sort left it there, the insertion
  // would overwrite that node's link and cut 3 and 4 off the list.
  EXPECT_EQ(static_cast<Item *>(list->tail->data)->key, 4);
  list->llInsertAtBottom(list, &extra);
  std::vector<int> keys;
  for (void *data : listData(list)) keys.push_back(static_cast<Item *>(data)->key);
  EXPECT_EQ(keys, (std::vector<int>{1, 2, 3, 4, 0}));
  expectConsistent(list);
  delete_LinkedList(list);
}

// SwitchProcess runs once per pass of the merge loop; counts traced by hand.
TEST(SortBinMerge, CallsSwitchProcessOncePerMergeStep) {
  struct Case {
    std::vector<int> keys;
    int mergeSteps;
  } cases[] = {
      {{1, 2, 3, 4}, 0},     // one run: no merge
      {{2, 1}, 0},           // the first output node empties B
      {{3, 1, 2}, 1},        //
      {{2, 1, 4, 3}, 2},     //
      {{4, 3, 2, 1}, 3},     // two merges, one with a descent (step 5)
      {{5, 1, 4, 2, 3}, 3},  //
      {{3, 1, 4, 5, 2}, 3},  // one step moves the run 4, 5 of B at once
  };
  for (const Case &c : cases) {
    std::vector<Item> items = makeItems(c.keys);
    // The counter adds up over sorts, so each case starts it at zero.
    switchProcessCalls = 0;
    std::vector<Item> sorted = sortThroughList(items);
    EXPECT_EQ(switchProcessCalls, c.mergeSteps) << "keys " << ::testing::PrintToString(c.keys);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                               [](const Item &a, const Item &b) { return a.key < b.key; }));
  }
}

// A foreign record whose first word is its next pointer, as the directory
// reader's entries are.
struct Entry {
  // Has to stay the first member: the sort reads and writes the link through the first word,
  // without knowing the record's type.
  Entry *next;
  unsigned attributes;
  char name[12];
};

// Gets the records themselves, as there are no list nodes around them here.
int compareEntryNames(const void *a, const void *b, void *) {
  return std::strcmp(static_cast<const Entry *>(a)->name, static_cast<const Entry *>(b)->name);
}

TEST(SortBinMerge, SortsAnyChainWhoseFirstWordIsNext) {
  EXPECT_EQ(sortBinMerge(nullptr, compareEntryNames, nullptr), nullptr);
  Entry single = {nullptr, 1, "/only"};
  EXPECT_EQ(sortBinMerge(&single, compareEntryNames, nullptr), &single);
  EXPECT_EQ(single.next, nullptr);

  const char *names[] = {"/usr", "/bin", "/etc", "/var", "/a", "/tmp", "/home", "/opt"};
  std::vector<Entry> entries(std::size(names));
  for (size_t i = 0; i < entries.size(); i++) {
    // The vector already has its final size, so the element addresses stored as links stay valid.
    entries[i].next = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
    // Keeps the original index, with which the loop below can check that name and attributes still
    // belong together.
    entries[i].attributes = static_cast<unsigned>(i);
    std::strcpy(entries[i].name, names[i]);
  }
  // The walk must start at the returned head: entries[0] is "/usr", while "/a" sorts first.
  Entry *first = static_cast<Entry *>(sortBinMerge(&entries[0], compareEntryNames, nullptr));
  std::vector<std::string> sorted;
  for (Entry *entry = first; entry != nullptr; entry = entry->next) {
    sorted.push_back(entry->name);
    EXPECT_STREQ(entry->name, names[entry->attributes]);  // records stay whole
  }
  std::vector<std::string> reference(std::begin(names), std::end(names));
  std::sort(reference.begin(), reference.end());
  EXPECT_EQ(sorted, reference);
}

}  // namespace
