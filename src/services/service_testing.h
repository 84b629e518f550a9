// Test hook of the service framework. Not for production use.
#pragma once

namespace tavi_test {

// Brings the framework back to its state at load: destroys the loader and
// forgets the logging settings, so that the next service reads them again.
// Only while no logging service exists; false (and nothing changed) otherwise.
// The caller makes sure no other service exists either (they point at the
// loader).
bool ResetServiceFramework();

}  // namespace tavi_test
