// Work handed to a session host's thread: a move-only callable without
// arguments that keeps its captures inside itself, never on the heap, so that
// handing a reply over allocates nothing. A capture too large for it does not
// compile. Posted by the engine and the front ends; queued in a TaskQueue.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace pellor {

class InlineTask {
public:
    // Room for the largest task the engine posts: a port error's hand-over
    // (the port owner's shared state, the call's number and the error's
    // text). A bigger capture can hold a pointer to what it needs.
    static constexpr size_t Capacity = 80;

    InlineTask() noexcept = default;
    InlineTask(std::nullptr_t) noexcept {}

    // Implicit, as std::function's, so that a lambda is posted as it stands.
    template <
        typename Callable, typename Stored = std::decay_t<Callable>,
        typename = std::enable_if_t<!std::is_same_v<Stored, InlineTask> && std::is_invocable_v<Stored&>>>
    InlineTask(Callable&& callable) {
        static_assert(sizeof(Stored) <= Capacity,
                      "the task's captures do not fit: capture a pointer instead");
        static_assert(alignof(Stored) <= alignof(std::max_align_t), "the task's captures are over-aligned");
        // A queue that grows moves its tasks, and must not fail half-way.
        static_assert(std::is_nothrow_move_constructible_v<Stored>,
                      "the task's captures may throw when moved (a const one is copied)");
        ::new (static_cast<void*>(Storage)) Stored(std::forward<Callable>(callable));
        Ops = &OperationsOf<Stored>;
    }

    InlineTask(InlineTask&& other) noexcept { TakeFrom(other); }
    InlineTask& operator=(InlineTask&& other) noexcept {
        if (this != &other) {
            Reset();
            TakeFrom(other);
        }
        return *this;
    }
    InlineTask& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }
    InlineTask(const InlineTask&) = delete;
    InlineTask& operator=(const InlineTask&) = delete;
    ~InlineTask() { Reset(); }

    explicit operator bool() const noexcept { return Ops != nullptr; }

    // Runs the task; an empty one does nothing. It may run again.
    void operator()() {
        if (Ops != nullptr) Ops->Invoke(Storage);
    }

private:
    struct Operations {
        void (*Invoke)(void* stored);
        // Move-constructs the callable at to from the one at from, and ends
        // the one at from.
        void (*Relocate)(void* from, void* to) noexcept;
        void (*Destroy)(void* stored) noexcept;
    };

    template <typename Stored>
    static constexpr Operations OperationsOf{
        [](void* stored) { (*static_cast<Stored*>(stored))(); },
        [](void* from, void* to) noexcept {
            ::new (to) Stored(std::move(*static_cast<Stored*>(from)));
            static_cast<Stored*>(from)->~Stored();
        },
        [](void* stored) noexcept { static_cast<Stored*>(stored)->~Stored(); },
    };

    void TakeFrom(InlineTask& other) noexcept {
        if (other.Ops == nullptr) return;
        other.Ops->Relocate(other.Storage, Storage);
        Ops = other.Ops;
        other.Ops = nullptr;
    }

    void Reset() noexcept {
        // Emptied first: a capture's destructor may look at its own task.
        if (const Operations* ops = std::exchange(Ops, nullptr)) ops->Destroy(Storage);
    }

    const Operations* Ops = nullptr;
    alignas(std::max_align_t) std::byte Storage[Capacity];
};

}  // namespace pellor
