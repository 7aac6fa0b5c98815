/*
 * Opens a shared library at the first symbol lookup and keeps its handle for later lookups.
 */
#include "common/on_demand_library.h"

#include <dlfcn.h>

#include <string>

#include "common/error.h"

namespace qz {

void* OnDemandLibrary::symbol(const char* name) {
    // Held through load and lookup, so that concurrent first calls open the library once.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!handle_) {
        handle_ = ::dlopen(file_, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* why = ::dlerror();
            // handle_ is still null here, so a later call tries the load again.
            throw Error(std::string(file_) + " is needed for " + needed_for_ +
                                     " and can't be loaded: " + (why ? why : "unknown error"));
        }
    }
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    if (!address)
        throw Error(std::string(file_) + " is needed for " + needed_for_ + " but has no function " +
                                 name);
    return address;
}

}  // namespace qz
