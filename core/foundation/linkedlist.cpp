// The general linked list and its natural merge sort.
#include "linkedlist.h"

#include <cstring>

#include "mem.h"

namespace {

// ---- list operations ------------------------------------------------------

llNode_t *llNodeAlloc(void *data) {
  // The node is complete but unlinked when returned, so the insert functions touch the list only
  // after the allocation has succeeded. Only the data pointer is stored, not a copy of what it
  // points to.
  llNode_t *node = static_cast<llNode_t *>(KVO_MALLOC(static_cast<int32_t>(sizeof(llNode_t))));
  if (node == nullptr) return nullptr;
  node->next = nullptr;
  node->data = data;
  return node;
}

// Calls the destructor (when set) on the node's data, then frees the node.
void llNodeFree(LinkedList_t *list, llNode_t *node) {
  // The destructor receives the pointer even when it is NULL, so a destructor must cope with
  // whatever the callers insert.
  if (list->itemDestructor != nullptr) list->itemDestructor(node->data);
  KVO_FREE(node);
}

kvBool_t llIsEmpty(LinkedList_t *list) { return list->itemCount == 0 ? bTrue : bFalse; }

llNode_t *llInsertAtTop(LinkedList_t *list, void *data) {
  llNode_t *node = llNodeAlloc(data);
  if (node == nullptr) return nullptr;
  node->next = list->head;
  list->head = node;
  // In an empty list the first node is both head and tail; a tail left NULL would make the next
  // llInsertAtBottom overwrite head and lose this node.
  if (list->tail == nullptr) list->tail = node;
  list->itemCount++;
  return node;
}

llNode_t *llInsertAtBottom(LinkedList_t *list, void *data) {
  llNode_t *node = llNodeAlloc(data);
  if (node == nullptr) return nullptr;
  if (list->tail == nullptr)
    list->head = node;
  else
    list->tail->next = node;
  list->tail = node;
  list->itemCount++;
  return node;
}

int llDeleteItem(LinkedList_t *list, llNode_t *node) {
  if (list == nullptr || node == nullptr || list->head == nullptr) return 0;
  llNode_t *predecessor = nullptr;
  llNode_t *current = list->head;
  // Nodes have no back link, so the predecessor has to be found by walking from the head. The node
  // is matched by address, not by its data.
  while (current != nullptr && current != node) {
    predecessor = current;
    current = current->next;
  }
  if (current == nullptr) return 0;

  if (predecessor == nullptr)
    list->head = current->next;
  else
    predecessor->next = current->next;
  // Deleting the last node moves the tail back to its predecessor, which is NULL when it was the
  // only node.
  if (list->tail == current) list->tail = predecessor;
  llNodeFree(list, current);
  list->itemCount--;
  if (list->itemCount == 0) {
    list->head = nullptr;
    list->tail = nullptr;
  }
  return 1;
}

void llDeleteAllItems(LinkedList_t *list) {
  llNode_t *node = list->head;
  while (node != nullptr) {
    // The link is read first because llNodeFree releases the node that holds it.
    llNode_t *next = node->next;
    llNodeFree(list, node);
    node = next;
  }
  list->head = nullptr;
  list->tail = nullptr;
  list->itemCount = 0;
}

llNode_t *llFindItem(LinkedList_t *list, const void *key, llMatchFunction_t match) {
  // The match function gets the item's data first and the key second. Any nonzero answer, whatever
  // its sign, means no match.
  for (llNode_t *node = list->head; node != nullptr; node = node->next)
    if (match(node->data, key) == 0) return node;
  return nullptr;
}

uint32_t llGetNumItems(LinkedList_t *list) { return list->itemCount; }

void *llGetData(LinkedList_t *, llNode_t *node) { return node->data; }

llNode_t *llGetNextItem(LinkedList_t *list, llNode_t *node) {
  // Passing NULL starts a walk, and passing each returned node continues it. A caller that deletes
  // the current node must fetch the next one beforehand.
  return node == nullptr ? list->head : node->next;
}

llNode_t *llGetItemAt(LinkedList_t *list, uint32_t index) {
  // The walk below has no NULL test of its own; it relies on itemCount agreeing with the length of
  // the chain.
  if (index >= list->itemCount) return nullptr;
  llNode_t *node = list->head;
  for (uint32_t position = 0; position < index; position++) node = node->next;
  return node;
}

llNode_t *llSortList(LinkedList_t *list, sortCompareFunction_t compare, void *userArgument) {
  // Sorting only relinks the existing nodes, so itemCount stays valid and node pointers held by
  // callers still refer to the same data. The compare function receives nodes, not their data
  // pointers.
  list->head = static_cast<llNode_t *>(sortBinMerge(list->head, compare, userArgument));
  // The sort returns only the first node, so the tail must be found again by walking to the end.
  list->tail = list->head;
  if (list->tail != nullptr)
    while (list->tail->next != nullptr) list->tail = list->tail->next;
  return list->head;
}

// ---- merge sort helpers ---------------------------------------------------
//
// The sort knows nothing of the node type but that its first word is the
// next pointer; that word is read and written through memcpy so that any
// record laid out that way can be sorted.

void *sortGetNext(const void *node) {
  void *next;
  std::memcpy(&next, node, sizeof next);
  return next;
}

void sortSetNext(void *node, void *next) { std::memcpy(node, &next, sizeof next); }

// A chain being built: its first and its last node.
struct sortChain {
  void *first;
  void *last;
};

// The appended node keeps its old next pointer, so a chain under construction is not terminated.
// Whoever builds it must set the last link before the chain is walked.
void sortAppend(sortChain *chain, void *node) {
  if (chain->first == nullptr)
    chain->first = node;
  else
    sortSetNext(chain->last, node);
  chain->last = node;
}

// Unlinks the first node of a chain given by its head pointer.
void *sortTakeHead(void **head) {
  // The chain must not be empty, since the node is read without a test.
  void *node = *head;
  *head = sortGetNext(node);
  return node;
}

// Step 1: deals the nodes out into A and B, switching lists wherever the
// order descends, and terminates both.
void sortDistribute(void *first, sortCompareFunction_t compare, void *userArgument,
                    sortChain *listA, sortChain *listB) {
  *listA = {first, first};
  *listB = {nullptr, nullptr};
  sortChain *current = listA;
  void *node = sortGetNext(first);
  while (node != nullptr) {
    void *following = sortGetNext(node);
    // The comparison is with the last node of the list in use, so each ascending run stays
    // together. Keys 3 5 2 4 1 give A = 3 5 1 and B = 2 4.
    if (compare(current->last, node, userArgument) > 0) current = current == listA ? listB : listA;
    sortAppend(current, node);
    node = following;
  }
  // The last nodes may still carry links from the original chain. In the example above, 4 would
  // still point to 1, which now belongs to A.
  sortSetNext(listA->last, nullptr);
  if (listB->last != nullptr) sortSetNext(listB->last, nullptr);
}

// Step 3.4: moves the head of v and then every following node of v that
// does not descend from the node moved before it.
void sortMoveAscending(sortChain *output, void **listV, sortCompareFunction_t compare,
                       void *userArgument) {
  // The first node moves without a test because sortMerge has already compared it with the
  // output's last node.
  sortAppend(output, sortTakeHead(listV));
  while (*listV != nullptr && compare(*listV, output->last, userArgument) >= 0)
    sortAppend(output, sortTakeHead(listV));
}

// Steps 3 and 4: merges A and B into one chain and returns its first node.
void *sortMerge(void *listA, void *listB, sortCompareFunction_t compare, void *userArgument) {
  sortChain output = {nullptr, nullptr};
  // The output needs one node before the loop can compare against output.last; on a tie the node
  // comes from A.
  sortAppend(&output, sortTakeHead(compare(listA, listB, userArgument) > 0 ? &listB : &listA));
  while (listA != nullptr && listB != nullptr) {
    SwitchProcess();
    bool headOfBIsSmaller = compare(listA, listB, userArgument) > 0;
    void **listU = headOfBIsSmaller ? &listB : &listA;
    void **listV = headOfBIsSmaller ? &listA : &listB;
    // U has the smaller head and is preferred while it extends the current output run. If it
    // cannot, V's larger head may, and V's run is then used up first. If neither can, a new run
    // starts with the smaller head.
    if (compare(*listU, output.last, userArgument) >= 0)
      sortAppend(&output, sortTakeHead(listU));
    else if (compare(*listV, output.last, userArgument) >= 0)
      sortMoveAscending(&output, listV, compare, userArgument);
    else
      sortAppend(&output, sortTakeHead(listU));
  }
  // The rest of the other list is attached whole, as it is already terminated; this also replaces
  // the stale link in output.last.
  sortSetNext(output.last, listA != nullptr ? listA : listB);
  return output.first;
}

}  // namespace

void *sortBinMerge(void *first, sortCompareFunction_t compare, void *userArgument) {
  if (first == nullptr || sortGetNext(first) == nullptr) return first;
  // Passes repeat until a distribution meets no descent and leaves B empty. Keys 3 5 2 4 1 become
  // 2 3 4 5 1, then 1 2 3 4 5, and a third distribution confirms the order.
  for (;;) {
    sortChain listA;
    sortChain listB;
    sortDistribute(first, compare, userArgument, &listA, &listB);
    if (listB.first == nullptr) return listA.first;
    first = sortMerge(listA.first, listB.first, compare, userArgument);
  }
}

LinkedList_t *new_LinkedList(llItemDestructor_t itemDestructor) {
  LinkedList_t *list = static_cast<LinkedList_t *>(KVO_MALLOC(static_cast<int32_t>(sizeof(LinkedList_t))));
  if (list == nullptr) return nullptr;
  // The list functions are local to this unit, so callers reach them only through these slots.
  list->llIsEmpty = llIsEmpty;
  list->llInsertAtTop = llInsertAtTop;
  list->llInsertAtBottom = llInsertAtBottom;
  list->llDeleteItem = llDeleteItem;
  list->llDeleteAllItems = llDeleteAllItems;
  list->llFindItem = llFindItem;
  list->llGetNumItems = llGetNumItems;
  list->llGetData = llGetData;
  list->llGetNextItem = llGetNextItem;
  list->llGetItemAt = llGetItemAt;
  list->llSortList = llSortList;
  list->head = nullptr;
  list->tail = nullptr;
  list->itemCount = 0;
  list->itemDestructor = itemDestructor;
  return list;
}

void delete_LinkedList(LinkedList_t *list) {
  if (list == nullptr) return;
  // The items go first, because the list record holds both the head of the chain and the
  // destructor.
  llDeleteAllItems(list);
  KVO_FREE(list);
}

void StandardFreeDestructor(void *data) {
  // The NULL test matters because llNodeFree passes on the data pointer unchecked.
  if (data != nullptr) KVO_FREE(data);
}

int ListSearchForPointer(const void *a, const void *b) {
  uintptr_t left = reinterpret_cast<uintptr_t>(a);
  uintptr_t right = reinterpret_cast<uintptr_t>(b);
  if (left == right) return 0;
  // Both unequal results are positive, so a caller that needs the order must tell 2 from 1 rather
  // than test the sign.
  return left < right ? 2 : 1;
}

int ListSearchForString(const void *a, const void *b) {
  // Both arguments must be terminated texts; strcmp does not accept NULL.
  int order = std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
  if (order == 0) return 0;
  return order < 0 ? 2 : 1;
}
