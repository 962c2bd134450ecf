#pragma once
// One object of type T per thread, made on its first use there and destroyed
// when the thread ends: what a function-local thread_local gives, and where it
// does not, the same by other means. Each thread touches only its own object.
//
// MinGW emulates thread-local storage: the emulation frees a thread's storage
// from a pthread key destructor that can run before the one through which
// libstdc++ runs the thread's thread_local destructors, so those destructors
// read freed memory (a cache of chunks walked a garbage list and spun at every
// thread's exit). There the object lives on the heap, found through a trivially
// destructible thread_local pointer and destroyed by a key destructor that is
// handed the object itself. Used again after that in the same thread, it is
// made anew and destroyed in the key's next round.
#ifdef __MINGW32__
#include <pthread.h>
#endif

namespace base {

template <class T>
T& perThread() {
#ifdef __MINGW32__
    static const pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, [](void* p) { delete static_cast<T*>(p); });
        return k;
    }();
    thread_local T* mine = nullptr;
    if (!mine || pthread_getspecific(key) != mine) {
        mine = new T();
        pthread_setspecific(key, mine);
    }
    return *mine;
#else
    thread_local T mine;
    return mine;
#endif
}

}  // namespace base
