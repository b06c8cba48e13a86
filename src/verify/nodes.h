// Interned lists: the parts of a verifier state beyond its depth are
// immutable singly linked lists whose equal values share one node, so that
// copying and comparing states costs a few words.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pendrax::verify {

struct Node {
    uint32_t a, b, c;  // the entry
    uint32_t parent;   // rest of the list; 0 is the empty list
    uint32_t length;   // of the list this node starts
};

class NodePool {
  public:
    NodePool() : nodes_(1, Node{0, 0, 0, 0, 0}), slots_(1024, 0) {}

    const Node& operator[](uint32_t id) const {
        assert(id < nodes_.size());
        return nodes_[id];
    }

    // Forgets every list. The storage is kept when it is of a modest size
    // and `release` is false; the table slots the lists used are cleared
    // one by one when they are few.
    void Reset(bool release = false) {
        if (release || slots_.size() > (1u << 16)) {
            std::vector<uint32_t>(1024, 0).swap(slots_);
            std::vector<Node>(1, Node{0, 0, 0, 0, 0}).swap(nodes_);
            return;
        }
        if (nodes_.size() == 1) return;
        if (nodes_.size() * 16 < slots_.size()) {
            size_t mask = slots_.size() - 1;
            for (uint32_t id = 1; id < nodes_.size(); ++id) {
                const Node& n = nodes_[id];
                size_t i = Hash(n.a, n.b, n.c, n.parent) & mask;
                while (slots_[i] != id) i = (i + 1) & mask;
                slots_[i] = 0;
            }
        } else {
            std::fill(slots_.begin(), slots_.end(), 0);
        }
        nodes_.resize(1);
    }

    size_t Size() const { return nodes_.size(); }
    size_t Bytes() const {
        return nodes_.capacity() * sizeof(Node) + slots_.capacity() * sizeof(uint32_t);
    }

    uint32_t Make(uint32_t a, uint32_t b, uint32_t c, uint32_t parent) {
        if ((nodes_.size() + 1) * 2 > slots_.size()) Grow();
        size_t mask = slots_.size() - 1;
        for (size_t i = Hash(a, b, c, parent) & mask;; i = (i + 1) & mask) {
            uint32_t id = slots_[i];
            if (id == 0) {
                nodes_.push_back(Node{a, b, c, parent, nodes_[parent].length + 1});
                slots_[i] = static_cast<uint32_t>(nodes_.size() - 1);
                return slots_[i];
            }
            const Node& n = nodes_[id];
            if (n.a == a && n.b == b && n.c == c && n.parent == parent) return id;
        }
    }

  private:
    static size_t Hash(uint32_t a, uint32_t b, uint32_t c, uint32_t parent) {
        uint64_t h = (uint64_t{a} << 32 | b) * 0x9E3779B97F4A7C15ull;
        h ^= (uint64_t{c} << 32 | parent) * 0xC2B2AE3D27D4EB4Full;
        return static_cast<size_t>(h ^ (h >> 29));
    }
    void Grow() {
        std::vector<uint32_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        size_t mask = slots_.size() - 1;
        for (uint32_t id = 1; id < nodes_.size(); ++id) {
            const Node& n = nodes_[id];
            size_t i = Hash(n.a, n.b, n.c, n.parent) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = id;
        }
    }

    std::vector<Node> nodes_;
    std::vector<uint32_t> slots_;
};

}  // namespace pendrax::verify
