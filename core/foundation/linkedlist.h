// The core's general singly linked list of opaque data pointers, and the
// natural merge sort that orders it.
//
// The list is an object with its operations in fixed slots: callers write
// list->llInsertAtBottom(list, data). It owns its nodes; it owns the data
// only when it was made with an item destructor.
//
// sortBinMerge sorts any chain of nodes whose first word is the next
// pointer, so the directory reader uses it on its own entry chain as well.
#pragma once

#include <cstdint>

#include "kvtypes.h"

// One list node. The next pointer is the first word, as sortBinMerge needs.
struct llNode_t {
  llNode_t *next;
  void *data;
};
static_assert(sizeof(llNode_t) == 2 * sizeof(void *), "node is {next, data}");

// Frees one item's data when the list deletes its node.
typedef void (*llItemDestructor_t)(void *data);

// Match function of llFindItem: 0 when data matches key.
typedef int (*llMatchFunction_t)(const void *data, const void *key);

// Compare function of the sort: receives two node pointers and the caller's
// argument, returns a negative number, 0 or a positive number.
typedef int (*sortCompareFunction_t)(const void *nodeA, const void *nodeB, void *userArgument);

struct LinkedList_t {
  // 1 when the list holds no item, else 0.
  kvBool_t (*llIsEmpty)(LinkedList_t *list);
  // A new node in front (or behind the tail); NULL without memory, the list
  // then unchanged.
  llNode_t *(*llInsertAtTop)(LinkedList_t *list, void *data);
  llNode_t *(*llInsertAtBottom)(LinkedList_t *list, void *data);
  // 1 when the node was found and deleted; 0 for a NULL or empty list or a
  // node that is not in the list.
  int (*llDeleteItem)(LinkedList_t *list, llNode_t *node);
  // Frees every node, calling the destructor on each item from head to tail.
  void (*llDeleteAllItems)(LinkedList_t *list);
  // The first node from the head whose data the match function finds equal
  // to key; NULL when none.
  llNode_t *(*llFindItem)(LinkedList_t *list, const void *key, llMatchFunction_t match);
  uint32_t (*llGetNumItems)(LinkedList_t *list);
  void *(*llGetData)(LinkedList_t *list, llNode_t *node);
  // The head for a NULL node, else the node's next (NULL after the last).
  llNode_t *(*llGetNextItem)(LinkedList_t *list, llNode_t *node);
  // The node at a position from 0; NULL when the index is not below the count.
  llNode_t *(*llGetItemAt)(LinkedList_t *list, uint32_t index);
  // Sorts the nodes with sortBinMerge and returns the new head.
  llNode_t *(*llSortList)(LinkedList_t *list, sortCompareFunction_t compare, void *userArgument);

  llNode_t *head;
  llNode_t *tail;
  uint32_t itemCount;
  llItemDestructor_t itemDestructor;
};

// Makes an empty list; the destructor may be NULL. NULL without memory.
LinkedList_t *new_LinkedList(llItemDestructor_t itemDestructor);

// Deletes all items and frees the list; a NULL list is ignored.
void delete_LinkedList(LinkedList_t *list);

// Item destructor that frees a non-NULL data pointer with kvoFree.
void StandardFreeDestructor(void *data);

// Match functions: 0 when a equals b, 2 when a is smaller, 1 when a is
// greater. Pointers are compared as unsigned numbers, texts with strcmp.
int ListSearchForPointer(const void *a, const void *b);
int ListSearchForString(const void *a, const void *b);

// Natural merge sort of the chain starting at first (each node's first word
// is its next pointer, NULL at the end); returns the first node of the
// sorted chain. Calls SwitchProcess once per merge step. Not stable: nodes
// with equal keys may come out in another order than they went in.
void *sortBinMerge(void *first, sortCompareFunction_t compare, void *userArgument);
