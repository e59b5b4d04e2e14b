#include "core/Log.h"

namespace Log {

namespace {
Slots slots = {nullptr, nullptr, nullptr};
const int kLoggerLogSlot = 13;  // the 14th entry of the host's function table
}  // namespace

Slots &CurrentSlots() { return slots; }

void Install(LogCallback callback, Logger *logger) {
    // Once set, the KX route keeps a callback: a null one does not remove it.
    if (callback) slots.kxCallback = callback;
    slots.sharedCallback = callback;
    slots.loggerObject = logger;
}

LoggerMethod LoggerLogMethod(Logger *logger) {
    void *const *table = *reinterpret_cast<void *const *const *>(logger);
    return reinterpret_cast<LoggerMethod>(table[kLoggerLogSlot]);
}

}  // namespace Log
