/*
 * Compares the loaded core library with what the application was built against: first the contract
 * version, then one checksum per operation. Only a full match leads to registering the callback
 * tables, so the core is not given them here before a check has succeeded. The outcome is kept for
 * the life of the process, and ensureCoreInitialized turns a stored mismatch into a fatal exit.
 */
#include "bridge/BindingCheck.h"

#include <QtGlobal>
#include <mutex>

#include "bridge/CallbackInterfaces.h"
#include "kelvaran_core.h"
#include "kelvaran_core_checksums.hpp"

namespace BindingCheck {
namespace {

constexpr quint32 kContractVersion = 30;

using ChecksumFunction = std::uint16_t (*)();

// The library's checksum functions, in the order of the interface definition.
constexpr ChecksumFunction kLibraryChecksums[] = {
#define KELVARAN_OPERATION(symbol, declaration) &kelvaran_core_checksum_##symbol,
#include "kelvaran_core_operations.def"
#undef KELVARAN_OPERATION
};
// compute() pairs the two lists by index, so a differing length would read past one of them or
// leave operations unchecked. This compares the counts only; the order must agree as well.
static_assert(std::size(kLibraryChecksums) == kelvaran::interface::operations.size());

Result compute() {
    if (kelvaran_core_contract_version() != kContractVersion) return Result::ContractMismatch;
    for (std::size_t i = 0; i < std::size(kLibraryChecksums); ++i) {
        if (kLibraryChecksums[i]() != kelvaran::interface::operations[i].checksum) return Result::ChecksumMismatch;
    }
    // Only a library that matches learns where the application's sinks are.
    kelvaran_core_fn_init_callback_vtable_coreeventsink(coreEventSinkCallbacks());
    kelvaran_core_fn_init_callback_vtable_ptyoutputsink(ptyOutputSinkCallbacks());
    return Result::Ok;
}

}  // namespace

Result initializationResult() {
    static std::once_flag once;
    static Result result = Result::Ok;
    // Threads that arrive during the first run wait here until compute() has finished, so none of
    // them can read the initial Ok as an answer.
    std::call_once(once, [] { result = compute(); });
    return result;
}

void ensureCoreInitialized() {
    switch (initializationResult()) {
        case Result::Ok: return;
        case Result::ContractMismatch:
            qFatal("The core library libkelvaran_core speaks another bridge contract version than this "
                   "application (expected %u). Clean and rebuild the project.",
                   kContractVersion);
        case Result::ChecksumMismatch:
            qFatal("The core library libkelvaran_core was built from other interface checksums than this "
                   "application. Clean and rebuild the project.");
    }
}

}  // namespace BindingCheck
