#!/usr/bin/env python3
"""The long-edge queue as its definition reads: a binary max-heap whose push
moves an entry up while its parent's key is smaller, and whose pop moves the
last entry down from the root past every child not strictly smaller (the
right child when strictly greater than the left). Prints the edges in pop
order for a fixed sequence of pushes and pops with many equal keys."""


def push(heap, entry):
    heap.append(entry)
    at = len(heap) - 1
    while at > 0:
        parent = (at - 1) // 2
        if not heap[parent][1] < entry[1]:
            break
        heap[at] = heap[parent]
        at = parent
    heap[at] = entry


def pop(heap):
    top = heap[0]
    last = heap.pop()
    if not heap:
        return top
    at = 0
    n = len(heap)
    while True:
        left = 2 * at + 1
        if left >= n:
            break
        child = left
        if left + 1 < n and heap[left + 1][1] > heap[left][1]:
            child = left + 1
        if last[1] > heap[child][1]:
            break
        heap[at] = heap[child]
        at = child
    heap[at] = last
    return top


def main():
    heap, order = [], []
    for i in range(300):
        push(heap, (i, float((i * 7919) % 23)))
    for _ in range(100):
        order.append(pop(heap)[0])
    for i in range(300, 500):
        push(heap, (i, float((i * 104729) % 17)))
    while heap:
        order.append(pop(heap)[0])
    print(" ".join(str(e) for e in order))


if __name__ == "__main__":
    main()
