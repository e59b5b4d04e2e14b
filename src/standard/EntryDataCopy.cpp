#include "standard/EntryDataCopy.h"

namespace EntryDataCopy {

Outcome JudgeEnd(unsigned long long delivered, unsigned long declaredSize, int closeResult) {
    // The container checks the CRC-32 only once the declared size has been
    // delivered, so a short entry must be caught here.
    if (static_cast<unsigned long>(delivered & 0xFFFFFFFFull) != declaredSize) return Outcome::EndsEarly;
    if (closeResult == UNZ_CRCERROR) return Outcome::CrcMismatch;
    return Outcome::Complete;
}

Outcome JudgeReadError(int readResult) {
    return readResult == UNZ_ERRNO ? Outcome::ArchiveUnreadable : Outcome::DataDamaged;
}

const wchar_t *DescribeDataFault(Outcome outcome) {
    switch (outcome) {
    case Outcome::ArchiveUnreadable: return L"the archive cannot be read";
    case Outcome::DataDamaged: return L"the compressed data is damaged";
    case Outcome::EndsEarly: return L"the data ends before the entry's size";
    case Outcome::CrcMismatch: return L"the CRC-32 does not match";
    case Outcome::Complete:
    case Outcome::Stopped:
    case Outcome::WriteFailed: break;
    }
    return nullptr;
}

}  // namespace EntryDataCopy
