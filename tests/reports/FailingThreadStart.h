#pragma once

// While an object of this class lives, pthread_create of this test program
// fails with EAGAIN, as it does when the process runs out of threads or of
// stack memory. Works through a pthread_create defined in the program itself,
// which reaches the real one through dlsym(RTLD_NEXT, ...) otherwise.
class FailingThreadStart {
  public:
    FailingThreadStart();
    ~FailingThreadStart();
    FailingThreadStart(const FailingThreadStart&) = delete;
    FailingThreadStart& operator=(const FailingThreadStart&) = delete;

    // Thread starts refused so far while failing.
    static int Refused();
};
