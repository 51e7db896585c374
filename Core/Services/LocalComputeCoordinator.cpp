#include "Core/Services/LocalComputeCoordinator.h"

LocalComputeCoordinator& LocalComputeCoordinator::shared() {
    // Function-local static: made once, thread-safely, and never destroyed, so a
    // worker thread still holding the lock at exit cannot touch a dead mutex.
    static LocalComputeCoordinator* instance = new LocalComputeCoordinator();
    return *instance;
}
