/*
 * Replaces pthread_create for the program: a global flag decides whether a start is refused and
 * counted or passed on to the real function, and the object's lifetime sets that flag.
 */
#include "FailingThreadStart.h"

#include <atomic>
#include <cerrno>

#include <dlfcn.h>
#include <pthread.h>

namespace {
std::atomic<bool> g_failing{false};
std::atomic<int> g_refused{0};

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFn RealCreate() {
    static const CreateFn real = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
    if (g_failing.load()) {
        g_refused.fetch_add(1);
        return EAGAIN;
    }
    const CreateFn real = RealCreate();
    return real != nullptr ? real(thread, attr, start, arg) : EAGAIN;
}

FailingThreadStart::FailingThreadStart() {
    RealCreate();  // resolved before any start is refused
    g_refused.store(0);
    // Set last, so that a start refused at once is counted after the reset to 0 and not wiped by
    // it.
    g_failing.store(true);
}

FailingThreadStart::~FailingThreadStart() {
    g_failing.store(false);
}

int FailingThreadStart::Refused() {
    return g_refused.load();
}
