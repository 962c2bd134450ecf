#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

// The node storage of a document the reader builds: memory taken from the
// system in growing chunks and given back all at once when the last node made
// in it is gone. Every allocator on the pool holds a reference, so a node that
// outlives its document keeps the whole pool. Taking memory is for the one
// thread building the document; references may be dropped from any thread
// once it is built. While it is built no other thread can reach the pool, so
// the builder counts its references without atomic operations.

namespace jdoc::detail {

class Pool {
public:
    // The maker holds the first reference; the first chunk is sized by the
    // guess of what the document needs.
    static Pool* make(std::size_t guess) { return new Pool(std::clamp(guess, kSmallest, kLargest)); }
    void ref() noexcept {
        if (building_) ++built_;
        else refs_.fetch_add(1, std::memory_order_relaxed);
    }
    void unref() noexcept {
        if (building_) --built_;  // the maker's reference is still held
        else if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // The maker's, before the document leaves its thread: from now on
    // references are counted atomically.
    void built() noexcept {
        building_ = false;
        refs_.fetch_add(std::exchange(built_, 0), std::memory_order_relaxed);
    }
    void* take(std::size_t bytes, std::size_t align) {
        std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(next_) + align - 1) & ~(std::uintptr_t{align} - 1);
        if (at + bytes > reinterpret_cast<std::uintptr_t>(end_)) return grow(bytes, align);
        next_ = reinterpret_cast<char*>(at + bytes);
        return reinterpret_cast<void*>(at);
    }

private:
    struct Chunk {
        Chunk* prev;
        std::size_t size;
    };
    // Chunks stay below the size the system allocator maps afresh, so a freed
    // pool's memory serves the next document warm.
    static constexpr std::size_t kSmallest = 1024, kLargest = 64 * 1024;

    // Chunks of the largest size that pools on this thread gave back, kept
    // for the next ones (the system allocator would return them to the
    // system, and the next document would fault them in again). The list is
    // trivially destructible, so a pool that dies late in a thread's exit
    // still finds it; the closer frees it and makes later chunks go straight
    // back. kSpares = 0 turns the cache off.
    struct Spare {
        Chunk* first;
        std::size_t count;
        bool closed;
    };
    static constexpr std::size_t kSpares = 32;  // 2 MiB a thread
    static Spare& spare() {
        static constinit thread_local Spare s{};
        return s;
    }
    struct Closer {
        ~Closer() {
            Spare& s = spare();
            s.closed = true;
            while (s.first) ::operator delete(std::exchange(s.first, s.first->prev));
            s.count = 0;
        }
    };
    // Keeps c for the next pool on this thread, or frees it.
    static void giveBack(Chunk* c) {
        Spare& s = spare();
        if (c->size == kLargest && s.count < kSpares && !s.closed) {
            if (!s.first) {
                static thread_local Closer closer;  // made with the first chunk kept, ended at thread exit
                (void)closer;
            }
            c->prev = std::exchange(s.first, c);
            ++s.count;
        } else {
            ::operator delete(c);
        }
    }

    explicit Pool(std::size_t first) : chunk_(first) {}
    ~Pool() {
        while (last_) giveBack(std::exchange(last_, last_->prev));
    }
    void* grow(std::size_t bytes, std::size_t align) {
        std::size_t size = std::max(chunk_, bytes + align + sizeof(Chunk));
        chunk_ = std::min(chunk_ * 2, kLargest);
        Spare& s = spare();
        Chunk* c;
        if (size == kLargest && s.first) {
            c = std::exchange(s.first, s.first->prev);
            --s.count;
        } else {
            c = static_cast<Chunk*>(::operator new(size));
        }
        c->size = size;
        c->prev = last_;
        last_ = c;
        next_ = reinterpret_cast<char*>(c + 1);
        end_ = reinterpret_cast<char*>(c) + size;
        return take(bytes, align);
    }

    std::atomic<std::size_t> refs_{1};
    bool building_ = true;
    std::size_t built_ = 0;  // references taken while building, less those dropped (mod 2^n)
    Chunk* last_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t chunk_;
};

// An allocator on a pool, or on the heap when it has none. A copy of a
// container it serves goes to the heap: the program's own copy.
template <class T>
class NodeAlloc {
public:
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    NodeAlloc() noexcept = default;
    explicit NodeAlloc(Pool* p) noexcept : pool_(p) {
        if (pool_) pool_->ref();
    }
    NodeAlloc(const NodeAlloc& o) noexcept : NodeAlloc(o.pool_) {}
    // A moved allocator hands its reference on.
    NodeAlloc(NodeAlloc&& o) noexcept : pool_(std::exchange(o.pool_, nullptr)) {}
    template <class U>
    NodeAlloc(const NodeAlloc<U>& o) noexcept : NodeAlloc(o.pool()) {}
    template <class U>
    NodeAlloc(NodeAlloc<U>&& o) noexcept : pool_(o.release()) {}
    NodeAlloc& operator=(NodeAlloc o) noexcept {
        std::swap(pool_, o.pool_);
        return *this;
    }
    ~NodeAlloc() {
        if (pool_) pool_->unref();
    }

    T* allocate(std::size_t n) {
        return pool_ ? static_cast<T*>(pool_->take(n * sizeof(T), alignof(T))) : std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (!pool_) std::allocator<T>().deallocate(p, n);
    }
    NodeAlloc select_on_container_copy_construction() const noexcept { return {}; }
    Pool* pool() const noexcept { return pool_; }
    Pool* release() noexcept { return std::exchange(pool_, nullptr); }
    friend bool operator==(const NodeAlloc& a, const NodeAlloc& b) noexcept { return a.pool_ == b.pool_; }

private:
    Pool* pool_ = nullptr;
};

}  // namespace jdoc::detail
