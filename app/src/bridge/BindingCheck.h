#pragma once

// The once-per-process check that the loaded core library speaks our contract
// and was built from the same interface definition; a library that passes gets
// the application's two callback tables.
namespace BindingCheck {

enum class Result { Ok, ContractMismatch, ChecksumMismatch };

// Computes the result on first use; later calls only read it.
Result initializationResult();

// Returns when the library matches; otherwise stops the application.
void ensureCoreInitialized();

}  // namespace BindingCheck
