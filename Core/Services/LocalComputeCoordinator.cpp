#include "Core/Services/LocalComputeCoordinator.h"

#include "Core/Platform/NoDestructor.h"

LocalComputeCoordinator& LocalComputeCoordinator::shared() {
    // Made once, thread-safely, and never destroyed, so a worker thread still
    // holding the lock at exit cannot touch a dead mutex.
    static NoDestructor<LocalComputeCoordinator> instance;
    return *instance;
}
