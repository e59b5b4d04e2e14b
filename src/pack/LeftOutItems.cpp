/*
 * Chains each thread's scopes through their outer pointers, so that a count reaches the innermost
 * scope alone.
 */
#include "pack/LeftOutItems.h"

namespace LeftOutItems {

namespace {

thread_local Scope *current = nullptr;

}  // namespace

Scope::Scope() : outer_(current) { current = this; }

Scope::~Scope() { current = outer_; }

void Count() {
    if (current) ++current->count_;
}

}  // namespace LeftOutItems
