#include "core/Log.h"

namespace Log {

namespace {
Slots slots = {nullptr, nullptr, nullptr};
const int kLoggerLogSlot = 13;  // the 14th entry of the host's function table

struct ThreadGate {
    Gate gate;
    void *context;
    bool inside;  // the gate's own records pass
};
thread_local ThreadGate threadGate = {nullptr, nullptr, false};
}  // namespace

Slots &CurrentSlots() { return slots; }

void Install(LogCallback callback, Logger *logger) {
    // Once set, the KX route keeps a callback: a null one does not remove it.
    if (callback) slots.kxCallback = callback;
    slots.sharedCallback = callback;
    slots.loggerObject = logger;
}

Gate SetThreadGate(Gate gate, void *context, void **previousContext) {
    Gate previous = threadGate.gate;
    if (previousContext) *previousContext = threadGate.context;
    threadGate = {gate, context, false};
    return previous;
}

bool PassesThreadGate() {
    if (!threadGate.gate || threadGate.inside) return true;
    threadGate.inside = true;
    bool passes = threadGate.gate(threadGate.context);
    threadGate.inside = false;
    return passes;
}

PastThreadGate::PastThreadGate() : was_(threadGate.inside) { threadGate.inside = true; }

PastThreadGate::~PastThreadGate() { threadGate.inside = was_; }

LoggerMethod LoggerLogMethod(Logger *logger) {
    void *const *table = *reinterpret_cast<void *const *const *>(logger);
    return reinterpret_cast<LoggerMethod>(table[kLoggerLogSlot]);
}

}  // namespace Log
